#!/usr/bin/env bash
# The 64-bit board build: cardplay cross-built for arm64 (build-arm64), proven to
# be arm64 programs without fused multiply-adds, its unit tests under user-mode
# emulation, its package beside the armhf one, the decoder's bytes against every
# other build's, and a short run on a real arm64 kernel.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
arm64=$top/build-arm64 arm=$top/build-arm desk=$top/build-desk

t=$(date +%s)
build "$arm64" -DCMAKE_TOOLCHAIN_FILE="$top/toolchain/aarch64-linux-gnu.cmake"
took "cross build" "$t"
bash "$top/tools/board/check-arm64.sh" "$arm64"

# The unit tests under qemu-aarch64, as the ARMv6 ones under qemu-arm.
t=$(date +%s)
board_unit_tests "$arm64"
took "emulated unit tests" "$t"

# The desktop build (made by 10-board, again here if this stage runs alone), and
# the ARMv6 build where 10-board made it: the two board packages side by side,
# and the decoder on all three builds.
build "$desk" -DCARDPLAY_TESTS=OFF -DCARDPLAY_BENCH=OFF
others=()
[ -x "$arm/cmd/cardplay" ] && others=("$arm")
bash "$top/packaging/test-packages.sh" "$arm64" "$desk" "${others[@]}"
bash "$top/tools/board/compare-decoder.sh" "$desk" "$arm64" "${others[@]}"

# The board program on a real arm64 kernel: records, grab, a card that sounds, a
# volume card; and, as the newer board, a burst of cards, a card held twice and a
# device that stops taking samples.
t=$(date +%s)
bash "$top/tests/system/arm/run.sh" "$arm64" "$desk" board.records board.grab cardplay.ten-digits \
  cardplay.volume cardplay.burst cardplay.same-card-again fault.device-stopped
took "arm64 kernel run" "$t"
