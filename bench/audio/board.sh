#!/usr/bin/env bash
# The board's figures under qemu-arm, counted by our instruction counter
# (bench/qemu, built here): instructions per audio second of the whole box
# (bench_box: card, resolution, playback task, decoder and audio output, through a
# device that takes float samples as they are: ALSA's file plugin into /dev/null)
# against the decoder alone (mp3decode into /dev/null). Each figure is the count
# for a 2 s file less that for a 1 s file, so that start-up drops out. The four
# runs go side by side; a few seconds here. bench/board-figures.sh gives these
# beside the other speed figures.
# Usage: bash bench/audio/board.sh [BUILD_ARM]   (a cross build; default build-arm)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
arm=${1:-$top/build-arm}
for p in "$arm/bench/audio/box/bench_box" "$arm/mp3/tools/mp3decode"; do
  [ -x "$p" ] || { echo "board.sh: $p is missing: build the cross build first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$top/bench/qemu/plugins.sh"
insn=$(qemu_plugin insn "$work")
# 1 s and 2 s of the music kind of tests/support/signals.sh at 128 kbps.
source "$top/tests/support/signals.sh"
for s in 1 2; do
  (cd "$work" && signal music "m$s" "$s" 44100 2 && encode 128 "m$s.wav" "s$s.mp3" && rm "m$s.wav")
done
printf '%s\n' 'pcm.default { type file slave.pcm "sink" file "/dev/null" format "raw" }' \
  'pcm.sink { type null }' > "$work/asound.conf"
# count OUT PROGRAM ARGS...: the instructions the program executes, into OUT.
count() {
  local out=$1; shift
  ALSA_CONFIG_PATH="$work/asound.conf" qemu-arm -L / -plugin "$insn" -d plugin \
    -D /dev/stderr "$@" 2>&1 >/dev/null | awk '/^insns/ { print $2 }' > "$out"
}
for s in 1 2; do
  count "$work/box$s" "$arm/bench/audio/box/bench_box" "$work/s$s.mp3" &
  count "$work/dec$s" "$arm/mp3/tools/mp3decode" "$work/s$s.mp3" &
done
wait
box=$(( $(cat "$work/box2") - $(cat "$work/box1") ))
dec=$(( $(cat "$work/dec2") - $(cat "$work/dec1") ))
awk -v b="$box" -v d="$dec" 'BEGIN {
  printf "instructions per audio second (qemu-arm, 2 s file less 1 s file):\n"
  printf "  whole box, card to device: %.2f M\n  decoder alone (mp3decode): %.2f M\n", b / 1e6, d / 1e6
  printf "  box / decoder: %.3f (mixing and output: %+.2f M a second)\n", b / d, (b - d) / 1e6
}'
