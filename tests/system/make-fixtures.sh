#!/usr/bin/env bash
# The sound fixtures of the system tests, made with sox and lame, and the
# project decoder's output for the short ones (signed 16-bit stereo), against
# which captured sound is compared. sox -R seeds its dither and plucks the same
# way every time, so every build tests the same files.
# Usage: make-fixtures.sh DIR [MP3DECODE]
set -euo pipefail
dir=$1 mp3decode=${2:-}
mkdir -p "$dir"
stamp="$dir/.made-by-$(sha1sum "$0" | cut -c1-12)"
# mk NAME SECONDS SYNTH...: 44.1 kHz stereo at 128 kbps.
mk() {
  local name=$1 seconds=$2; shift 2
  sox -R -V1 -n -r 44100 -c 2 -b 16 -t wav - synth "$seconds" "$@" gain -4 |
    lame --quiet -b 128 - "$dir/$name.mp3"
}
if [ ! -e "$stamp" ]; then
  rm -f "$dir"/*.mp3 "$dir"/.made-by-*
  mk a 6 sine 440 sine 660
  mk b 6 sine 523 sine 784
  mk long 40 sine 350 sine 470 tremolo 3 40
  mk mb1 66 sine 300 sine 500 tremolo 2 50   # about 1 MB
  mk mb10 656 sine 300 sine 500 tremolo 2 50 # about 10 MB
  # The demo's two songs: short tunes of plucked notes.
  tune() {
    local name=$1; shift
    local notes=()
    for n in "$@"; do notes+=("|sox -R -V1 -n -r 44100 -c 2 -t sox - synth 0.5 pluck $n pluck $n fade 0 0.5 0.1"); done
    sox -R -V1 "${notes[@]}" -t wav - gain -3 | lame --quiet -b 128 - "$dir/$name.mp3"
  }
  tune morning C4 E4 G4 C5 G4 E4 C4 E4 G4 C5 E5 C5 G4 E4 D4 C4
  tune evening A3 C4 E4 A4 E4 C4 D4 F4 A4 D5 A4 F4 E4 C4 B3 A3
  touch "$stamp"
fi
rm -f "$dir"/*.pcm
if [ -n "$mp3decode" ]; then
  for f in a b long; do "$mp3decode" "$dir/$f.mp3" > "$dir/$f.pcm"; done
fi
