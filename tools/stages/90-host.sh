#!/usr/bin/env bash
# The plain host build: both programs for x86-64, the unit tests and the system tests.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
build "$top/build" -DCARDPLAY_SYSTEM_TESTS=ON
ctest --test-dir "$top/build" --output-on-failure -j "$jobs"
