#!/usr/bin/env bash
# Decoder benchmark, every figure from one run: whole-stream decoding time of our
# mp3decode against mpg123 (generic and its own CPU code), ffmpeg and madplay on
# the same files, with the ratios; callgrind instructions per second of audio and
# each stage's share; start-up instructions; creation time on a 10 MB file, peak
# memory on 10 MB and 100 MB files against mpg123's, and the scan's cost per byte
# of junk of several kinds against frames; and, given an ARM build, instructions per second of audio on the
# board's processor under qemu-arm with the stages' shares there.
# Usage: bench/mp3/run.sh [BUILD_DIR [ARM_BUILD_DIR]]   (default: build, build-arm
# when it holds mp3decode). SECTIONS=speed,x86,create,scan,arm picks sections;
# SCAN_MB sets the size of the scan's files (100 by default).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
arm=${2:-$top/build-arm}
[ -x "$arm/mp3/tools/mp3decode" ] && arm=$(cd "$arm" && pwd) || arm=""
sections=${SECTIONS:-speed,x86,create,scan,arm}
want() { [[ ",$sections," == *",$1,"* ]]; }
decode=$build/mp3/tools/mp3decode
create=$build/bench/mp3/mp3_create_bench
work=$build/bench/mp3/files
mkdir -p "$work"
cd "$work"

# 60 s of the music kind of tests/support/signals.sh (plucked notes over pink
# noise); five of them make the 300 s files.
source "$top/tests/support/signals.sh"
if [ ! two.mp3 -nt "$top/tests/support/signals.sh" ]; then
  signal music mix 60 44100 2
  encode 128 mix.wav x128.mp3
  encode 320 mix.wav x320.mp3
  encode mono64 mix.wav x64m.mp3
  for f in x128 x320 x64m; do cat $f.mp3 $f.mp3 $f.mp3 $f.mp3 $f.mp3 > long-${f#x}.mp3; done
  head -c 10485760 long-320.mp3 > ten.mp3
  for _ in 1 2 3 4 5 6 7 8 9 10; do cat ten.mp3; done > hundred.mp3
  head -c 320000 x128.mp3 > twenty-s.mp3      # 20 s for callgrind
  head -c 16000 x128.mp3 > one-s.mp3          # 1 s and 2 s for the ARM count
  head -c 32000 x128.mp3 > two-s.mp3
  head -c 836 x128.mp3 > two.mp3              # two frames: start-up
  rm -f mix.wav
fi

# Audio seconds in a decoder's output (s16le stereo, 44.1 kHz).
seconds() { "$decode" "$1" | wc -c | awk '{ print $1 / 4 / 44100 }'; }

# Best wall time of 5 runs of a command, in seconds; its output goes to /dev/null.
best() {
  local b=999 t
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f "%e" -o "$work/time.txt" "$@" >/dev/null 2>/dev/null
    t=$(tail -1 "$work/time.txt")
    b=$(awk -v a="$t" -v b="$b" 'BEGIN { print (a < b) ? a : b }')
  done
  echo "$b"
}

if want speed; then
  echo "== whole-stream decoding of 300 s, 44.1 kHz (best of 5 runs, wall seconds)"
  have_ffmpeg=$(command -v ffmpeg || true)
  printf "%-14s %6s %8s %7s %7s %8s   %s\n" file ours generic mpg123 ffmpeg madplay \
    "ours/generic ours/mpg123 ours/ffmpeg ours/madplay"
  for f in 128 320 64m; do
    o=$(best "$decode" long-$f.mp3)
    g=$(best mpg123 --cpu generic -q -s long-$f.mp3)
    m=$(best mpg123 -q -s long-$f.mp3)
    x=nan
    [ -n "$have_ffmpeg" ] && x=$(best ffmpeg -nostdin -v quiet -i long-$f.mp3 -f s16le -)
    p=$(best madplay -Q -b 16 -o raw:- long-$f.mp3)
    label=$([ $f = 64m ] && echo "64 kbps mono" || echo "$f kbps stereo")
    printf "%-14s %6s %8s %7s %7s %8s   %s\n" "$label" "$o" "$g" "$m" "$x" "$p" \
      "$(awk -v o="$o" -v g="$g" -v m="$m" -v x="$x" -v p="$p" \
        'BEGIN { printf "%12.2f %11.2f %11.2f %12.2f", o/g, o/m, o/x, o/p }')"
  done
fi

# Stage of a function, by name (our functions and the library calls they make).
stage_awk='
function stage(f) {
  if (f ~ /Synthes|Dct<|synthesis/) return "synthesis"
  if (f ~ /Hybrid|Imdct|Dct9|AliasReduce|hybrid/) return "hybrid"
  if (f ~ /Huffman|huffman|BitCache|Lookup/) return "huffman"
  if (f ~ /Requantize|ldexp|scalbn|cbrt|requantize/) return "requantize"
  if (f ~ /JointStereo|Intensity|MidSide|stereo/) return "stereo"
  if (f ~ /ToS16le|pcm16/) return "pcm16"
  if (f ~ /Scalefactor|SideInfo/) return "side info, scale factors"
  return "other"
}'
# Prints each stage's share of the instructions in lines of "COUNT NAME".
shares() {
  awk "$stage_awk"'
    { n = $1; $1 = ""; s = stage($0); c[s] += n; t += n }
    END { for (s in c) printf "  %-26s %5.1f %%\n", s, 100 * c[s] / t }' | sort -k1,1
}

if want x86; then
  echo "== callgrind (x86-64): instructions per second of audio, 20 s of 128 kbps stereo"
  instr() {
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" 2>&1 >/dev/null |
      awk '/Collected/ { print $NF }'
  }
  secs=$(seconds twenty-s.mp3)
  ours=$(instr "$decode" twenty-s.mp3)
  callgrind_annotate --auto=no --threshold=100 "$work/cg.out" 2>/dev/null |
    awk '$1 ~ /^[0-9,]+$/ && NF >= 3 && !/PROGRAM TOTALS/ { gsub(",", "", $1); print }' > "$work/cg.txt"
  generic=$(instr mpg123 --cpu generic -q -s twenty-s.mp3)
  plain=$(instr mpg123 -q -s twenty-s.mp3)
  awk -v o="$ours" -v g="$generic" -v m="$plain" -v s="$secs" 'BEGIN {
    printf "ours %.2f M; mpg123 generic %.2f M (ours/generic %.2f); mpg123 %.2f M (ours/mpg123 %.2f)\n",
      o / s / 1e6, g / s / 1e6, o / g, m / s / 1e6, o / m }'
  echo "shares of our instructions by stage (self cost, library calls by their caller's stage):"
  shares < "$work/cg.txt"
  echo "== start-up: instructions of the whole process on a two-frame file (callgrind)"
  two=$(instr "$decode" two.mp3)
  mtwo=$(instr mpg123 -q -s two.mp3)
  awk -v o="$two" -v m="$mtwo" 'BEGIN { printf "ours %.2f M; mpg123 %.2f M\n", o / 1e6, m / 1e6 }'
fi

if want create; then
  echo "== creation (whole-file scan) of a $(($(stat -c %s ten.mp3) / 1048576)) MB file"
  "$create" ten.mp3 20
  echo "== peak memory (max RSS, KB) decoding whole files, ours and mpg123's"
  peak() { /usr/bin/time -f "%M" -o "$work/peak.txt" "$@" >/dev/null 2>/dev/null; tail -1 "$work/peak.txt"; }
  printf "%-16s %8s %8s\n" file ours mpg123
  for f in two ten hundred; do
    printf "%-16s %8s %8s\n" "$f.mp3" "$(peak "$decode" $f.mp3)" "$(peak mpg123 -q -s $f.mp3)"
  done
  echo "(two.mp3, two frames, is the process's own baseline)"
fi

if want scan; then
  echo "== the whole-file scan's cost per byte"
  "$build/bench/mp3/mp3_scan_bench" x128.mp3 "${SCAN_MB:-100}" "$work"
fi

if want arm && [ -n "$arm" ]; then
  echo "== ARMv6 build under qemu-arm: instructions per second of 128 kbps stereo"
  armdec=$arm/mp3/tools/mp3decode
  # Our instruction counter (bench/qemu) counts, and with prof= each address's.
  source "$top/bench/qemu/plugins.sh"
  insn=$(qemu_plugin insn "$work")
  count() {
    qemu-arm -L / -plugin "$insn,prof=$work/arm-pcs.txt" -d plugin -D /dev/stderr \
      "$armdec" "$1" 2>&1 >/dev/null | awk '/^insns/ { print $2 }'
  }
  i1=$(count one-s.mp3)
  i2=$(count two-s.mp3)
  s1=$(seconds one-s.mp3)
  s2=$(seconds two-s.mp3)
  awk -v a="$i1" -v b="$i2" -v s="$s1" -v t="$s2" 'BEGIN {
    printf "1 s file %.2f M, 2 s file %.2f M instructions: %.2f M per second of audio\n",
      a / 1e6, b / 1e6, (b - a) / (t - s) / 1e6 }'
  # Addresses to our program's functions: it is loaded at start_code.
  base=$(qemu-arm -L / -d page -D /dev/stderr "$armdec" two.mp3 2>&1 >/dev/null |
    awk '/start_code/ { print $2 }')
  echo "shares by stage on the 2 s file (self cost; \"other\" includes the libraries):"
  arm-linux-gnueabihf-nm -C --defined-only -S "$armdec" | awk -v base="$base" '
    function hex(s,  i, c, v) { v = 0; s = tolower(s); sub(/^0x/, "", s)
      for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)) - 1; v = v * 16 + c }
      return v }
    FILENAME == "-" { if (NF >= 4 && ($3 == "t" || $3 == "T" || $3 == "W" || $3 == "w")) {
        name = $4; for (i = 5; i <= NF; i++) name = name " " $i
        start[++k] = hex($1) + hex(base); size[k] = hex($2); fn[k] = name }
      next }
    { pc = hex($1); hit = "other"
      for (i = 1; i <= k; i++) if (pc >= start[i] && pc < start[i] + size[i]) { hit = fn[i]; break }
      c[hit] += $2 }
    END { for (f in c) print c[f], f }' - "$work/arm-pcs.txt" | shares
fi
