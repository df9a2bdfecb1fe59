#!/usr/bin/env bash
# The unit tests under the address and undefined-behaviour checkers, and those
# that involve threads under the thread checker. The system tests are not run
# here. Prints each suite's run time.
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

# Under the thread checker: every unit test that may start a thread, which is
# all but the decoder's (label mp3) and the catalogue's, both single-threaded and
# slow under it. Chosen by exclusion rather than by the label threads, which not
# every layer's tests carry (see cardplay_test_labels in tests/CMakeLists.txt).
build "$top/build-tsan" "${clang[@]}" -DCARDPLAY_SANITIZE=thread
# The board's start-file check is left out too: the thread checker runs fork
# handlers of its own, which that check counts.
suite "thread, unit tests" "$top/build-tsan" -LE 'system|mp3' -E '^Catalogue|^FuzzCases|^board\.'
