# Sourced by the benchmarks: qemu_plugin NAME DIR builds the qemu-user plugin of
# bench/qemu/NAME.c (insn: the instruction counter, dcache: the data-cache model)
# into DIR/libNAME.so unless it is newer than its sources, and prints its path.
qemu_plugin() {
  local name=$1 dir=$2
  local src here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  src=$here/$name.c
  [ -f "$src" ] || { echo "qemu_plugin: no plugin $name" >&2; return 1; }
  mkdir -p "$dir"
  local so=$dir/lib$name.so
  if [ ! "$so" -nt "$src" ] || [ ! "$so" -nt "$here/plugin.h" ]; then
    gcc -std=c11 -shared -fPIC -O2 -Wall -Wextra -Werror -o "$so" "$src" -lpthread || return 1
  fi
  echo "$so"
}
