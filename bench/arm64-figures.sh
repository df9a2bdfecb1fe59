#!/usr/bin/env bash
# The decoder on arm64 beside Debian's arm64 mpg123 (its own NEON code), counted
# as the board's figures are: qemu-aarch64 with the qemu-insn plugin, a file less
# its first half, so that start-up drops out. Three music-like files, each beside
# the goal of at most 0.80 of mpg123's instructions per audio second: speech-like
# syllables with sharp onsets at 128 kbit/s, clipped rock (overdriven power chords
# over a beat, pushed past full scale) at 320, and dense chords (eight plucked
# notes at once) at -V0. Also checks that the arm64 output equals the host's.
# Usage: bash bench/arm64-figures.sh ARM64-BUILD [HOST-BUILD]   (host default build)
# QEMU_INSN_C names the plugin's source (default ../shared/tools/qemu-insn.c beside
# the tree); Debian's arm64 mpg123 is fetched once with apt-get download.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
a64=$(cd "${1:?usage: arm64-figures.sh ARM64-BUILD [HOST-BUILD]}" && pwd)
host=$(cd "${2:-$top/build}" && pwd)
for p in "$a64/mp3/tools/mp3decode" "$host/mp3/tools/mp3decode"; do
  [ -x "$p" ] || { echo "arm64-figures: $p is missing: build both trees first" >&2; exit 1; }
done
work=$a64/bench/arm64
mkdir -p "$work"
cd "$work"

src=${QEMU_INSN_C:-}
for c in "$top/../shared/tools/qemu-insn.c" /work/shared/tools/qemu-insn.c; do
  [ -n "$src" ] || { [ -f "$c" ] && src=$c; } || true
done
[ -f "$src" ] || { echo "arm64-figures: no qemu-insn.c (set QEMU_INSN_C)" >&2; exit 1; }
[ libinsn.so -nt "$src" ] || gcc -shared -fPIC -O2 -o libinsn.so "$src" -lpthread

if [ ! -x mpg123-arm64/usr/bin/mpg123.bin ]; then
  rm -rf debs && mkdir debs
  (cd debs && apt-get download mpg123:arm64 libmpg123-0:arm64 libout123-0:arm64 libsyn123-0:arm64 \
    >/dev/null 2>&1) || { echo "arm64-figures: apt-get download mpg123:arm64 failed" >&2; exit 1; }
  for d in debs/*.deb; do dpkg -x "$d" mpg123-arm64; done
fi
mlib=$work/mpg123-arm64/usr/lib/aarch64-linux-gnu

# The three signals, 30 s each (sox -R: the same noise in every run).
R="sox -R -q"
if [ ! -f chords.mp3 ]; then
  i=0
  for p in 110 135 160 125 150; do
    $R -n -r 44100 -c 1 -b 16 v$i.wav synth 0.17 sawtooth $p band $((500 + i * 150)) 500 \
      fade q 0.004 0.17 0.05 norm -3 2>/dev/null
    $R -n -r 44100 -c 1 -b 16 f$i.wav synth 0.05 whitenoise norm -12 highpass 3000 fade 0.001 0.05 0.015
    $R -n -r 44100 -c 1 -b 16 g$i.wav synth 0.$((5 + i)) sine 0 gain -100
    i=$((i + 1))
  done
  $R v0.wav f0.wav g0.wav v1.wav g1.wav f2.wav v2.wav g2.wav v3.wav f3.wav g3.wav v4.wav g4.wav phrase.wav
  $R phrase.wav -c 2 speech-dry.wav repeat 14
  $R -n -r 44100 -c 2 -b 16 room.wav synth 30 pinknoise gain -40
  $R -m speech-dry.wav room.wav speech.wav trim 0 30
  i=0
  for r in E2 G2 A2 D2; do
    $R -n -r 44100 -c 6 -b 16 c6.wav synth 0.5 sawtooth $r sawtooth $r+7 sawtooth $r+12 \
      sawtooth $r+0.1 sawtooth $r+7.1 sawtooth $r+11.9
    $R c6.wav c$i.wav remix 1,2,3 4,5,6 overdrive 25 norm -6
    i=$((i + 1))
  done
  $R c0.wav c1.wav c2.wav c3.wav riff.wav repeat 14
  $R -n -r 44100 -c 2 -b 16 hit.wav synth 0.25 whitenoise lowpass 5000 fade 0.001 0.25 0.22 norm -4
  $R hit.wav beat.wav repeat 119
  $R -m riff.wav beat.wav rock1.wav
  $R rock1.wav rock.wav norm gain 6 trim 0 30 2>/dev/null
  i=0
  for ch in "C3 E3 G3 B3 D4 F#4 A4 E5" "A2 E3 A3 C4 E4 G4 B4 D5" "F2 C3 F3 A3 C4 E4 G4 C5" \
    "G2 D3 G3 B3 D4 F4 A4 D5"; do
    # shellcheck disable=SC2086
    set -- $ch
    $R -n -r 44100 -c 8 -b 16 d8.wav synth 1 pluck $1 pluck $2 pluck $3 pluck $4 pluck $5 pluck $6 \
      pluck $7 pluck $8
    $R d8.wav d$i.wav remix 1,3,5,7 2,4,6,8 norm -3
    i=$((i + 1))
  done
  $R d0.wav d1.wav d2.wav d3.wav prog.wav repeat 7
  $R -n -r 44100 -c 2 -b 16 hiss.wav synth 32 pinknoise gain -30
  $R -m prog.wav hiss.wav chords.wav trim 0 30
  lame --quiet -t -b 128 speech.wav speech.mp3
  lame --quiet -t -b 320 rock.wav rock.mp3
  lame --quiet -t -V 0 chords.wav chords.mp3
  for f in speech rock chords; do
    s=$(stat -c %s $f.mp3)
    head -c $((s / 3)) $f.mp3 >$f-a.mp3
    head -c $((2 * s / 3)) $f.mp3 >$f-b.mp3
  done
  rm -f ./*.wav
fi

seconds() { "$host/mp3/tools/mp3decode" "$1" | wc -c | awk '{ print $1 / 4 / 44100 }'; }
insns() {
  qemu-aarch64 -L / -E LD_LIBRARY_PATH="$mlib" -E MPG123_MODDIR="$mlib/mpg123" \
    -plugin "$work/libinsn.so" -d plugin -D /dev/stderr "$@" 2>&1 >/dev/null | awk '/^insns/ { print $2 }'
}
# per NAME PROGRAM ARGS... (FILE in ARGS): millions of instructions per audio second.
per() {
  local name=$1 a b
  shift
  a=$(insns "${@/FILE/$name-a.mp3}")
  b=$(insns "${@/FILE/$name-b.mp3}")
  awk -v a="$a" -v b="$b" -v s="$(seconds $name-a.mp3)" -v t="$(seconds $name-b.mp3)" \
    'BEGIN { printf "%.3f", (b - a) / (t - s) / 1e6 }'
}
dec=$a64/mp3/tools/mp3decode mpg=$work/mpg123-arm64/usr/bin/mpg123.bin
printf '%-8s %8s %8s %7s %5s  %s\n' file ours mpg123 ratio goal "(M instructions per audio second, arm64)"
for f in speech rock chords; do
  same=yes
  for flag in "" -f; do
    # shellcheck disable=SC2086
    cmp -s <(qemu-aarch64 -L / "$dec" $flag $f.mp3) <("$host/mp3/tools/mp3decode" $flag $f.mp3) || same=NO
  done
  o=$(per $f "$dec" FILE)
  m=$(per $f "$mpg" -q -s FILE)
  awk -v f=$f -v o="$o" -v m="$m" -v s=$same 'BEGIN {
    printf "%-8s %8.3f %8.3f %7.3f %5.2f  same bytes as the host: %s\n", f, o, m, o / m, 0.80, s }'
done
