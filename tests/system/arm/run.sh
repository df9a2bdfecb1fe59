#!/usr/bin/env bash
# A short run of a board program on a real ARM kernel, with the system tests'
# own driver and init (tests/system), for the architecture the board build is
# for (armhf or arm64, by its program's machine): Debian's kernel for it (armmp
# under qemu-system-arm, arm64 under qemu-system-aarch64; -M virt, software
# emulation), an initramfs with that architecture's busybox-static, the kernel's
# input, sound and 9p modules, the multiarch libraries, cardplay and the driver
# built for the board (tests/board), and the sound fixtures shared from the host.
# The fixtures' reference PCM comes from the x86-64 decoder, so the captured sound
# also shows that the board decodes sample for sample alike.
# Usage: run.sh BOARD-BUILD-DIR HOST-BUILD-DIR [SCENARIO...]
# (packages are fetched once into BOARD-BUILD-DIR/system-arm)
set -euo pipefail
build=$(cd "${1:?usage: run.sh BOARD-BUILD-DIR HOST-BUILD-DIR [SCENARIO...]}" && pwd)
host=$(cd "${2:?usage: run.sh BOARD-BUILD-DIR HOST-BUILD-DIR [SCENARIO...]}" && pwd)
shift 2
# By default: the kernel's records, the grab, a card that sounds, a volume card, and
# the lowest address-space limit at which a card sounds.
scenarios=(board.records board.grab cardplay.ten-digits cardplay.volume board.memory)
[ $# -eq 0 ] || scenarios=("$@")
here=$(cd "$(dirname "$0")" && pwd)
system=$(cd "$here/.." && pwd)
out=$build/system-arm
PATH=$PATH:/usr/sbin:/sbin
die() { echo "system-arm: $*" >&2; exit 1; }
source "$system/debian-root.sh"

[ -x "$build/cmd/cardplay" ] || die "no $build/cmd/cardplay: build the board tree first"
# What differs between the architectures: Debian's name, its kernel, the triplet
# of its libraries and tools, its loader, and the emulated machine.
case "$(readelf -h "$build/cmd/cardplay" | sed -n 's/^ *Machine: *//p')" in
  ARM)
    arch=armhf kernel=linux-image-armmp triplet=arm-linux-gnueabihf loader=ld-linux-armhf.so.3
    machine=(qemu-system-arm -M virt,highmem=off -cpu cortex-a15)
    ;;
  AArch64)
    arch=arm64 kernel=linux-image-arm64 triplet=aarch64-linux-gnu loader=ld-linux-aarch64.so.1
    machine=(qemu-system-aarch64 -M virt -cpu cortex-a53)
    ;;
  *) die "$build/cmd/cardplay is not an ARM program" ;;
esac
mkdir -p "$out/debs" "$out/x"

# Debian's packages for the guest, unpacked without installing them.
kpkg=$(apt-cache depends "$kernel:$arch" 2>/dev/null |
  sed -n 's/^ *Depends: \(linux-image-[^ :]*\).*/\1/p' | head -1)
[ -n "$kpkg" ] || die "no $kernel:$arch in the package lists (apt-get update; dpkg --add-architecture $arch)"
for p in "$kpkg" busybox-static; do
  if ! ls "$out/debs/${p}"_*_"$arch".deb >/dev/null 2>&1; then
    (cd "$out/debs" && apt-get download -q "$p:$arch" 2>&1 | grep -v '^W: Download is performed unsandboxed') ||
      die "apt-get download $p:$arch failed"
  fi
  [ -d "$out/x/$p" ] || dpkg -x "$out/debs/${p}"_*_"$arch".deb "$out/x/$p"
done
kroot=$out/x/$kpkg
kver=$(ls "$kroot/lib/modules")

systest=$build/tests/board/systest_arm
[ -x "$systest" ] || die "no $systest: build the board tree first"
mp3decode=$host/mp3/tools/mp3decode
[ -x "$mp3decode" ] || die "no $mp3decode: build the host tree first"

stage=$out/stage
rm -rf "$stage"
mkdir -p "$stage"/{bin,dev,proc,sys,tmp,etc,fixtures,out,usr/share,lib/modules/"$kver"}
cp "$out/x/busybox-static/bin/busybox" "$stage/bin/"
[ -e "$kroot/lib/modules/$kver/modules.dep" ] || depmod -b "$kroot" "$kver"
guest_modules "$kroot" "$kver" "$stage" evdev uinput snd-aloop 9p 9pnet_virtio virtio_pci

# The programs with the multiarch libraries they need, the loader included.
"$triplet-strip" -o "$stage/bin/cardplay" "$build/cmd/cardplay"
cp "$systest" "$stage/bin/systest"
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
copy_lib() {  # soname: copies it and, once, what it needs
  local lib=$1 path=
  for dir in "/lib/$triplet" "/usr/lib/$triplet"; do
    [ -e "$dir/$lib" ] && path=$dir/$lib && break
  done
  [ -n "$path" ] || die "no $arch library $lib (tools/deps.sh installs the board's)"
  [ -e "$stage$path" ] && return
  mkdir -p "$stage$(dirname "$path")"
  cp -L "$path" "$stage$path"
  for dep in $(needed "$path"); do copy_lib "$dep"; done
}
for p in "$stage/bin/cardplay" "$stage/bin/systest"; do
  for lib in $(needed "$p"); do copy_lib "$lib"; done
done
copy_lib "$loader"
ln -sf "$triplet/$loader" "$stage/lib/$loader"
cp -a /usr/share/alsa "$stage/usr/share/"
printf 'root:x:0:0:root:/:/bin/sh\nnobody:x:65534:65534:nobody:/:/bin/false\n' >"$stage/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' >"$stage/etc/group"
install -m 755 "$system/init" "$stage/init"
(cd "$stage" && find . | cpio -o -H newc --quiet) | gzip -1 >"$out/initramfs.gz"
bash "$system/make-fixtures.sh" "$out/fixtures" "$mp3decode"

run=$out/run
rm -rf "$run"
mkdir -p "$run"
echo "${scenarios[*]}" >"$run/args"
start=$(date +%s)
timeout -k 10 "${SYSTEM_ARM_TIMEOUT:-600}" "${machine[@]}" -smp 2 -m 1024 \
  -nodefaults -no-reboot -display none -monitor none -serial stdio \
  -kernel "$kroot/boot/vmlinuz-$kver" -initrd "$out/initramfs.gz" \
  -append "console=ttyAMA0 quiet loglevel=3 panic=-1 rdinit=/init" \
  -virtfs "local,path=$out/fixtures,mount_tag=fixtures,security_model=none,readonly=on" \
  -virtfs "local,path=$run,mount_tag=out,security_model=none" </dev/null |
  tr -d '\r' | tee "$run/console.log" || true
took=$(($(date +%s) - start))
[ -s "$run/status" ] || die "the guest ended without a result after ${took} s"
status=$(cat "$run/status")
echo "system-arm: $arch guest ($kver) done in ${took} s, driver status $status"
exit "$status"
