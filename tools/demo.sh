#!/usr/bin/env bash
# Interim demo: builds both programs and starts cardplay-desk in a sample folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/deps.sh" build
source "$here/lib.sh"
build "$top/build" >/dev/null
sample=$(mktemp -d)
cp "$top/packaging/playlist.example.json" "$sample/playlist.json"
cd "$sample"
echo "Running cardplay-desk in $sample"
exec "$top/build/desk/cardplay-desk"
