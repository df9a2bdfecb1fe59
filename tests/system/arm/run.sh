#!/usr/bin/env bash
# A short run of the board program on a real ARM kernel: Debian's armmp kernel
# under qemu-system-arm (-M virt, software emulation), an initramfs with
# busybox-static:armhf, the kernel's own input and sound modules, the multiarch
# armhf libraries, the program and the checks of armsys.cpp.
# Usage: run.sh BOARD-BUILD-DIR      (packages are fetched once into BUILD/system-arm)
set -euo pipefail
build=$(cd "${1:?usage: run.sh BOARD-BUILD-DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
out=$build/system-arm
PATH=$PATH:/usr/sbin:/sbin
die() { echo "system-arm: $*" >&2; exit 1; }
mkdir -p "$out/debs" "$out/x"

# Debian's packages for the guest, unpacked without installing them.
kpkg=$(apt-cache depends linux-image-armmp:armhf 2>/dev/null |
  sed -n 's/^ *Depends: \(linux-image-[^ :]*\).*/\1/p' | head -1)
[ -n "$kpkg" ] || die "no linux-image-armmp:armhf in the package lists (apt-get update; dpkg --add-architecture armhf)"
for p in "$kpkg" busybox-static; do
  if ! ls "$out/debs/${p}"_*_armhf.deb >/dev/null 2>&1; then
    (cd "$out/debs" && apt-get download -q "$p:armhf" 2>&1 | grep -v '^W: Download is performed unsandboxed') ||
      die "apt-get download $p:armhf failed"
  fi
  [ -d "$out/x/$p" ] || dpkg -x "$out/debs/${p}"_*_armhf.deb "$out/x/$p"
done
kroot=$out/x/$kpkg
kver=$(ls "$kroot/lib/modules")

# The checks, built in the board tree like the board program (tests/board).
armsys=$build/tests/board/armsys
[ -x "$armsys" ] || die "no $armsys: build the board tree first"

# A 12-second 440 Hz tone at half of full scale, 44.1 kHz stereo.
if [ ! -s "$out/tone.mp3" ]; then
  command -v sox >/dev/null && command -v lame >/dev/null || die "sox and lame make the tone (tools/deps.sh test)"
  sox -q -n -r 44100 -c 2 -b 16 "$out/tone.wav" synth 12 sine 440 vol 0.5
  lame --quiet -b 128 "$out/tone.wav" "$out/tone.mp3"
fi

stage=$out/stage
rm -rf "$stage"
mkdir -p "$stage"/{bin,dev,proc,sys,tmp,etc,work,usr/share,lib/modules/"$kver"}
cp "$out/x/busybox-static/bin/busybox" "$stage/bin/"
[ -e "$kroot/lib/modules/$kver/modules.dep" ] || depmod -b "$kroot" "$kver"
modprobe -d "$kroot" -S "$kver" --show-depends -a evdev uinput snd-aloop |
  awk '$1 == "insmod" { print $2 }' | sort -u | while read -r ko; do
  rel=${ko#"$kroot"}
  mkdir -p "$stage$(dirname "$rel")"
  cp "$ko" "$stage$rel"
done
cp "$kroot/lib/modules/$kver"/modules.{order,builtin,builtin.modinfo} "$stage/lib/modules/$kver/"
depmod -b "$stage" "$kver"

# The programs with the multiarch armhf libraries they need, the loader included.
arm-linux-gnueabihf-strip -o "$stage/bin/cardplay" "$build/cmd/cardplay"
cp "$armsys" "$stage/bin/"
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
copy_lib() {  # soname: copies it and, once, what it needs
  local lib=$1 path
  for dir in /lib/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf; do
    [ -e "$dir/$lib" ] && path=$dir/$lib && break
  done
  [ -n "${path:-}" ] || die "no armhf library $lib (tools/deps.sh installs the board's)"
  [ -e "$stage$path" ] && return
  mkdir -p "$stage$(dirname "$path")"
  cp -L "$path" "$stage$path"
  for dep in $(needed "$path"); do copy_lib "$dep"; done
}
for p in "$stage/bin/cardplay" "$stage/bin/armsys"; do
  for lib in $(needed "$p"); do copy_lib "$lib"; done
done
copy_lib ld-linux-armhf.so.3
ln -sf arm-linux-gnueabihf/ld-linux-armhf.so.3 "$stage/lib/ld-linux-armhf.so.3"
cp -a /usr/share/alsa "$stage/usr/share/"
cp "$here/asound.conf" "$stage/etc/asound.conf"
cp "$out/tone.mp3" "$stage/work/"
install -m 755 "$here/init" "$stage/init"
(cd "$stage" && find . | cpio -o -H newc --quiet) | gzip -1 >"$out/initramfs.gz"

start=$(date +%s)
timeout -k 10 "${SYSTEM_ARM_TIMEOUT:-300}" qemu-system-arm -M virt,highmem=off -cpu cortex-a15 -smp 2 -m 512 \
  -nodefaults -no-reboot -display none -monitor none -serial stdio \
  -kernel "$kroot/boot/vmlinuz-$kver" -initrd "$out/initramfs.gz" \
  -append "console=ttyAMA0 quiet loglevel=3 panic=-1 rdinit=/init" </dev/null |
  tr -d '\r' | tee "$out/console.log" || true
took=$(($(date +%s) - start))
status=$(sed -n 's/^armsys-status \([0-9]*\)$/\1/p' "$out/console.log")
passes=$(grep -c '^armsys: PASS' "$out/console.log" || true)
echo "system-arm: guest ($kver) done in ${took} s: $passes checks passed, status ${status:-none}"
[ "$status" = 0 ] && [ "$passes" -ge 6 ]
