#!/usr/bin/env bash
# Builds the test guest: an initramfs with busybox, the kernel modules for
# input, sound (the loopback, and qemu's USB sound card) and the host shares, the programs under test with their shared
# libraries, ALSA's configuration and the test driver; and the sound fixtures.
# Usage: make-root.sh OUT CARDPLAY CARDPLAY-DESK SYSTEST [MP3DECODE]
set -euo pipefail
out=$1 cardplay=$2 desk=$3 systest=$4 mp3decode=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
PATH=$PATH:/usr/sbin:/sbin
source "$here/debian-root.sh"

# The newest kernel that has its modules installed.
kver=
for k in /boot/vmlinuz-*; do
  v=${k#/boot/vmlinuz-}
  [ -d "/lib/modules/$v/kernel" ] && kver=$v
done
[ -n "$kver" ] || { echo "make-root: no kernel with modules in /boot (linux-image-amd64)" >&2; exit 1; }
[ -r "/boot/vmlinuz-$kver" ] || { echo "make-root: /boot/vmlinuz-$kver is not readable" >&2; exit 1; }

stage=$out/stage
rm -rf "$stage"
mkdir -p "$stage"/{bin,dev,proc,sys,tmp,etc,fixtures,out,lib/modules/"$kver"}
cp /bin/busybox "$stage/bin/busybox"
if ldd /bin/busybox >/dev/null 2>&1; then echo "make-root: /bin/busybox is not busybox-static" >&2; exit 1; fi

guest_modules / "$kver" "$stage" evdev uinput snd-aloop snd-dummy 9p 9pnet_virtio virtio_pci xhci-pci snd-usb-audio

# The programs and their shared libraries, the dynamic loader included.
for p in "$cardplay" "$desk" "$systest"; do
  cp "$p" "$stage/bin/"
  ldd "$p" | grep -o '/[^ ]*' | while read -r lib; do
    mkdir -p "$stage$(dirname "$lib")"
    cp -L "$lib" "$stage$lib"
  done
done
mkdir -p "$stage/usr/share"
cp -a /usr/share/alsa "$stage/usr/share/"
printf 'root:x:0:0:root:/:/bin/sh\nnobody:x:65534:65534:nobody:/:/bin/false\n' > "$stage/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' > "$stage/etc/group"
install -m 755 "$here/init" "$stage/init"

(cd "$stage" && find . | cpio -o -H newc --quiet) | gzip -1 > "$out/initramfs.gz.new"
mv "$out/initramfs.gz.new" "$out/initramfs.gz"
echo "$kver" > "$out/kernel-version"
bash "$here/make-fixtures.sh" "$out/fixtures" "$mp3decode"
echo "make-root: guest for kernel $kver, $(du -h "$out/initramfs.gz" | cut -f1) initramfs"
