#!/usr/bin/env bash
# The decoder on the boards against the decoder on x86-64: every comparison fixture
# of the decoder tests decoded by each board build's mp3decode under user-mode
# emulation (qemu-arm for ARMv6, qemu-aarch64 for arm64, by the program's machine)
# and by the host build's, as 16-bit PCM and as float before rounding; the outputs
# must be equal byte for byte. The fixtures are the first build's.
# Usage: compare-decoder.sh BOARD-BUILD-DIR... HOST-BUILD-DIR
set -euo pipefail
usage="usage: compare-decoder.sh BOARD-BUILD-DIR... HOST-BUILD-DIR"
[ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
boards=("${@:1:$#-1}")
host=${!#}
hostdec=$host/mp3/tools/mp3decode
fixtures=${boards[0]}/tests/mp3/fixtures
if [ ! -x "$hostdec" ] || ! ls "$fixtures"/*.mp3 >/dev/null 2>&1; then
  echo "compare-decoder: no host mp3decode or no fixtures yet: nothing to compare"
  exit 0
fi
# The emulator for a build's program, by its ELF machine; none for a host program.
emulator() {
  case "$(readelf -h "$1" | sed -n 's/^ *Machine: *//p')" in
    ARM) echo "qemu-arm -L /" ;;
    AArch64) echo "qemu-aarch64 -L /" ;;
    *X86-64*) echo "" ;;
    *) echo "compare-decoder: $1: a machine this script cannot run" >&2; return 1 ;;
  esac
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0 count=0 names=()
for f in "$fixtures"/*.mp3; do
  for mode in s16 f32; do
    flag=()
    [ $mode = f32 ] && flag=(-f)
    h=$tmp/$(basename "$f").$mode
    "$hostdec" "${flag[@]}" "$f" >"$h" 2>"$h.err" || true
  done
done
for board in "${boards[@]}"; do
  dec=$board/mp3/tools/mp3decode
  if [ ! -x "$dec" ]; then
    echo "compare-decoder: no $dec yet: $board left out"
    continue
  fi
  run=$(emulator "$dec")
  name="$(basename "$board") ($(readelf -h "$dec" | sed -n 's/^ *Machine: *//p'))"
  names+=("$name")
  for f in "$fixtures"/*.mp3; do
    for mode in s16 f32; do
      flag=()
      [ $mode = f32 ] && flag=(-f)
      h=$tmp/$(basename "$f").$mode
      # shellcheck disable=SC2086 # the emulator and its options
      $run "$dec" "${flag[@]}" "$f" >"$tmp/board" 2>"$tmp/board.err" || true
      if ! cmp -s "$tmp/board" "$h" || ! cmp -s "$tmp/board.err" "$h.err"; then
        echo "compare-decoder: $(basename "$f") ($mode): $name output differs from x86-64's" \
          "($(stat -c %s "$tmp/board") vs $(stat -c %s "$h") bytes; $(cmp "$tmp/board" "$h" 2>&1 | head -1))"
        failed=1
      fi
      count=$((count + 1))
    done
  done
done
echo "compare-decoder: $count decodings compared against x86-64's ($(ls "$fixtures"/*.mp3 | wc -l) fixtures," \
  "s16 and f32): ${names[*]:-no board build}"
exit $failed
