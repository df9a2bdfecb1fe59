#!/usr/bin/env bash
# Installs what the tests need, builds every variant and runs every test.
# Each file in tools/stages runs one build and its tests; all run, and the
# script fails if any did.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/deps.sh" test || exit 1
failed=()
for stage in "$here"/stages/*.sh; do
  name=$(basename "$stage" .sh)
  echo "=== $name"
  if ! bash "$stage"; then failed+=("$name"); fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed stages: ${failed[*]}"
  exit 1
fi
