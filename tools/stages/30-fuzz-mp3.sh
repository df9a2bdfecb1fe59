#!/usr/bin/env bash
# Fuzzes the MP3 decoder for about a minute: creation and decoding of any bytes,
# under AddressSanitizer and UndefinedBehaviorSanitizer. The seed corpus is in
# fuzz/mp3/corpus; new inputs go to a scratch copy. A crash fails the stage and
# leaves its input in build-fuzz-mp3/ (add it to the corpus as a regression).
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
dir=$top/build-fuzz-mp3
cmake -S "$top" -B "$dir" -G Ninja -DCARDPLAY_WERROR=ON -DCARDPLAY_FUZZ=ON -DCARDPLAY_TESTS=OFF \
  -DCARDPLAY_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" --target fuzz_mp3
rm -rf "$dir/corpus" && mkdir -p "$dir/corpus"
cd "$dir"
./fuzz/mp3/fuzz_mp3 -max_total_time="${FUZZ_SECONDS:-60}" -max_len=16384 -timeout=10 -rss_limit_mb=1024 \
  -print_final_stats=1 corpus "$top/fuzz/mp3/corpus" 2>&1 | tail -15
