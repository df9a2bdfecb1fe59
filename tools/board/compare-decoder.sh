#!/usr/bin/env bash
# The decoder of every build against the reference build's: every comparison
# fixture of the decoder tests decoded by each build's mp3decode (an ARM or arm64
# one under its user-mode emulator) as 16-bit PCM and as float before rounding,
# with the messages; the outputs must be equal byte for byte. The first build is
# the reference (the portable path, or a host build that was compared with it).
# Usage: compare-decoder.sh REFERENCE-BUILD-DIR BUILD-DIR...
set -euo pipefail
usage="usage: compare-decoder.sh REFERENCE-BUILD-DIR BUILD-DIR..."
[ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
builds=("$@")
fixtures=
for b in "${builds[@]}"; do
  if [ -z "$fixtures" ] && ls "$b"/tests/mp3/fixtures/*.mp3 >/dev/null 2>&1; then
    fixtures=$b/tests/mp3/fixtures
  fi
  if [ ! -x "$b/mp3/tools/mp3decode" ]; then
    echo "compare-decoder: no mp3decode in $b yet: nothing to compare"
    exit 0
  fi
done
if [ -z "$fixtures" ]; then
  echo "compare-decoder: no fixtures yet: nothing to compare"
  exit 0
fi

# The emulator a program needs here, from its ELF machine field.
runner() {
  case $(od -An -tu2 -j18 -N2 "$1" | tr -d ' ') in
    40) echo "qemu-arm -L /" ;;
    183) echo "qemu-aarch64 -L /" ;;
    *) echo "" ;;
  esac
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0 count=0
ref=${builds[0]}
refdec=$ref/mp3/tools/mp3decode
read -r -a refrun <<<"$(runner "$refdec")"
for f in "$fixtures"/*.mp3; do
  for mode in s16 f32; do
    flag=()
    [ $mode = f32 ] && flag=(-f)
    "${refrun[@]}" "$refdec" "${flag[@]}" "$f" >"$tmp/ref" 2>"$tmp/ref.err" || true
    for b in "${builds[@]:1}"; do
      read -r -a run <<<"$(runner "$b/mp3/tools/mp3decode")"
      "${run[@]}" "$b/mp3/tools/mp3decode" "${flag[@]}" "$f" >"$tmp/out" 2>"$tmp/out.err" || true
      if ! cmp -s "$tmp/out" "$tmp/ref" || ! cmp -s "$tmp/out.err" "$tmp/ref.err"; then
        echo "compare-decoder: $(basename "$f") ($mode): $b differs from $ref" \
          "($(stat -c %s "$tmp/out") vs $(stat -c %s "$tmp/ref") bytes; $(cmp "$tmp/out" "$tmp/ref" 2>&1 | head -1))"
        failed=1
      fi
      count=$((count + 1))
    done
  done
done
echo "compare-decoder: $count decodings compared with $ref's ($(ls "$fixtures"/*.mp3 | wc -l) fixtures," \
  "s16 and f32, ${#builds[@]} builds)"
exit $failed
