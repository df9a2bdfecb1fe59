#!/usr/bin/env bash
# The decoder on the board against the decoder on x86-64: every comparison fixture
# of the decoder tests decoded by the ARM build's mp3decode under qemu-arm and by
# the host build's, as 16-bit PCM and as float before rounding; the outputs must be
# equal byte for byte.
# Usage: compare-decoder.sh ARM-BUILD-DIR HOST-BUILD-DIR
set -euo pipefail
arm=${1:?usage: compare-decoder.sh ARM-BUILD-DIR HOST-BUILD-DIR}
host=${2:?usage: compare-decoder.sh ARM-BUILD-DIR HOST-BUILD-DIR}
armdec=$arm/mp3/tools/mp3decode hostdec=$host/mp3/tools/mp3decode
fixtures=$arm/tests/mp3/fixtures
if [ ! -x "$armdec" ] || [ ! -x "$hostdec" ] || ! ls "$fixtures"/*.mp3 >/dev/null 2>&1; then
  echo "compare-decoder: no mp3decode or no fixtures yet: nothing to compare"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0 count=0
for f in "$fixtures"/*.mp3; do
  for mode in s16 f32; do
    flag=()
    [ $mode = f32 ] && flag=(-f)
    qemu-arm -L / "$armdec" "${flag[@]}" "$f" >"$tmp/arm" 2>"$tmp/arm.err" || true
    "$hostdec" "${flag[@]}" "$f" >"$tmp/host" 2>"$tmp/host.err" || true
    if ! cmp -s "$tmp/arm" "$tmp/host" || ! cmp -s "$tmp/arm.err" "$tmp/host.err"; then
      echo "compare-decoder: $(basename "$f") ($mode): ARM output differs from x86-64's" \
        "($(stat -c %s "$tmp/arm") vs $(stat -c %s "$tmp/host") bytes; $(cmp "$tmp/arm" "$tmp/host" 2>&1 | head -1))"
      failed=1
    fi
    count=$((count + 1))
  done
done
echo "compare-decoder: $count decodings compared ($(ls "$fixtures"/*.mp3 | wc -l) fixtures, s16 and f32)"
exit $failed
