# Shared by the guests whose root is a minimal Debian 12 under its own systemd
# (service/run.sh, server/run.sh): the host's kernel, the root made by mmdebstrap
# and cached, the kernel modules of the reader and the loopback, the module
# set-up that every guest shares, and the test unit that runs the driver. Sourced
# by those scripts (and by make-root.sh and arm/run.sh for the modules), which
# define fail MESSAGE.

# Sets kver: the last kernel in /boot that has its modules and initrd.
debian_kernel() {
  kver=
  local k v
  for k in /boot/vmlinuz-*; do
    v=${k#/boot/vmlinuz-}
    [ -d "/lib/modules/$v/kernel" ] && [ -r "/boot/initrd.img-$v" ] && kver=$v
  done
  [ -n "$kver" ] || fail "no kernel with its modules and initrd in /boot (linux-image-amd64)"
  command -v mmdebstrap >/dev/null || fail "no mmdebstrap (bash tools/deps.sh test)"
}

# debian_root OUT PACKAGES NAME: OUT/root.tar, a minbase bookworm root with the
# comma-separated PACKAGES from the machine's apt sources, made again only when
# the list changes. NAME prefixes its line.
debian_root() {
  local out=$1 packages=$2 name=$3 t
  local key="bookworm minbase $packages"
  mkdir -p "$out"
  if [ ! -s "$out/root.tar" ] || [ "$(cat "$out/root.key" 2>/dev/null)" != "$key" ]; then
    t=$(date +%s)
    rm -f "$out/root.tar" "$out/root.key"
    mmdebstrap --quiet --format=tar --variant=minbase --include="$packages" bookworm "$out/root.tar.new"
    mv "$out/root.tar.new" "$out/root.tar"
    echo "$key" > "$out/root.key"
    echo "$name: Debian root made in $(($(date +%s) - t)) s"
  fi
}

# guest_modules KROOT KVER DEST MODULE...: the modules of kernel KVER (found under
# KROOT/lib/modules; KROOT / for the host's) with all they need, copied under
# DEST/lib/modules with an index of their own for the guest's modprobe. The one
# module set-up of every guest: the initramfs guests (make-root.sh, arm/run.sh)
# and the Debian roots below.
guest_modules() {
  local kroot=${1%/} kver=$2 dest=$3 ko rel
  shift 3
  modprobe -d "${kroot:-/}" -S "$kver" --show-depends -a "$@" |
    awk '$1 == "insmod" { print $2 }' | sort -u | while read -r ko; do
    rel=${ko#"$kroot"}
    mkdir -p "$dest$(dirname "$rel")"
    cp "$ko" "$dest$rel"
  done
  mkdir -p "$dest/lib/modules/$kver"
  cp "${kroot:-}/lib/modules/$kver"/modules.{order,builtin,builtin.modinfo} "$dest/lib/modules/$kver/"
  depmod -b "$dest" "$kver"
}

# debian_modules ROOT: evdev, uinput and snd-aloop with what they need, from the
# host's kernel kver, loaded at every boot of ROOT (as a board loads its sound
# card's driver).
debian_modules() {
  local r=$1
  guest_modules / "$kver" "$r/usr" evdev uinput snd-aloop
  mkdir -p "$r/etc/modules-load.d" "$r/etc/systemd/system/multi-user.target.wants"
  printf 'evdev\nuinput\nsnd-aloop\n' > "$r/etc/modules-load.d/cardplay-test.conf"
}

# debian_test_unit ROOT UNIT SERVICE COMMANDS: the guest's test unit,
# cardplay-test.service, started at boot; UNIT and SERVICE are its own lines of
# those sections (ordering, type, time-out). It runs COMMANDS (sh, the driver's
# run), prints their status to the console and powers the guest off. No login
# prompt on the console.
debian_test_unit() {
  local r=$1 unit=$2 service=$3 commands=$4
  cat > "$r/etc/systemd/system/cardplay-test.service" <<UNIT
[Unit]
Description=cardplay system test
$unit

[Service]
$service
ExecStart=/usr/local/bin/cardplay-test
StandardOutput=journal+console
StandardError=journal+console

[Install]
WantedBy=multi-user.target
UNIT
  printf '#!/bin/sh\n%s\necho "cardplay-test: status $?"\nsystemctl poweroff --no-block\n' "$commands" \
    > "$r/usr/local/bin/cardplay-test"
  chmod 755 "$r/usr/local/bin/cardplay-test"
  mkdir -p "$r/etc/systemd/system/multi-user.target.wants"
  ln -sf /etc/systemd/system/cardplay-test.service "$r/etc/systemd/system/multi-user.target.wants/"
  ln -sf /dev/null "$r/etc/systemd/system/serial-getty@ttyS0.service"
  echo cardplay > "$r/etc/hostname"
}
