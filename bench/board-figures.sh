#!/usr/bin/env bash
# The speed figures of the decoder and the whole box, each beside its goal, from one
# run: on the board's build under qemu-arm (instructions counted by the qemu-insn
# plugin, a 2 s file less a 1 s file so that start-up drops out), the decoder alone
# against Debian's armhf mpg123, the whole box (card to device) over the decoder on
# a device that takes floats, and the whole box against `mpg123 -o alsa` on an S16
# device (ALSA's plug converting); on x86-64, the decoder's time against mpg123's
# generic and SIMD code (best of 5 on 300 s) and callgrind's instructions per audio
# second; the board program's start-up (exec to the first frame) and what the
# dynamic loader takes of it; and, with PROFILE=1, where the box's instructions
# beyond the decoder go.
# Usage: bash bench/board-figures.sh [BUILD [BUILD_ARM [BUILD_ARM64]]]
#   (default build, build-arm, build-arm64; the arm64 rows only where that is built)
# QEMU_INSN_C names the plugin's source (default ../shared/tools/qemu-insn.c beside
# the tree); Debian's armhf mpg123 is fetched once with apt-get download. About
# three minutes here.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
arm=$(cd "${2:-$top/build-arm}" && pwd)
arm64=${3:-$top/build-arm64}
[ ! -d "$arm64" ] || arm64=$(cd "$arm64" && pwd)
for p in "$build/mp3/tools/mp3decode" "$arm/mp3/tools/mp3decode" "$arm/bench/audio/box/bench_box"; do
  [ -x "$p" ] || { echo "board-figures: $p is missing: build both trees first" >&2; exit 1; }
done
work=$build/bench/board
mkdir -p "$work"
cd "$work"

# The instruction-counting plugin, built from its source.
src=${QEMU_INSN_C:-}
for c in "$top/../shared/tools/qemu-insn.c" /work/shared/tools/qemu-insn.c; do
  [ -n "$src" ] || { [ -f "$c" ] && src=$c; } || true
done
[ -f "$src" ] || { echo "board-figures: no qemu-insn.c (set QEMU_INSN_C)" >&2; exit 1; }
[ libinsn.so -nt "$src" ] || gcc -shared -fPIC -O2 -o libinsn.so "$src" -lpthread

# Debian's armhf mpg123, unpacked, not installed.
if [ ! -x mpg123-armhf/usr/bin/mpg123.bin ]; then
  rm -rf debs && mkdir debs
  (cd debs && apt-get download mpg123:armhf libmpg123-0:armhf libout123-0:armhf libsyn123-0:armhf \
    >/dev/null 2>&1) || { echo "board-figures: apt-get download mpg123:armhf failed" >&2; exit 1; }
  for d in debs/*.deb; do dpkg -x "$d" mpg123-armhf; done
fi
mlib=$work/mpg123-armhf/usr/lib/arm-linux-gnueabihf

# Music-like signal (plucked notes over pink noise), as bench/mp3/run.sh makes it:
# 128 kbps stereo (the benchmark file), VBR, MPEG-2 at 22.05 kHz and 64 kbps mono;
# NAME-1 and NAME-2 are about 1 s and 2 s of each, NAME-300 300 s.
if [ ! -f s128-300.mp3 ]; then
  sox -R -q -n -r 44100 -c 2 -b 16 notes.wav synth 0.25 pluck C3 pluck G4 repeat 239 gain -3
  sox -R -q -n -r 44100 -c 2 -b 16 noise.wav synth 60 pinknoise pinknoise gain -10
  sox -R -q -m notes.wav noise.wav mix.wav
  sox -R -q mix.wav -c 1 mono.wav
  lame --quiet -t -b 128 mix.wav s128.mp3
  lame --quiet -t -V 2 mix.wav vbr.mp3
  lame --quiet -t --resample 22.05 -b 64 mix.wav m2.mp3
  lame --quiet -t -m m -b 64 mono.wav mono.mp3
  # name bytes-a-second
  while read -r f b; do
    head -c "$b" $f.mp3 > $f-1.mp3
    head -c $((2 * b)) $f.mp3 > $f-2.mp3
  done <<<$'s128 16000\nvbr 24000\nm2 8000\nmono 8000'
  head -c 320000 s128.mp3 > s128-20.mp3
  head -c 836 s128.mp3 > two-frames.mp3
  for _ in 1 2 3 4 5; do cat s128.mp3; done > s128-300.mp3
  rm -f notes.wav noise.wav mix.wav mono.wav
fi
# ALSA devices: floats as they are into /dev/null, and S16 through the plug.
printf '%s\n' 'pcm.!default { type file slave.pcm "sink" file "/dev/null" format "raw" }' \
  'pcm.sink { type null }' > float.conf
printf '%s\n' 'pcm.!default { type plug slave { pcm "s16" format S16_LE } }' \
  'pcm.s16 { type file slave.pcm "sink" file "/dev/null" format "raw" }' 'pcm.sink { type null }' > s16.conf

# Audio seconds of a file: its decoded samples over channels and rate.
seconds() { "$build/mp3/tools/mp3decode" "$1" | wc -c | awk -v c="$2" -v r="$3" '{ print $1 / 2 / c / r }'; }
# insns CONF PROGRAM ARGS...: the instructions the ARM program executes.
insns() {
  local conf=$1
  shift
  ALSA_CONFIG_PATH=$work/$conf MPG123_MODDIR=$mlib/mpg123 qemu-arm -L / -E LD_LIBRARY_PATH="$mlib" \
    -plugin "$work/libinsn.so" -d plugin -D /dev/stderr "$@" 2>&1 >/dev/null | awk '/^insns/ { print $2 }'
}
# per NAME CHANNELS RATE CONF PROGRAM ARGS... (FILE in ARGS): millions of instructions
# per audio second, NAME-2 less NAME-1.
per() {
  local name=$1 ch=$2 rate=$3 conf=$4
  shift 4
  local a b
  a=$(insns "$conf" "${@/FILE/$work/$name-1.mp3}")
  b=$(insns "$conf" "${@/FILE/$work/$name-2.mp3}")
  awk -v a="$a" -v b="$b" -v s="$(seconds $name-1.mp3 $ch $rate)" -v t="$(seconds $name-2.mp3 $ch $rate)" \
    'BEGIN { printf "%.2f", (b - a) / (t - s) / 1e6 }'
}
mpg_arm=$work/mpg123-armhf/usr/bin/mpg123.bin
dec=$arm/mp3/tools/mp3decode
box=$arm/bench/audio/box/bench_box

# The ARM counts run side by side.
declare -A fig
jobs_dir=$(mktemp -d)
trap 'rm -rf "$jobs_dir"' EXIT
run() { local key=$1; shift; "$@" > "$jobs_dir/$key" & }
run dec128 per s128 2 44100 float.conf "$dec" FILE
run decvbr per vbr 2 44100 float.conf "$dec" FILE
run decm2 per m2 2 22050 float.conf "$dec" FILE
run decmono per mono 1 44100 float.conf "$dec" FILE
run mpgdec per s128 2 44100 float.conf "$mpg_arm" -q -s FILE
run boxf per s128 2 44100 float.conf "$box" FILE
run boxs per s128 2 44100 s16.conf "$box" FILE
run mpgs per s128 2 44100 s16.conf "$mpg_arm" -q -o alsa FILE
wait
for f in "$jobs_dir"/*; do fig[$(basename "$f")]=$(cat "$f"); done

# x86-64: time, best of 5 whole-stream runs.
best() {
  local b=999 t0 t1
  for _ in 1 2 3 4 5; do
    t0=$EPOCHREALTIME
    "$@" >/dev/null 2>/dev/null
    t1=$EPOCHREALTIME
    b=$(awk -v a="$t0" -v z="$t1" -v b="$b" 'BEGIN { t = z - a; print (t < b) ? t : b }')
  done
  echo "$b"
}
t_ours=$(best "$build/mp3/tools/mp3decode" s128-300.mp3)
t_gen=$(best mpg123 --cpu generic -q -s s128-300.mp3)
t_simd=$(best mpg123 -q -s s128-300.mp3)
# x86-64: callgrind's instructions per audio second on 20 s.
cg() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/Collected/ { print $NF }'
}
s20=$(seconds s128-20.mp3 2 44100)
i_ours=$(cg "$build/mp3/tools/mp3decode" s128-20.mp3)
i_gen=$(cg mpg123 --cpu generic -q -s s128-20.mp3)
i_simd=$(cg mpg123 -q -s s128-20.mp3)

# Start-up of the board's decoder: exec to the end of a two-frame file, and the
# dynamic loader's share (its addresses, from where qemu mapped it).
qemu-arm -L / -plugin "$work/libinsn.so,prof=$work/start.prof" -d plugin,page -D "$work/start.log" \
  "$dec" two-frames.mp3 >/dev/null
qemu-arm -L / -strace "$dec" two-frames.mp3 2>"$work/start.strace" >/dev/null
start=$(awk '/^insns/ { print $2 }' start.log)
loader=$(python3 "$top/bench/arm-profile.py" "$dec" start.strace start.prof --page=start.log |
  awk '$4 ~ /^ld-linux/ { n += $1 } END { print n + 0 }')

echo "== speed figures (instructions: qemu-arm with the qemu-insn plugin, 2 s less 1 s; x86-64: callgrind)"
awk -v d="${fig[dec128]}" -v m="${fig[mpgdec]}" -v vbr="${fig[decvbr]}" -v m2="${fig[decm2]}" \
  -v mono="${fig[decmono]}" -v bf="${fig[boxf]}" -v bs="${fig[boxs]}" -v ms="${fig[mpgs]}" \
  -v to="$t_ours" -v tg="$t_gen" -v ts="$t_simd" -v io="$i_ours" -v ig="$i_gen" -v is="$i_simd" \
  -v s20="$s20" -v st="$start" -v ld="$loader" 'BEGIN {
  f = "%-62s %-40s %s\n"
  printf f, "figure", "this project (peer)", "goal"
  printf f, "decoder, ARMv6 build, M instructions per audio second", \
    sprintf("%.2f M (mpg123 armhf %.2f M)", d, m), "7 M"
  printf f, "  the same, VBR (-V 2) / MPEG-2 22.05 kHz 64 kbps / mono 64 kbps", \
    sprintf("%.2f / %.2f / %.2f M", vbr, m2, mono), ""
  printf f, "whole box, card to a float device, over the decoder alone", \
    sprintf("%.3f (%.2f M, %+.2f M)", bf / d, bf, bf - d), "1.03"
  printf f, "whole box through an S16 device over mpg123 -o alsa", \
    sprintf("%.3f (%.2f M against %.2f M)", bs / ms, bs, ms), "0.85"
  printf f, "decoder on x86-64, time over mpg123 --cpu generic / mpg123", \
    sprintf("%.2f / %.2f (%.3f s, %.3f s, %.3f s)", to / tg, to / ts, to, tg, ts), "0.45 / 0.65"
  printf f, "x86-64 M instructions per audio second", \
    sprintf("%.2f M (generic %.2f M, SIMD %.2f M)", io / s20 / 1e6, ig / s20 / 1e6, is / s20 / 1e6), "5 M"
  printf f, "board decoder start-up, exec to the end of two frames", \
    sprintf("%.2f M (dynamic loader %.2f M)", st / 1e6, ld / 1e6), ""
}'

# arm64: the decoder's instructions per audio second under qemu-aarch64 on the
# oldest 64-bit board's processor, beside Debian's arm64 mpg123 (its NEON decoder),
# on three kinds of music, each a long file less a short one.
arm64_rows() {
  local arm64=$1 dec64=$1/mp3/tools/mp3decode
  if [ ! -x "$dec64" ]; then
    echo "== arm64: no $dec64, rows left out"
    return
  fi
  if [ ! -x mpg123-arm64/usr/bin/mpg123.bin ]; then
    rm -rf debs64 && mkdir debs64
    (cd debs64 && apt-get download mpg123:arm64 libmpg123-0:arm64 libout123-0:arm64 libsyn123-0:arm64 \
      >/dev/null 2>&1) || { echo "board-figures: apt-get download mpg123:arm64 failed" >&2; exit 1; }
    for d in debs64/*.deb; do dpkg -x "$d" mpg123-arm64; done
  fi
  local mlib64=$work/mpg123-arm64/usr/lib/aarch64-linux-gnu
  # 8 s of each kind, encoded as the goal names it; KIND-1 and KIND-2 are its
  # first 1/8 and 2/8 of the bytes.
  if [ ! -f rock320-2.mp3 ]; then
    # speech-like: a buzz gliding in pitch through two formant bands, in syllables
    # with sharp onsets (short blocks), and bursts of hiss
    sox -R -q -n -r 44100 -c 1 -b 16 buzz.wav synth 8 sawtooth 110-190 gain -6
    sox -R -q buzz.wav f1.wav bandpass 700 3q
    sox -R -q buzz.wav f2.wav bandpass 1800 4q gain -4
    sox -R -q -m f1.wav f2.wav voiced.wav
    sox -R -q -n -r 44100 -c 1 -b 16 gate.wav synth 8 square 3.7 gain -3
    sox -R -q -T voiced.wav gate.wav syllables.wav
    sox -R -q -n -r 44100 -c 1 -b 16 hiss.wav synth 8 whitenoise gain -20 highpass 4000 synth 8 square amod 1.3
    sox -R -q -m syllables.wav hiss.wav -c 2 speech.wav norm -3
    # clipped rock: a sawtooth power chord, a kick every half second and noise
    # snares between, driven 9 dB into clipping
    sox -R -q -n -r 44100 -c 2 -b 16 power.wav synth 8 sawtooth E2 sawtooth B2 sawtooth E3 gain -8
    sox -R -q -n -r 44100 -c 2 -b 16 kick.wav synth 0.5 pluck A1 repeat 15
    sox -R -q -n -r 44100 -c 2 -b 16 snare.wav synth 0.25 whitenoise fade 0 0.25 0.2 pad 0.25 0 repeat 15 gain -6
    sox -R -q -m power.wav kick.wav snare.wav rock.wav gain -n gain 9 2>/dev/null
    # dense chords: seven plucked notes at once, struck every second, over pink noise
    sox -R -q -n -r 44100 -c 2 -b 16 seven.wav synth 1 pluck C3 pluck E3 pluck G3 pluck B3 pluck D4 \
      pluck F#4 pluck A4 repeat 7 gain -8
    sox -R -q -n -r 44100 -c 2 -b 16 pink.wav synth 8 pinknoise gain -18
    sox -R -q -m seven.wav pink.wav chords.wav norm -2
    lame --quiet -t -b 128 speech.wav speech128.mp3
    lame --quiet -t -b 320 rock.wav rock320.mp3
    lame --quiet -t -V 0 chords.wav chordsV0.mp3
    local k b
    for k in speech128 chordsV0 rock320; do
      b=$(($(stat -c %s $k.mp3) / 8))
      head -c "$b" $k.mp3 > $k-1.mp3
      head -c $((2 * b)) $k.mp3 > $k-2.mp3
    done
    rm -f buzz.wav f1.wav f2.wav voiced.wav gate.wav syllables.wav hiss.wav speech.wav power.wav kick.wav \
      snare.wav rock.wav seven.wav pink.wav chords.wav
  fi
  # insns64 PROGRAM ARGS...: the instructions the arm64 program executes.
  insns64() {
    ALSA_CONFIG_PATH=$work/float.conf MPG123_MODDIR=$mlib64/mpg123 qemu-aarch64 -cpu cortex-a53 -L / \
      -E LD_LIBRARY_PATH="$mlib64" -plugin "$work/libinsn.so" -d plugin -D /dev/stderr "$@" 2>&1 >/dev/null |
      awk '/^insns/ { print $2 }'
  }
  # per64 KIND PROGRAM ARGS... (FILE in ARGS): M instructions per audio second.
  per64() {
    local kind=$1 a b
    shift
    a=$(insns64 "${@/FILE/$work/$kind-1.mp3}")
    b=$(insns64 "${@/FILE/$work/$kind-2.mp3}")
    awk -v a="$a" -v b="$b" -v s="$(seconds $kind-1.mp3 2 44100)" -v t="$(seconds $kind-2.mp3 2 44100)" \
      'BEGIN { printf "%.2f", (b - a) / (t - s) / 1e6 }'
  }
  local kind
  for kind in speech128 rock320 chordsV0; do
    run "ours-$kind" per64 $kind "$dec64" FILE
    run "mpg-$kind" per64 $kind "$work/mpg123-arm64/usr/bin/mpg123.bin" -q -s FILE
  done
  wait
  echo "== arm64 (qemu-aarch64 -cpu cortex-a53 with the qemu-insn plugin, 2/8 less 1/8 of 8 s)"
  local f="%-62s %-40s %s\n" ours mpg
  printf "$f" "figure" "this project (peer)" "goal"
  for kind in speech128 rock320 chordsV0; do
    ours=$(cat "$jobs_dir/ours-$kind") mpg=$(cat "$jobs_dir/mpg-$kind")
    printf "$f" "decoder, arm64 build, $kind, over mpg123 arm64" \
      "$(awk -v o="$ours" -v m="$mpg" 'BEGIN { printf "%.3f (%.2f M against %.2f M)", o / m, o, m }')" "0.80"
  done
}
arm64_rows "$arm64"

if [ "${PROFILE:-0}" = 1 ]; then
  # The box's functions outside the decoder, and the decoder program's: the
  # difference is what the box adds.
  for p in "$box" "$dec"; do
    n=$(basename "$p")
    echo "== $n on the float device, 2 s less 1 s: functions outside mp3::"
    for s in 1 2; do
      ALSA_CONFIG_PATH=$work/float.conf qemu-arm -L / -plugin "$work/libinsn.so,prof=$work/$n$s.prof" \
        "$p" "$work/s128-$s.mp3" >/dev/null
    done
    ALSA_CONFIG_PATH=$work/float.conf qemu-arm -L / -strace "$p" "$work/s128-2.mp3" 2>"$work/$n.strace" >/dev/null
    python3 "$top/bench/arm-profile.py" "$p" $n.strace $n"2.prof" $n"1.prof" | grep -v ' mp3::' | head -12
  done
fi
