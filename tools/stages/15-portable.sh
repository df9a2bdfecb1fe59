#!/usr/bin/env bash
# The portable path, which none of our processors takes on its own: the decoder
# built with CARDPLAY_PORTABLE on x86-64 (build-portable/, the decoder's tests and
# tools only), its tests, and its output as the reference that the x86-64 vector
# build's (build-desk/, as the board stage builds it) must equal byte for byte.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
portable=$top/build-portable
t=$(date +%s)
cmake -S "$top" -B "$portable" -G Ninja -DCARDPLAY_WERROR=ON -DCARDPLAY_PORTABLE=ON \
  -DCARDPLAY_BENCH=OFF >/dev/null
cmake --build "$portable" -j "$jobs" --target mp3_tests mp3synth mp3damage mp3decode
build "$top/build-desk" -DCARDPLAY_TESTS=OFF -DCARDPLAY_BENCH=OFF
ctest --test-dir "$portable" --output-on-failure -j "$jobs" -L mp3
bash "$top/tools/board/compare-decoder.sh" "$portable" "$top/build-desk"
echo "15-portable: took $(($(date +%s) - t)) s"
