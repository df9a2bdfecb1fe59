#!/usr/bin/env bash
# Boots the test guest made by make-root.sh under qemu's software emulation
# (TCG; KVM is not used) and runs the named scenarios inside. The guest's
# console (the driver's lines) goes to standard output as it comes, and to
# ROOT/run-NAME/console.log; the exit
# status is the driver's. The guest also has qemu's USB sound card, whose sound
# lands in ROOT/run-NAME/usb.wav; when the scenarios left a list of what it
# should hold (usb-expect), the driver checks the file on the host afterwards.
# Usage: boot.sh ROOT NAME [scenario|--demo...]
# SYSTEST_TIMEOUT (seconds, default 1500) bounds the whole run.
set -uo pipefail
root=$1 name=$2
shift 2
kver=$(cat "$root/kernel-version")
run=$root/run-$name
rm -rf "$run"
mkdir -p "$run"
echo "$*" > "$run/args"
start=$(date +%s)
timeout -k 10 "${SYSTEST_TIMEOUT:-1500}" qemu-system-x86_64 -accel tcg -smp 2 -m 1024 -nodefaults -no-reboot \
  -display none -monitor none -chardev stdio,id=console,signal=on -serial chardev:console \
  -kernel "/boot/vmlinuz-$kver" -initrd "$root/initramfs.gz" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init" \
  -virtfs "local,path=$root/fixtures,mount_tag=fixtures,security_model=none,readonly=on" \
  -virtfs "local,path=$run,mount_tag=out,security_model=none" \
  -device qemu-xhci -device usb-audio,audiodev=usb -audiodev "wav,id=usb,path=$run/usb.wav" \
  </dev/null | tee "$run/console.log"
rc=$?
took=$(($(date +%s) - start))
if [ ! -s "$run/status" ]; then
  echo "boot.sh: the guest ended without a result after ${took} s (qemu/timeout status $rc)"
  exit 1
fi
status=$(cat "$run/status")
echo "boot.sh: guest $name done in ${took} s, driver status $status"
if [ -s "$run/usb-expect" ]; then
  SYSTEST_WAV=$run/usb.wav SYSTEST_EXPECT=$run/usb-expect SYSTEST_FIXTURES=$root/fixtures \
    "$root/stage/bin/systest" host.usb-wav | tee -a "$run/console.log"
  [ "${PIPESTATUS[0]}" = 0 ] || status=1
fi
exit "$status"
