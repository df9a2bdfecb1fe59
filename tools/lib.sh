# Shared by the test stages: the source folder, parallel jobs, and a configure+build.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
# build DIR [cmake options...]: configures (once) and builds the tree into DIR.
build() {
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja -DCARDPLAY_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
