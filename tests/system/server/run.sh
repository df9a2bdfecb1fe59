#!/usr/bin/env bash
# The desk program under a sound server. Builds a minimal Debian 12 root with
# mmdebstrap from the machine's apt sources with PipeWire, pipewire-alsa and
# WirePlumber (cached in OUT, made again when the package list changes), adds
# the desk program, the test driver, the fixtures and the kernel modules for the
# reader and the loopback, and boots it once under qemu (TCG) with Debian's
# kernel and initrd to run systest server. (the server killed, or hung and then
# killed, and started again under the desk program). The console goes to standard output and OUT/run/boot.log.
# Usage: run.sh OUT DESK SYSTEST FIXTURES
set -euo pipefail
out=$1 desk=$2 systest=$3 fixtures=$4
PATH=$PATH:/usr/sbin:/sbin
started=$(date +%s)
fail() { echo "server: $*" >&2; exit 1; }

source "$(dirname "$0")/../debian-root.sh"
debian_kernel

# With ALSA's plugins (jack, pulse and more), as a desktop has them.
packages=systemd,systemd-sysv,udev,dbus,kmod,libasound2,libstdc++6,pipewire,pipewire-alsa,wireplumber,libasound2-plugins
debian_root "$out" "$packages" server

run=$out/run
rm -rf "$run"
mkdir -p "$run/root"
r=$run/root
tar -xf "$out/root.tar" -C "$r"
install -m 755 "$desk" "$r/usr/bin/cardplay-desk"
install -m 755 "$systest" "$r/usr/local/bin/systest"
mkdir -p "$r/fixtures"
cp "$fixtures/mb10.mp3" "$r/fixtures/"

debian_modules "$r"

# The server's sink is the loopback's first playback device, made by the server
# itself (a desktop's session manager would make one per card), held open at the
# rate and format that the capture fixed; WirePlumber links streams to it.
mkdir -p "$r/etc/pipewire/pipewire.conf.d"
cat > "$r/etc/pipewire/pipewire.conf.d/loopback.conf" <<'CONF'
context.properties = {
  default.clock.rate = 44100
}
context.objects = [
  { factory = adapter
    args = {
      factory.name = api.alsa.pcm.sink
      node.name = "loopback-sink"
      node.description = "Loopback"
      media.class = "Audio/Sink"
      api.alsa.path = "hw:Loopback,0,0"
      audio.rate = 44100
      audio.format = "F32LE"
      audio.channels = 2
      audio.position = "FL,FR"
      node.pause-on-idle = false
      session.suspend-timeout-seconds = 0
    }
  }
]
CONF

debian_test_unit "$r" \
  "After=systemd-modules-load.service systemd-udevd.service systemd-udev-settle.service" \
  "Type=oneshot
TimeoutStartSec=600" \
  'udevadm settle
/usr/local/bin/systest server.'

truncate -s 1G "$run/root.img"
mkfs.ext4 -q -F -d "$r" "$run/root.img"
rm -rf "$r"
echo "server: guest image ready after $(($(date +%s) - started)) s"

log=$run/boot.log
timeout -k 10 900 qemu-system-x86_64 -accel tcg -smp 2 -m 1024 -nodefaults -no-reboot \
  -display none -monitor none -chardev stdio,id=console,signal=on -serial chardev:console \
  -kernel "/boot/vmlinuz-$kver" -initrd "/boot/initrd.img-$kver" \
  -append "console=ttyS0 root=/dev/vda rw quiet loglevel=3 panic=-1 systemd.show_status=0" \
  -drive "file=$run/root.img,if=virtio,format=raw,cache=unsafe" </dev/null | tee "$log"
got=$(grep -ao 'cardplay-test: status [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
echo "server: took $(($(date +%s) - started)) s, driver status ${got:-none}"
[ "$got" = 0 ]
