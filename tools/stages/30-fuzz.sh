#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/<folder>/, clang with ASan+UBSan), replays each
# folder's regressions/ once, then runs every target for FUZZ_SECONDS (60 by
# default) on a copy of its corpus/, as many at once as there are cores, with the
# folder's *.dict and the libFuzzer options in its file "flags", if any, each
# under a 512 MB memory cap.
# Prints each target's executions per second, total executions and coverage; fails
# on any crash or failed check (the input is kept in build-fuzz/run/<target>/).
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
seconds=${FUZZ_SECONDS:-60}
out=$top/build-fuzz
build "$out" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCARDPLAY_FUZZ=ON \
  -DCARDPLAY_SANITIZE=address,undefined -DCARDPLAY_TESTS=OFF -DCARDPLAY_BENCH=OFF
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# ASan's quarantine of freed memory (256 MB by default), not what the targets
# keep, is what outgrows the cap in a long run. With 16 MB a use soon after the
# free is still caught, and every target stays under the cap for as long as it
# runs.
export ASAN_OPTIONS=quarantine_size_mb=16
rss_limit_mb=512

targets=()
for bin in "$out"/fuzz/*/fuzz_*; do
  [ -x "$bin" ] && targets+=("$bin")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets built"; exit 1; }

failed=0
for bin in "${targets[@]}"; do  # every case that once failed must pass now
  src=$top/fuzz/$(basename "$(dirname "$bin")")
  shopt -s nullglob
  cases=("$src"/regressions/*)
  shopt -u nullglob
  [ ${#cases[@]} -eq 0 ] && continue
  if ! "$bin" -close_fd_mask=3 -rss_limit_mb=$rss_limit_mb "${cases[@]}" \
    >"$out/$(basename "$bin").regressions.log" 2>&1; then
    echo "$(basename "$bin"): a regression case fails, see $out/$(basename "$bin").regressions.log"
    failed=1
  fi
done

run() {  # run BIN: one bounded fuzzing session in build-fuzz/run/<target>/
  local bin=$1 name src dir
  name=$(basename "$bin")
  src=$top/fuzz/$(basename "$(dirname "$bin")")
  dir=$out/run/$name
  rm -rf "$dir" && mkdir -p "$dir/corpus"
  cp "$src"/corpus/* "$dir/corpus/"
  local extra=()  # a dictionary, and the options in the folder's file "flags"
  for d in "$src"/*.dict; do [ -f "$d" ] && extra+=(-dict="$d"); done
  [ -f "$src/flags" ] && read -r -a flags <"$src/flags" && extra+=("${flags[@]}")
  "$bin" -max_total_time="$seconds" -print_final_stats=1 -close_fd_mask=3 -timeout=10 \
    -rss_limit_mb=$rss_limit_mb \
    -artifact_prefix="$dir/" "${extra[@]}" "$dir/corpus" >"$dir/log" 2>&1
}

start=$SECONDS
pids=()
for bin in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run "$bin" &
  pids+=($!)
done
status=()
for pid in "${pids[@]}"; do
  if wait "$pid"; then status+=(0); else status+=(1); fi
done

printf '%-20s %10s %12s %6s %6s  %s\n' target exec/s execs cov ft result
for i in "${!targets[@]}"; do
  name=$(basename "${targets[$i]}")
  log=$out/run/$name/log
  stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")
  result=ok
  if [ "${status[$i]}" -ne 0 ] || compgen -G "$out/run/$name/crash-*" >/dev/null ||
    compgen -G "$out/run/$name/leak-*" >/dev/null || compgen -G "$out/run/$name/timeout-*" >/dev/null ||
    compgen -G "$out/run/$name/oom-*" >/dev/null; then
    result="FAILED: see $out/run/$name/log"
    failed=1
  fi
  printf '%-20s %10s %12s %6s %6s  %s\n' "$name" "$(stat average_exec_per_sec)" \
    "$(stat number_of_executed_units)" "${cov:--}" "${ft:--}" "$result"
done
echo "fuzzing: ${#targets[@]} targets, ${seconds} s each, $((SECONDS - start)) s in all"
exit $failed
