#!/usr/bin/env bash
# The speed and cache figures of the decoder and the whole box, each beside its
# goal, from one run, on the signal kinds of tests/support/signals.sh (60 s of
# each, 44.1 kHz stereo) in each of its encodings:
# - on the board's build under qemu-arm, with our plugins (bench/qemu): the
#   decoder's instructions and its data-cache load misses (16 KB, 4 ways, 32-byte
#   lines) per audio second against Debian's armhf mpg123, every kind and
#   encoding; the whole box through an S16 device (ALSA's plug converting)
#   against `mpg123 -o alsa` on the same device, at 128 kbps and -V 5, and the
#   whole box on a device that takes floats over the decoder alone, at 128 kbps.
#   A figure per audio second is a 5 s file's count less a 1 s file's, so that
#   start-up drops out.
# - on x86-64: the decoder's time against `mpg123 --cpu generic` and default
#   mpg123, run by turns (best of 5 on 300 s), every kind at 128 kbps and -V 5; callgrind's
#   instructions per audio second on 20 s of the transient-rich kinds at 128 kbps.
# - the board decoder's start-up (exec to the end of two frames) and what the
#   dynamic loader takes of it; with PROFILE=1, where the box's instructions
#   beyond the decoder go and where the decoder's load misses happen.
# - on the arm64 build under qemu-aarch64 (the oldest 64-bit board's processor,
#   cortex-a53), where it is built: the decoder's instructions per audio second
#   against Debian's arm64 mpg123 (its NEON decoder) on three music-like files.
# Usage: bash bench/board-figures.sh [BUILD [BUILD_ARM [BUILD_ARM64]]]
#   (default build, build-arm, build-arm64; the arm64 rows only where that is built)
# KINDS and ENCODINGS choose among the kinds and encodings; JOBS runs that many
# emulators at once (8). Debian's armhf mpg123 is fetched once with apt-get
# download. The files are made once into BUILD/bench/board.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
arm=$(cd "${2:-$top/build-arm}" && pwd)
arm64=${3:-$top/build-arm64}
[ ! -d "$arm64" ] || arm64=$(cd "$arm64" && pwd)
for p in "$build/mp3/tools/mp3decode" "$arm/mp3/tools/mp3decode" "$arm/bench/audio/box/bench_box"; do
  [ -x "$p" ] || { echo "board-figures: $p is missing: build both trees first" >&2; exit 1; }
done
source "$top/bench/qemu/plugins.sh"
source "$top/tests/support/signals.sh"
kinds=${KINDS:-$signal_kinds}
encodings=${ENCODINGS:-$signal_encodings}
par=${JOBS:-8}
work=$build/bench/board
mkdir -p "$work"
cd "$work"
insn=$(qemu_plugin insn "$work")
dcache=$(qemu_plugin dcache "$work")

# Debian's armhf mpg123, unpacked, not installed.
if [ ! -x mpg123-armhf/usr/bin/mpg123.bin ]; then
  rm -rf debs && mkdir debs
  (cd debs && apt-get download mpg123:armhf libmpg123-0:armhf libout123-0:armhf libsyn123-0:armhf \
    >/dev/null 2>&1) || { echo "board-figures: apt-get download mpg123:armhf failed" >&2; exit 1; }
  for d in debs/*.deb; do dpkg -x "$d" mpg123-armhf; done
fi
mlib=$work/mpg123-armhf/usr/lib/arm-linux-gnueabihf
mpg_arm=$work/mpg123-armhf/usr/bin/mpg123.bin
dec=$arm/mp3/tools/mp3decode
box=$arm/bench/audio/box/bench_box

# The files: KIND-ENC.mp3 (60 s), KIND-ENC-1 and KIND-ENC-5 about 1 s and 5 s of
# it, KIND-128-300 and KIND-v5-300 five times over, KIND-128-20 its first 20 s;
# made again when the recipe or this script changes.
wait_slot() { while [ "$(jobs -rp | wc -l)" -ge "$par" ]; do wait -n || true; done; }
make_kind() {
  local k=$1 e b
  signal "$k" "$k" 60 44100 2
  for e in $encodings 128 v5; do
    [ -f "$k-$e.mp3" ] && continue
    encode "$e" "$k.wav" "$k-$e.mp3"
    b=$(($(stat -c %s "$k-$e.mp3") / 60))
    head -c "$b" "$k-$e.mp3" > "$k-$e-1.mp3"
    head -c $((5 * b)) "$k-$e.mp3" > "$k-$e-5.mp3"
  done
  for e in 128 v5; do
    for _ in 1 2 3 4 5; do cat "$k-$e.mp3"; done > "$k-$e-300.mp3"
  done
  head -c 320000 "$k-128.mp3" > "$k-128-20.mp3"
  rm -f "$k.wav"
}
recipe=$top/tests/support/signals.sh
for k in $kinds; do
  if [ ! "$k.made" -nt "$recipe" ] || [ ! "$k.made" -nt "$top/bench/board-figures.sh" ] || [ "$(cat "$k.made")" != "$encodings" ]; then
    rm -f "$k"-*.mp3
    wait_slot
    (make_kind "$k" && echo "$encodings" > "$k.made") &
  fi
done
wait
for k in $kinds; do
  for f in "$k"-{128,v5}-300.mp3 "$k-128-20.mp3" $(printf "$k-%s-1.mp3 " $encodings); do
    [ -s "$f" ] || { echo "board-figures: $f was not made" >&2; exit 1; }
  done
done
# The box and the profiles use the first kind chosen (music by default).
lead=${kinds%% *}
head -c 836 "$lead-128.mp3" > two-frames.mp3
# ALSA devices: floats as they are into /dev/null, and S16 through the plug.
printf '%s\n' 'pcm.!default { type file slave.pcm "sink" file "/dev/null" format "raw" }' \
  'pcm.sink { type null }' > float.conf
printf '%s\n' 'pcm.!default { type plug slave { pcm "s16" format S16_LE } }' \
  'pcm.s16 { type file slave.pcm "sink" file "/dev/null" format "raw" }' 'pcm.sink { type null }' > s16.conf

# Audio seconds of a file: our decoder writes 16-bit stereo whatever the file holds.
seconds() {
  "$build/mp3/tools/mp3decode" "$1" | wc -c | awk -v r="$(encoding_rate "$2")" '{ print $1 / 4 / r }'
}
# counts CONF PROGRAM ARGS...: "INSTRUCTIONS LOADMISSES" of the ARM program.
counts() {
  local conf=$1
  shift
  ALSA_CONFIG_PATH=$work/$conf MPG123_MODDIR=$mlib/mpg123 qemu-arm -L / -E LD_LIBRARY_PATH="$mlib" \
    -plugin "$insn" -plugin "$dcache" -d plugin -D /dev/stderr "$@" 2>&1 >/dev/null |
    awk '/^insns/ { i = $2 } /^dcache/ { m = $7 } END { print i, m }'
}
# per NAME ENC CONF PROGRAM ARGS... (FILE in ARGS): millions of instructions and
# thousands of load misses per audio second, NAME-5 less NAME-1.
per() {
  local name=$1 enc=$2 conf=$3
  shift 3
  local a b
  a=$(counts "$conf" "${@/FILE/$work/$name-1.mp3}")
  b=$(counts "$conf" "${@/FILE/$work/$name-5.mp3}")
  awk -v a="$a" -v b="$b" -v s="$(seconds "$name-1.mp3" "$enc")" -v t="$(seconds "$name-5.mp3" "$enc")" \
    'BEGIN { split(a, x, " "); split(b, y, " ")
      printf "%.3f %.2f", (y[1] - x[1]) / (t - s) / 1e6, (y[2] - x[2]) / (t - s) / 1e3 }'
}

# The ARM counts, side by side.
jobs_dir=$(mktemp -d)
trap 'rm -rf "$jobs_dir"' EXIT
run() {
  local key=$1
  shift
  wait_slot
  "$@" > "$jobs_dir/$key" &
}
for k in $kinds; do
  for e in $encodings; do
    run "dec.$k.$e" per "$k-$e" "$e" float.conf "$dec" FILE
    run "mpg.$k.$e" per "$k-$e" "$e" float.conf "$mpg_arm" -q -s FILE
  done
  for e in 128 v5; do
    run "boxs.$k.$e" per "$k-$e" "$e" s16.conf "$box" FILE
    run "mpgs.$k.$e" per "$k-$e" "$e" s16.conf "$mpg_arm" -q -o alsa FILE
  done
done
run boxf per "$lead-128" 128 float.conf "$box" FILE
run decf per "$lead-128" 128 float.conf "$dec" FILE
wait
fig() { cat "$jobs_dir/$1"; }

# x86-64: each decoder's best of 5 whole-stream runs, the three by turns: ours,
# mpg123's generic code, mpg123's own choice.
x86_run() {
  case $1 in
    0) "$build/mp3/tools/mp3decode" "$2" ;;
    1) mpg123 --cpu generic -q -s "$2" ;;
    2) mpg123 -q -s "$2" ;;
  esac >/dev/null 2>&1
}
x86_times() {
  local f=$1 best=(999 999 999) i t0 t1
  for _ in 1 2 3 4 5; do
    for i in 0 1 2; do
      t0=$EPOCHREALTIME
      x86_run $i "$f"
      t1=$EPOCHREALTIME
      best[i]=$(awk -v a="$t0" -v z="$t1" -v b="${best[i]}" 'BEGIN { t = z - a; print (t < b) ? t : b }')
    done
  done
  echo "${best[*]}"
}
# x86-64: callgrind's instructions per audio second.
cg() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/Collected/ { print $NF }'
}
cg_per() {
  local f=$1 s
  s=$(seconds "$f" 128)
  awk -v o="$(cg "$build/mp3/tools/mp3decode" "$f")" -v g="$(cg mpg123 --cpu generic -q -s "$f")" \
    -v m="$(cg mpg123 -q -s "$f")" -v s="$s" 'BEGIN { printf "%.2f %.2f %.2f", o / s / 1e6, g / s / 1e6, m / s / 1e6 }'
}

# Start-up of the board's decoder: exec to the end of a two-frame file, and the
# dynamic loader's share (its addresses, from where qemu mapped it).
qemu-arm -L / -plugin "$insn,prof=$work/start.prof" -d plugin,page -D "$work/start.log" \
  "$dec" two-frames.mp3 >/dev/null
qemu-arm -L / -strace "$dec" two-frames.mp3 2>"$work/start.strace" >/dev/null
start=$(awk '/^insns/ { print $2 }' start.log)
loader=$(python3 "$top/bench/arm-profile.py" "$dec" start.strace start.prof --page=start.log |
  awk '$4 ~ /^ld-linux/ { n += $1 } END { print n + 0 }')

f="%-44s %-46s %s\n"
echo "== the board's decoder under qemu-arm (5 s less 1 s): ours against mpg123 armhf"
echo "   instructions: M per audio second (ours / mpg123 = ratio); load misses on the"
echo "   16 KB 4-way model: thousands per audio second"
printf "%-8s %-7s %-32s %-5s %-32s %s\n" kind coding "instructions" goal "load misses" goal
for k in $kinds; do
  for e in $encodings; do
    read -r di dm <<<"$(fig "dec.$k.$e")"
    read -r mi mm <<<"$(fig "mpg.$k.$e")"
    awk -v k="$k" -v e="$e" -v di="$di" -v dm="$dm" -v mi="$mi" -v mm="$mm" 'BEGIN {
      printf "%-8s %-7s %-32s %-5s %-32s %s\n", k, e,
        sprintf("%5.2f / %5.2f = %.2f", di, mi, di / mi), "0.55",
        sprintf("%6.1f / %6.1f = %.2f", dm, mm, (mm > 0 ? dm / mm : 0)), "1.00" }'
  done
done
echo "== the whole box through an S16 device against mpg123 -o alsa (qemu-arm)"
printf "%-8s %-7s %-46s %s\n" kind coding "box / mpg123 -o alsa (M instructions a second)" goal
for k in $kinds; do
  for e in 128 v5; do
    read -r bi _ <<<"$(fig "boxs.$k.$e")"
    read -r mi _ <<<"$(fig "mpgs.$k.$e")"
    awk -v k="$k" -v e="$e" -v b="$bi" -v m="$mi" \
      'BEGIN { printf "%-8s %-7s %-46s %s\n", k, e, sprintf("%.3f (%.2f M, %.2f M)", b / m, b, m), "0.80" }'
  done
done
echo "== x86-64: time of 300 s (best of 5, run by turns), ours over mpg123"
printf "%-8s %-7s %-46s %s\n" kind coding "--cpu generic / default (seconds: ours, generic, default)" goal
for k in $kinds; do
  for e in 128 v5; do
    read -r to tg td <<<"$(x86_times "$k-$e-300.mp3")"
    awk -v k="$k" -v e="$e" -v o="$to" -v g="$tg" -v d="$td" 'BEGIN {
      printf "%-8s %-7s %-46s %s\n", k, e, sprintf("%.2f / %.2f (%.3f, %.3f, %.3f)", o / g, o / d, o, g, d), "0.45 / 0.70" }'
  done
done
echo "== x86-64: callgrind's M instructions per audio second, 20 s at 128 kbps"
printf "%-8s %-46s %s\n" kind "ours (mpg123 generic, default)" goal
for k in $kinds; do
  case $k in music | rock | plucks) ;; *) continue ;; esac  # the transient-rich kinds
  read -r io ig id <<<"$(cg_per "$k-128-20.mp3")"
  printf "%-8s %-46s %s\n" "$k" "$io M ($ig M, $id M)" "5 M"
done
echo "== more"
read -r bf _ <<<"$(fig boxf)"
read -r df _ <<<"$(fig decf)"
awk -v b="$bf" -v d="$df" -v f="$f" 'BEGIN {
  printf f, "whole box on a float device over the decoder", sprintf("%.3f (%.2f M, %+.2f M)", b / d, b, b - d), "1.03" }'
awk -v s="$start" -v l="$loader" -v f="$f" 'BEGIN {
  printf f, "board decoder start-up, exec to the end of two frames", sprintf("%.2f M (dynamic loader %.2f M)", s / 1e6, l / 1e6), "" }'

# arm64: the decoder's instructions per audio second under qemu-aarch64, beside
# Debian's arm64 mpg123, on the transient-rich speech at 128 kbps, clipped rock at
# 320 and dense chords at -V 0 (the shared files, 5 s less 1 s).
arm64_rows() {
  local dec64=$arm64/mp3/tools/mp3decode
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
  insns64() {
    MPG123_MODDIR=$mlib64/mpg123 qemu-aarch64 -cpu cortex-a53 -L / -E LD_LIBRARY_PATH="$mlib64" \
      -plugin "$insn" -d plugin -D /dev/stderr "$@" 2>&1 >/dev/null | awk '/^insns/ { print $2 }'
  }
  per64() {  # per64 NAME ENC PROGRAM ARGS... (FILE in ARGS): M instructions per audio second
    local name=$1 enc=$2 a b
    shift 2
    a=$(insns64 "${@/FILE/$work/$name-1.mp3}")
    b=$(insns64 "${@/FILE/$work/$name-5.mp3}")
    awk -v a="$a" -v b="$b" -v s="$(seconds "$name-1.mp3" "$enc")" -v t="$(seconds "$name-5.mp3" "$enc")" \
      'BEGIN { printf "%.3f", (b - a) / (t - s) / 1e6 }'
  }
  local files="speech-128 rock-320 chords-v0" n
  for n in $files; do
    [ -s "$n-1.mp3" ] || { echo "== arm64: $n is not among KINDS and ENCODINGS, left out"; continue; }
    run "a64.$n" per64 "$n" "${n#*-}" "$dec64" FILE
    run "a64mpg.$n" per64 "$n" "${n#*-}" "$work/mpg123-arm64/usr/bin/mpg123.bin" -q -s FILE
  done
  wait
  echo "== the arm64 decoder under qemu-aarch64 -cpu cortex-a53 (5 s less 1 s): ours against mpg123 arm64"
  printf "%-16s %-46s %s\n" file "ours / mpg123 (M instructions a second)" goal
  for n in $files; do
    [ -s "$jobs_dir/a64.$n" ] || continue
    awk -v n="$n" -v o="$(fig "a64.$n")" -v m="$(fig "a64mpg.$n")" \
      'BEGIN { printf "%-16s %-46s %s\n", n, sprintf("%.3f (%.2f M, %.2f M)", o / m, o, m), "0.80" }'
  done
}
arm64_rows

if [ "${PROFILE:-0}" = 1 ]; then
  # The box's functions outside the decoder, and the decoder program's: the
  # difference is what the box adds.
  for p in "$box" "$dec"; do
    n=$(basename "$p")
    echo "== $n on the float device, 5 s less 1 s: functions outside mp3::"
    for s in 1 5; do
      ALSA_CONFIG_PATH=$work/float.conf qemu-arm -L / -plugin "$insn,prof=$work/$n$s.prof" \
        "$p" "$work/$lead-128-$s.mp3" >/dev/null
    done
    ALSA_CONFIG_PATH=$work/float.conf qemu-arm -L / -strace "$p" "$work/$lead-128-5.mp3" 2>"$work/$n.strace" >/dev/null
    python3 "$top/bench/arm-profile.py" "$p" "$n.strace" "${n}5.prof" "${n}1.prof" | grep -v ' mp3::' | sed -n 1,12p
  done
  echo "== mp3decode's load misses by function, music at 128 kbps, 5 s less 1 s"
  for s in 1 5; do
    qemu-arm -L / -plugin "$dcache,prof=$work/miss$s.prof" "$dec" "$work/$lead-128-$s.mp3" >/dev/null
  done
  python3 "$top/bench/arm-profile.py" "$dec" mp3decode.strace miss5.prof miss1.prof | sed -n 1,14p
fi
