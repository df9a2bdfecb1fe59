#!/usr/bin/env bash
# The board build: cardplay cross-built for ARMv6 hard-float (build-arm/), proven
# to be ARMv6 code throughout, its unit tests under user-mode emulation, the two
# Debian packages, and a short run on a real ARM kernel.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
arm=$top/build-arm

t=$(date +%s)
build "$arm" -DCMAKE_TOOLCHAIN_FILE="$top/toolchain/armv6-linux-gnueabihf.cmake"
took "cross build" "$t"
bash "$top/tools/board/check-armv6.sh" "$arm"

# The unit tests under qemu-arm.
t=$(date +%s)
board_unit_tests "$arm"
took "emulated unit tests" "$t"

# The packages: the board's from build-arm, the desktop's from a build of its own.
build "$top/build-desk" -DCARDPLAY_TESTS=OFF -DCARDPLAY_BENCH=OFF
bash "$top/packaging/test-packages.sh" "$arm" "$top/build-desk"
# The decoder gives the same bytes on the board as on x86-64 (the fixtures are the
# ones the decoder tests made above).
bash "$top/tools/board/compare-decoder.sh" "$top/build-desk" "$arm"

# The board program on a real ARM kernel: records, grab, a card that sounds, a
# volume card.
t=$(date +%s)
bash "$top/tests/system/arm/run.sh" "$arm" "$top/build-desk"
took "ARM kernel run" "$t"
