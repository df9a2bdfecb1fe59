#!/usr/bin/env bash
# The unit tests under the address and undefined-behaviour checkers, and the tests
# that involve threads (with card resolution) under the thread checker. The
# system tests are not run here. Prints each suite's run time.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCARDPLAY_BENCH=OFF)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

suite() {  # suite NAME DIR CTEST-ARGS...: runs ctest and prints the time it took
  local name=$1 dir=$2; shift 2
  local start=$SECONDS
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
  echo "$name: $((SECONDS - start)) s"
}

build "$top/build-asan" "${clang[@]}" -DCARDPLAY_SANITIZE=address,undefined
suite "address+undefined, unit tests" "$top/build-asan" -LE system

build "$top/build-tsan" "${clang[@]}" -DCARDPLAY_SANITIZE=thread
suite "thread, threads tests" "$top/build-tsan" -L threads -LE system
suite "thread, resolution tests" "$top/build-tsan" -R '^Resolution' -LE 'system|threads'
