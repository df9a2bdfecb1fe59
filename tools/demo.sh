#!/usr/bin/env bash
# The demo: installs what it needs, builds, and runs cardplay in a small Linux
# guest (qemu, software emulation) that has a virtual card reader and a loopback
# sound card. The reader presents a short story of cards; cardplay's output is
# shown as it comes, and what the box played is saved as a WAV file and a
# spectrogram in a folder named at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/deps.sh" demo
source "$here/lib.sh"
echo "demo: building"
build "$top/build" -DCARDPLAY_SYSTEM_TESTS=ON >/dev/null
root=$top/build/tests/system/guest
echo "demo: making the guest"
bash "$top/tests/system/make-root.sh" "$root" "$top/build/cmd/cardplay" "$top/build/desk/cardplay-desk" \
  "$top/build/tests/system/systest"
echo "demo: booting the guest and playing the story (about half a minute)"
SYSTEST_TIMEOUT=300 bash "$top/tests/system/boot.sh" "$root" demo demo.story
out=$top/out/demo-$(date +%Y%m%d-%H%M%S)
mkdir -p "$out"
sox -V1 -t raw -e floating-point -b 32 -r 44100 -c 2 "$root/run-demo/demo.f32" -b 16 "$out/cardplay-demo.wav"
sox -V1 "$out/cardplay-demo.wav" -n spectrogram -t "What the box played" -o "$out/cardplay-demo.png"
echo "demo: what the box played is in $out: cardplay-demo.wav (listen) and cardplay-demo.png (spectrogram)"
