#!/usr/bin/env bash
# Makes the decoder's comparison fixtures in OUT: MP3 files from sox signals
# through lame, synthetic streams for the coding tools lame does not use (from
# the mp3synth helper), and for each NAME.mp3 the reference decoder's output:
# NAME.s16 (16-bit) and NAME.f32 (float), both as interleaved stereo.
# Usage: make_fixtures.sh OUT MP3SYNTH-COMMAND...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/signals.sh"  # signal KIND NAME SECONDS RATE CHANNELS
out=$1
shift
synth=("$@")
mkdir -p "$out"
cd "$out"
rm -f ./*.mp3 ./*.s16 ./*.f32 ./*.wav

signal music s44 3 44100 2
signal music s48 3 48000 2
signal music m32 3 32000 1
signal music m44 3 44100 1
signal music s22 3 22050 2
signal music m24 3 24000 1
signal music s16 3 16000 2
signal music s24 3 24000 2
sox -R -q -r 44100 -n -c 2 -b 16 silence.wav trim 0 2
sox -R -q -r 44100 -n -c 2 -b 16 loud.wav synth 2 square 220 square 330 gain -0.5 2>/dev/null

enc() {  # enc NAME WAV LAME-OPTIONS...
  local name=$1 wav=$2
  shift 2
  lame --quiet -t "$@" "$wav" "$name.mp3"
}
enc j128-44 s44.wav -b 128
enc s320-44 s44.wav -m s -b 320
enc j192-48 s48.wav -b 192
enc m32-32 m32.wav -m m -b 32 --resample 32
enc m64-44 m44.wav -m m -b 64
enc j64-22 s22.wav -b 64
enc m32-24 m24.wav -m m -b 32 --resample 24
enc s8-16 s16.wav -m s -b 8 --resample 16
enc j160-24 s24.wav -b 160
enc vbr-44 s44.wav -V 2
enc vbr-22 s22.wav -V 6 --resample 22.05
enc crc-44 s44.wav -p -b 160
enc crc-22 s22.wav -p -b 64
enc silence-44 silence.wav -b 128
enc loud-44 loud.wav -b 192
lame --quiet s44.wav info-44.mp3 -b 128  # with its Info frame

# Synthetic streams.
"${synth[@]}" intensity 60 intensity.mp3
"${synth[@]}" intensity-lsf 60 intensity-lsf.mp3
"${synth[@]}" mixed 40 mixed.mp3
"${synth[@]}" mixed-lsf 40 mixed-lsf.mp3
"${synth[@]}" mixed-regions-22 40 mixed-regions-22.mp3
"${synth[@]}" mixed-start 40 mixed-start.mp3
"${synth[@]}" mixed-stop 40 mixed-stop.mp3
"${synth[@]}" short-gains 40 short-gains.mp3
"${synth[@]}" header-fields 48 header-fields.mp3

reference() {  # reference NAME [SOURCE [MPG123-OPTIONS...]]
  local name=$1 src=${2:-$1}
  shift $(($# < 2 ? $# : 2))
  mpg123 -q --stereo "$@" -s "$src.mp3" > "$name.s16"
  mpg123 -q --stereo "$@" -e f32 -s "$src.mp3" > "$name.f32"
}
for f in ./*.mp3; do reference "$(basename "$f" .mp3)"; done
# The reference passes the Info frame over, where we decode it as silence; and
# without trimming the encoder's delay the two outputs align after that frame.
reference info-44 info-44 --no-gapless

# Leading tags and a truncated last frame; their references are the plain file's.
{ printf 'ID3\3\0\0\0\0\2\1'; head -c 257 /dev/zero; cat j128-44.mp3; } > id3v2.mp3
{ printf 'TAG'; head -c 125 /dev/zero; cat j128-44.mp3; } > tag.mp3
reference id3v2 j128-44
reference tag j128-44
size=$(stat -c %s j128-44.mp3)
head -c $((size - 200)) j128-44.mp3 > truncated.mp3
reference truncated
rm -f ./*.wav
