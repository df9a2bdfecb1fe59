# Sourced by the fixture makers and the benchmarks: the test signals, made with
# sox and encoded with lame, the same everywhere (sox -R makes every noise the
# same in every run, so a case that damages a fixture damages the same audio).
#
# signal KIND NAME SECONDS RATE CHANNELS writes NAME.wav (16-bit) in the current
# folder, of these kinds ($signal_kinds):
#   music   plucked notes of 0.3 s (transients, so short blocks) over pink noise
#   chords  dense chords of five tones, a new one each half second, over pink noise
#   speech  a voice-like pulse through three formants, in syllables and pauses
#   rock    a power chord and drums, overdriven and clipped at full scale
#   plucks  a plucked note every two seconds, silence between
#   sine    a 440 Hz sine
#   noise   white noise
# encode ENCODING WAV MP3 encodes with lame in one of $signal_encodings:
#   128 320 (CBR kbps), v0 v2 v5 (VBR), lsf64 (MPEG-2 at 22.05 kHz, 64 kbps),
#   mono64 (mono, 64 kbps); encoding_rate ENCODING prints its sample rate.
signal_kinds="music chords speech rock plucks sine noise"
signal_encodings="128 320 v0 v2 v5 lsf64 mono64"

# Whole repeats of a unit of UNIT seconds that fill SECONDS, less the first.
_signal_repeats() { awk -v s="$1" -v u="$2" 'BEGIN { n = int(s / u + 0.5); print (n > 1 ? n - 1 : 0) }'; }

signal() {
  local kind=$1 name=$2 secs=$3 rate=$4 ch=$5
  local mk=(sox -R -q -V1 -r "$rate" -n -b 16)
  local sx=(sox -R -q -V1)
  local t=$name.part
  case $kind in
    music)
      # The notes made at sox's default 48 kHz and resampled, as the fixtures always were.
      "${sx[@]}" -n -r "$rate" -c "$ch" -b 16 "$t-notes.wav" synth 0.3 pluck C3 pluck G4 \
        repeat "$(_signal_repeats "$secs" 0.3)" gain -4
      "${mk[@]}" -c "$ch" "$t-noise.wav" synth "$secs" pinknoise gain -16
      "${sx[@]}" -m "$t-notes.wav" "$t-noise.wav" "$name.wav"
      ;;
    chords)
      local c=0
      for chord in "A2 E3 A3 C4 E4" "F2 C3 F3 A3 C4" "C3 G3 C4 E4 G4" "G2 D3 G3 B3 D4"; do
        # shellcheck disable=SC2086
        "${mk[@]}" -c 1 "$t-c$c.wav" synth 0.5 sawtooth ${chord// / square mix } fade q 0.01 0.5 0.05 gain 0
        c=$((c + 1))
      done
      "${sx[@]}" "$t-c0.wav" "$t-c1.wav" "$t-c2.wav" "$t-c3.wav" -c "$ch" "$t-chords.wav" \
        repeat "$(_signal_repeats "$secs" 2)"
      "${mk[@]}" -c "$ch" "$t-noise.wav" synth "$secs" pinknoise gain -20
      "${sx[@]}" -m "$t-chords.wav" "$t-noise.wav" "$name.wav" trim 0 "$secs"
      ;;
    speech)
      "${mk[@]}" -c 1 "$t-voice.wav" synth 1.6 sawtooth 110:170 tremolo 3.5 90 fade h 0.1 1.6 0.2 \
        pad 0 0.4 repeat "$(_signal_repeats "$secs" 2)"
      "${sx[@]}" "$t-voice.wav" "$t-f1.wav" bandpass 700 300h
      "${sx[@]}" "$t-voice.wav" "$t-f2.wav" bandpass 1200 400h gain -4
      "${sx[@]}" "$t-voice.wav" "$t-f3.wav" bandpass 2600 500h gain -10
      "${sx[@]}" -m "$t-f1.wav" "$t-f2.wav" "$t-f3.wav" -c "$ch" "$name.wav" norm -3 trim 0 "$secs"
      ;;
    rock)
      "${mk[@]}" -c 1 "$t-kick.wav" synth 0.25 sine 90:40 fade q 0.002 0.25 0.2
      "${mk[@]}" -c 1 "$t-snare.wav" synth 0.25 whitenoise fade q 0.001 0.25 0.22 gain -3
      "${mk[@]}" -c 1 "$t-rest.wav" trim 0 0.25
      "${sx[@]}" "$t-kick.wav" "$t-rest.wav" "$t-snare.wav" "$t-rest.wav" "$t-kick.wav" "$t-kick.wav" \
        "$t-snare.wav" "$t-rest.wav" "$t-drums.wav" repeat "$(_signal_repeats "$secs" 2)"
      "${mk[@]}" -c 1 "$t-e.wav" synth 1 sawtooth E2 sawtooth mix B2 sawtooth mix E3
      "${mk[@]}" -c 1 "$t-a.wav" synth 1 sawtooth A2 sawtooth mix E3 sawtooth mix A3
      "${sx[@]}" "$t-e.wav" "$t-a.wav" "$t-guitar.wav" overdrive 30 gain -6 repeat "$(_signal_repeats "$secs" 2)"
      "${sx[@]}" -m "$t-guitar.wav" "$t-drums.wav" -c "$ch" "$name.wav" gain 9 trim 0 "$secs"
      ;;
    plucks)
      "${mk[@]}" -c "$ch" "$name.wav" synth 0.3 pluck C4 pluck G4 gain -3 pad 0 1.7 \
        repeat "$(_signal_repeats "$secs" 2)" trim 0 "$secs"
      ;;
    sine) "${mk[@]}" -c "$ch" "$name.wav" synth "$secs" sine 440 gain -3 ;;
    noise) "${mk[@]}" -c "$ch" "$name.wav" synth "$secs" whitenoise gain -6 ;;
    *)
      echo "signal: no kind $kind (one of $signal_kinds)" >&2
      return 1
      ;;
  esac
  rm -f "$t"-*.wav
}

encode() {
  local enc=$1 wav=$2 mp3=$3
  local opts
  case $enc in
    128 | 320) opts=(-b "$enc") ;;
    v0 | v2 | v5) opts=(-V "${enc#v}") ;;
    lsf64) opts=(--resample 22.05 -b 64) ;;
    mono64) opts=(-m m -b 64) ;;
    *)
      echo "encode: no encoding $enc (one of $signal_encodings)" >&2
      return 1
      ;;
  esac
  lame --quiet -t "${opts[@]}" "$wav" "$mp3"
}

encoding_rate() { [ "$1" = lsf64 ] && echo 22050 || echo 44100; }
