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
# toolchain file names the emulator). Left out, as the emulator cannot run them:
# the reader's input-event queries (qemu-arm passes no evdev ioctl and answers
# "function not implemented"; the ARM kernel run below makes them for real), and,
# unless the kernel runs ARM programs itself (binfmt_misc), the tests that start
# one of our programs as a child process; both run in the host build.
skip='^Reader\.OpenFailuresAreFatal$'
if [ ! -e /proc/sys/fs/binfmt_misc/qemu-arm ]; then
  echo "10-board: no binfmt_misc entry for ARM programs: leaving out the tests that start a program"
  skip+='|^Startup[./]'
fi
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
bash "$top/tests/system/arm/run.sh" "$arm"
took "ARM kernel run" "$t"
