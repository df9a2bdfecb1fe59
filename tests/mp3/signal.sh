# Sourced by the fixture makers. signal NAME RATE CHANNELS writes NAME.wav:
# music-like test signals, plucked notes (transients, so short blocks) over pink
# noise, 3 seconds; sox -R makes the noise the same in every run, so a case that
# damages a fixture damages the same audio everywhere.
signal() {
  sox -R -q -n -r "$2" -c "$3" -b 16 "notes-$1.wav" synth 0.3 pluck C3 pluck G4 repeat 9 gain -4
  sox -R -q -r "$2" -n -c "$3" -b 16 "noise-$1.wav" synth 3 pinknoise gain -16
  sox -R -q -m "notes-$1.wav" "noise-$1.wav" "$1.wav"
}
