#!/usr/bin/env bash
# Every C++ file of the checkout (tracked, or new and not ignored) must be as
# clang-format writes it with the style file at the top; fails naming each file
# that is not. Fix with: clang-format -i FILE...
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$top"
files=()
while IFS= read -r f; do
  [ -f "$f" ] && files+=("$f")  # not one deleted but still tracked
done < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.cc' '*.c' '*.h' '*.hpp')
[ ${#files[@]} -gt 0 ] || { echo "format: no C++ files found (not a git checkout?)"; exit 1; }
if ! out=$(clang-format --dry-run -Werror "${files[@]}" 2>&1); then
  echo "format: out of format (clang-format -i to fix):"
  grep -o '^[^: ]*\.[a-z]*:[0-9]*:[0-9]*' <<<"$out" | cut -d: -f1 | sort -u | sed 's/^/  /'
  exit 1
fi
echo "format: ${#files[@]} files in format"
