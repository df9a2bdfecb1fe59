#!/usr/bin/env bash
# Makes, in OUT/damaged, the damaged and odd files of the decoder's comparison
# tests: clean streams of its own (from repeatable signals, so that the damage
# below meets the same bytes on every run) with the reference decoder's output,
# NAME.s16; damaged copies made by the mp3damage helper, each with the
# reference's output on it; and real files the decoder refuses (free format,
# MPEG 2.5, Layer II).
# Usage: make_damaged.sh OUT MP3DAMAGE-COMMAND...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/signals.sh"  # signal KIND NAME SECONDS RATE CHANNELS
out=$1/damaged
shift
damage=("$@")
command -v mpg123 >/dev/null
rm -rf "$out"
mkdir -p "$out"
cd "$out"

signal music s44 3 44100 2
signal music s48 3 48000 2
signal music s22 3 22050 2
signal music m44 3 44100 1
clean() {  # clean NAME WAV LAME-OPTIONS...
  local name=$1 wav=$2
  shift 2
  lame --quiet -t "$@" "$wav" "$name.mp3"
  mpg123 -q --stereo -s "$name.mp3" >"$name.s16"
}
clean c128-44 s44.wav -b 128
clean cvbr-44 s44.wav -V 2
clean ccrc-44 s44.wav -p -b 160
clean cm64-44 m44.wav -m m -b 64
clean c192-48 s48.wav -b 192
clean c64-22 s22.wav -b 64

damaged() {  # damaged NAME CLEAN KIND [N]: the damaged file and the reference's output
  "${damage[@]}" "$3" "$2.mp3" "$1.mp3" "${@:4}"
  # The reference may complain about the damage; what it decodes is what counts.
  mpg123 -q --stereo -s "$1.mp3" >"$1.s16" 2>/dev/null || true
}
# Each made so that the decoder, when it took any four bytes that parse as a
# header for one, lost much of the file or all of it.
damaged junk-before c128-44 junk 2
damaged junk-before-mono cm64-44 junk 17
damaged false-mpeg25 c128-44 false-mpeg25
damaged false-mpeg2 c128-44 false-mpeg2
damaged false-free c128-44 false-free
damaged id3-too-large c64-22 id3-too-large 2
damaged id3-too-large-crc ccrc-44 id3-too-large 2
damaged zeroed-sync-free c128-44 zeroed-sync-free 80
# Damage that the decoder passed over already.
damaged zeroed-sync c192-48 zeroed-sync 65
damaged cut-frame c192-48 cut-frame 64
damaged zeroed-sync-lsf c64-22 zeroed-sync 40
damaged cut-frame-lsf c64-22 cut-frame 70
damaged zeroed-sync-vbr cvbr-44 zeroed-sync 60
damaged cut-frame-crc ccrc-44 cut-frame 60

lame --quiet -t --freeformat -b 400 s44.wav free.mp3
{ printf 'ID3\3\0\0\0\0\0\x64'; head -c 100 /dev/zero; cat free.mp3; } >free-id3.mp3
lame --quiet -t -b 16 --resample 8 s44.wav mpeg25.mp3
ffmpeg -loglevel error -y -i s44.wav -c:a mp2 -b:a 192k layer2.mp2
rm ./*.wav
