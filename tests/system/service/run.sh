#!/usr/bin/env bash
# The board package under a real systemd. Builds a minimal Debian 12 root with
# mmdebstrap from the machine's apt sources (cached in OUT, made again when the
# package list changes), adds the amd64 build of the board package in four
# versions, one whose upgrade fails and a package that holds its program's path,
# the test driver, the sound fixtures and the kernel modules for the reader and
# the loopback, and boots it twice under
# qemu (TCG) with Debian's kernel and initrd: the first boot installs, kills,
# upgrades, removes and purges the package (systest service.), the second boots
# with it installed and the reader present (systest boot.). The guest's console
# goes to standard output and OUT/run/boot-*.log.
# Usage: run.sh OUT BUILD-DIR SYSTEST FIXTURES
set -euo pipefail
out=$1 build=$2 systest=$3 fixtures=$4
here=$(cd "$(dirname "$0")" && pwd)
PATH=$PATH:/usr/sbin:/sbin
started=$(date +%s)
fail() { echo "service: $*" >&2; exit 1; }

source "$(dirname "$0")/../debian-root.sh"
debian_kernel

# The box's unit as systemd rates it on this machine, before any boot.
echo "service: offline: $(systemd-analyze security --offline=true "$here/../../../packaging/board/cardplay.service" |
  grep -o 'Overall exposure level.*')"

packages=systemd,systemd-sysv,udev,dbus,kmod,libasound2,init-system-helpers,alsa-utils
debian_root "$out" "$packages" service

run=$out/run
rm -rf "$run"
mkdir -p "$run/root" "$run/debs"
r=$run/root
tar -xf "$out/root.tar" -C "$r"

# The package in four versions, as the board build makes it, one before them
# all as the release before this behaved, and a sixth whose preinst fails.
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] || fail "no CPACK_PACKAGE_VERSION in $build/CPackConfig.cmake"
mkdir -p "$r/debs"
for n in 1 2 3 4; do
  rm -f "$run/debs"/*.deb
  cpack --config "$build/CPackConfig.cmake" -G DEB -D CPACK_COMPONENTS_ALL=board \
    -D CPACK_PACKAGE_VERSION="$version+$n" -B "$run/debs" >/dev/null
  mv "$run/debs"/cardplay_*.deb "$r/debs/$n.deb"
done
# The release before, whose service started again every 5 s after a start-up
# failure: the first version's unit without the waiting, and without what
# starts a waiting box.
dpkg-deb -R "$r/debs/1.deb" "$run/before"
sed -i "s/^Version: .*/Version: $version+0/" "$run/before/DEBIAN/control"
rm "$run/before/usr/lib/systemd/system/cardplay.path" "$run/before/usr/lib/systemd/system/cardplay-input@.target" \
  "$run/before/usr/lib/udev/rules.d/60-cardplay.rules"
sed -i -e '/^RestartPreventExitStatus=/d' -e '/^Wants=cardplay.path/d' -e '/^StartLimitBurst=/d' \
  -e 's/^StartLimitIntervalSec=.*/StartLimitIntervalSec=0/' -e 's/^WantedBy=.*/WantedBy=multi-user.target/' \
  "$run/before/usr/lib/systemd/system/cardplay.service"
(cd "$run/before" && find usr -type f -exec md5sum {} + > DEBIAN/md5sums)
dpkg-deb --root-owner-group -b "$run/before" "$r/debs/0.deb" >/dev/null
dpkg-deb -R "$r/debs/4.deb" "$run/broken"
sed -i "s/^Version: .*/Version: $version+5/" "$run/broken/DEBIAN/control"
printf '#!/bin/sh\necho "preinst: this upgrade fails" >&2\nexit 1\n' > "$run/broken/DEBIAN/preinst"
chmod 755 "$run/broken/DEBIAN/preinst"
dpkg-deb --root-owner-group -b "$run/broken" "$r/debs/broken.deb" >/dev/null
# Another package that holds /usr/bin/cardplay, over which an install fails as it
# unpacks (after preinst).
mkdir -p "$run/other/DEBIAN" "$run/other/usr/bin"
printf 'Package: cardplay-other\nVersion: 1\nArchitecture: all\nMaintainer: cardplay tests <cardplay@localhost>\nDescription: holds /usr/bin/cardplay\n' \
  > "$run/other/DEBIAN/control"
printf '#!/bin/sh\n' > "$run/other/usr/bin/cardplay"
chmod 755 "$run/other/usr/bin/cardplay"
dpkg-deb --root-owner-group -b "$run/other" "$r/debs/other.deb" >/dev/null

# The driver and the fixtures it compares the capture with.
install -m 755 "$systest" "$r/usr/local/bin/systest"
mkdir -p "$r/fixtures"
for f in a b; do cp "$fixtures/$f.mp3" "$fixtures/$f.pcm" "$r/fixtures/"; done

# The modules for the reader and the loopback, loaded at every boot, as a board
# loads its sound card's driver.
debian_modules "$r"

# The test unit: ordered before the box, so that at boot its reader is there
# first; it tells systemd it is up (READY=1) from the driver.
debian_test_unit "$r" \
  "After=systemd-modules-load.service systemd-udevd.service
Before=cardplay.service" \
  "Type=notify
NotifyAccess=all
TimeoutStartSec=300" \
  'case " $(cat /proc/cmdline) " in
  *" cardplay.test=boot "*) what=boot. ;;
  *) what=service. ;;
esac
/usr/local/bin/systest $what'
# A throw-away image: dpkg need not wait for every write to reach it.
echo force-unsafe-io > "$r/etc/dpkg/dpkg.cfg.d/unsafe-io"

truncate -s 1G "$run/root.img"
mkfs.ext4 -q -F -d "$r" "$run/root.img"
rm -rf "$r" "$run/broken" "$run/other" "$run/before"
echo "service: guest image ready after $(($(date +%s) - started)) s"

status=0
boot() {  # NAME: one boot with cardplay.test=NAME
  local t log=$run/boot-$1.log
  t=$(date +%s)
  timeout -k 10 600 qemu-system-x86_64 -accel tcg -smp 2 -m 1024 -nodefaults -no-reboot \
    -display none -monitor none -chardev stdio,id=console,signal=on -serial chardev:console \
    -kernel "/boot/vmlinuz-$kver" -initrd "/boot/initrd.img-$kver" \
    -append "console=ttyS0 root=/dev/vda rw quiet loglevel=3 panic=-1 systemd.show_status=0 cardplay.test=$1" \
    -drive "file=$run/root.img,if=virtio,format=raw,cache=unsafe" </dev/null | tee "$log"
  local got
  got=$(grep -ao 'cardplay-test: status [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  echo "service: boot $1 done in $(($(date +%s) - t)) s, driver status ${got:-none}"
  [ "$got" = 0 ] || status=1
}
boot install
[ $status = 0 ] && boot boot
echo "service: took $(($(date +%s) - started)) s"
exit $status
