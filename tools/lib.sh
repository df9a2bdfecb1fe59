# Shared by the test stages: the source folder, parallel jobs, and a configure+build.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
# build DIR [cmake options...]: configures (once) and builds the tree into DIR.
build() {
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja -DCARDPLAY_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
# took WHAT START: how long WHAT took since START (date +%s), named by the stage.
took() { echo "$(basename "$0" .sh): $1 took $(($(date +%s) - $2)) s"; }

# board_unit_tests DIR: a board build's unit tests under user-mode emulation with
# Debian's multiarch libraries (its toolchain file names the emulator). Left out,
# as the emulator cannot run them (both run in the host build, and the ARM kernel
# run covers their ground): the reader's input-event queries and its grab, since
# qemu passes no evdev ioctl and answers "function not implemented"; and the tests
# that start one of our programs as a child process, which the kernel runs only
# where binfmt_misc hands ARM programs to qemu (not on every machine, so never
# here, for the same result everywhere). The emulator also keeps memory of every
# thread that has ended, so a resident-memory count after a thousand playback
# tasks measures qemu, not us (the host build runs it).
board_unit_tests() {
  local skip='^Open\.FailuresSayWhatTheSystemSaid$|^Grab\.|^Startup[./]|LeaveNothingBehind'
  ctest --test-dir "$1" --output-on-failure -j "$jobs" -E "$skip"
}
