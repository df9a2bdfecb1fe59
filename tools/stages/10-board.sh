#!/usr/bin/env bash
# The board build: cardplay cross-built for ARMv6 hard-float (build-arm/), proven
# to be ARMv6 code throughout, its unit tests under user-mode emulation, the two
# Debian packages, and a short run on a real ARM kernel.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
arm=$top/build-arm
took() { echo "10-board: $1 took $(($(date +%s) - $2)) s"; }

t=$(date +%s)
build "$arm" -DCMAKE_TOOLCHAIN_FILE="$top/toolchain/armv6-linux-gnueabihf.cmake"
took "cross build" "$t"
bash "$top/tools/board/check-armv6.sh" "$arm"

# The unit tests under qemu-arm with Debian's multiarch armhf libraries (the
# toolchain file names the emulator). Left out, as the emulator cannot run them
# (both run in the host build, and the ARM kernel run below covers their ground):
# the reader's input-event queries and its grab, since qemu-arm passes no evdev
# ioctl and answers "function not implemented"; and the tests that start one of
# our programs as a child process, which the kernel runs only where binfmt_misc
# hands ARM programs to qemu (not on every machine, so never here, for the same
# result everywhere).
skip='^Open\.FailuresSayWhatTheSystemSaid$|^Grab\.|^Startup[./]'
# The emulator keeps memory of every thread that has ended, so a resident-memory
# count after a thousand playback tasks measures qemu, not us (the host build runs it).
skip+='|LeaveNothingBehind'
t=$(date +%s)
ctest --test-dir "$arm" --output-on-failure -j "$jobs" -E "$skip"
took "emulated unit tests" "$t"

# The packages: the board's from build-arm, the desktop's from a build of its own.
build "$top/build-desk" -DCARDPLAY_TESTS=OFF -DCARDPLAY_BENCH=OFF
bash "$top/packaging/test-packages.sh" "$arm" "$top/build-desk"
# The decoder gives the same bytes on the board as on x86-64 (the fixtures are the
# ones the decoder tests made above).
bash "$top/tools/board/compare-decoder.sh" "$arm" "$top/build-desk"

# The board program on a real ARM kernel: records, grab, a card that sounds, a
# volume card.
t=$(date +%s)
bash "$top/tests/system/arm/run.sh" "$arm" "$top/build-desk"
took "ARM kernel run" "$t"
