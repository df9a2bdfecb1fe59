#!/usr/bin/env bash
# Decoder benchmark: our mp3decode against mpg123 (generic and default CPU
# code) and madplay on the same files in one run, with the ratios; creation
# time and peak memory on a 10 MB file; callgrind instructions per second of
# audio. Usage: bench/mp3/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
decode=$build/mp3/tools/mp3decode
create=$build/bench/mp3/mp3_create_bench
work=$build/bench/mp3/files
mkdir -p "$work"
cd "$work"

# 60 s of music-like stereo: plucked notes over pink noise.
if [ ! -f ten-s.mp3 ]; then
  sox -q -n -r 44100 -c 2 -b 16 notes.wav synth 0.25 pluck C3 pluck G4 repeat 239 gain -3
  sox -q -n -r 44100 -c 2 -b 16 noise.wav synth 60 pinknoise pinknoise gain -10
  sox -q -m notes.wav noise.wav mix.wav
  lame --quiet -t -b 128 mix.wav x128.mp3
  lame --quiet -t -b 320 mix.wav x320.mp3
  # Four minutes of each for the timings, 10 MB for creation and memory.
  cat x128.mp3 x128.mp3 x128.mp3 x128.mp3 > long128.mp3
  cat x320.mp3 x320.mp3 x320.mp3 x320.mp3 > long320.mp3
  cat long320.mp3 x320.mp3 > five.mp3
  head -c 10485760 five.mp3 > ten.mp3
  rm five.mp3
  head -c 320000 x128.mp3 > ten-s.mp3  # 20 s for callgrind
  rm -f notes.wav noise.wav mix.wav
fi

# best WALL-TIME of 5 runs of a command, in seconds
best() {
  local b=999 t
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f "%e" -o "$work/time.txt" "$@" >/dev/null 2>&1
    t=$(tail -1 "$work/time.txt")
    b=$(awk -v a="$t" -v b="$b" 'BEGIN { print (a < b) ? a : b }')
  done
  echo "$b"
}
echo "== whole-stream decoding, 240 s of 44.1 kHz stereo (best of 5, seconds)"
printf "%-10s %8s %8s %8s %8s   %s\n" file ours generic mpg123 madplay "ratios ours/generic ours/mpg123 ours/madplay"
for f in long128 long320; do
  o=$(best "$decode" $f.mp3)
  g=$(best mpg123 --cpu generic -q -s $f.mp3)
  m=$(best mpg123 -q -s $f.mp3)
  p=$(best madplay -Q -b 16 -o raw:/dev/null $f.mp3)
  printf "%-10s %8s %8s %8s %8s   %s\n" $f "$o" "$g" "$m" "$p" \
    "$(awk -v o="$o" -v g="$g" -v m="$m" -v p="$p" 'BEGIN { printf "%.2f %.2f %.2f", o/g, o/m, o/p }')"
done

echo "== creation (whole-file scan) of a $(($(stat -c %s ten.mp3) / 1048576)) MB file"
"$create" ten.mp3 20

echo "== peak memory (max RSS) decoding the 10 MB file, against a one-frame file"
head -c 2000 x128.mp3 > one.mp3
big=$( { /usr/bin/time -f "%M" "$decode" ten.mp3 >/dev/null; } 2>&1 | tail -1)
small=$( { /usr/bin/time -f "%M" "$decode" one.mp3 >/dev/null; } 2>&1 | tail -1)
echo "10 MB file: $big KB; one-frame file: $small KB (the process's own baseline);"
echo "the decoder's own memory is the state and index that the creation line above prints"

echo "== callgrind: instructions per second of audio (20 s at 128 kbit/s)"
instr() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected/ { print $NF }'
}
secs=$(awk -v b="$(stat -c %s ten-s.mp3)" 'BEGIN { print b / 16000 }')
ours=$(instr "$decode" ten-s.mp3)
generic=$(instr mpg123 --cpu generic -q -s ten-s.mp3)
awk -v o="$ours" -v g="$generic" -v s="$secs" 'BEGIN {
  printf "ours: %.1f M instructions per second of audio; mpg123 generic: %.1f M (ratio %.2f)\n",
    o / s / 1e6, g / s / 1e6, o / g }'
