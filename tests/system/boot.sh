#!/usr/bin/env bash
# Boots the test guest made by make-root.sh under qemu's software emulation
# (TCG; KVM is not used) and runs the named scenarios inside. The guest's
# console (the driver's lines) goes to standard output as it comes, and to
# ROOT/run-NAME/console.log; the exit
# status is the driver's. The guest also has qemu's USB sound card, whose sound
# lands in ROOT/run-NAME/usb.wav; when the scenarios left a list of what it
# should hold (usb-expect), the driver checks the file on the host afterwards.
# A second one may be plugged in through qemu's monitor (usb2.wav, usb2-expect).
# The monitor: a scenario writes a command to /out/monitor-request; the loop
# below hands it to qemu and writes what the monitor said to /out/monitor-reply.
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
# The monitor on a pair of FIFOs (qemu's pipe chardev): plain bash talks to it,
# no socket client needed. Both ends are held open read-write, so neither side
# blocks on open and qemu never sees the other end closed.
mon=$(mktemp -d "${TMPDIR:-/tmp}/cardplay-monitor.XXXXXX")
mkfifo "$mon/m.in" "$mon/m.out"
forward_monitor() {
  exec 3<>"$mon/m.out" 4<>"$mon/m.in"
  local line reply
  while sleep 0.05; do
    [ -e "$run/monitor-request" ] || continue
    mv -f "$run/monitor-request" "$run/monitor-request.taken"
    while IFS= read -r -t 0.05 -u 3 line; do :; done # the banner and the last prompt
    cat "$run/monitor-request.taken" >&4
    # The command's echo, what it said, and the next prompt "(qemu) " (no newline
    # after it: a read that times out keeps what it got).
    reply=""
    for _ in $(seq 100); do
      if IFS= read -r -t 0.1 -u 3 line; then
        reply+="$line"$'\n'
      else
        reply+="$line"
        [[ "$reply" == *$'\n'*"(qemu) " ]] && break
      fi
    done
    printf '%s\n' "$reply" > "$run/monitor-reply.new"
    mv -f "$run/monitor-reply.new" "$run/monitor-reply"
  done
}
forward_monitor &
forwarder=$!
trap 'kill $forwarder 2>/dev/null; rm -rf "$mon"' EXIT
start=$(date +%s)
timeout -k 10 "${SYSTEST_TIMEOUT:-1500}" qemu-system-x86_64 -accel tcg -smp 2 -m 1024 -nodefaults -no-reboot \
  -display none -chardev "pipe,id=monitor,path=$mon/m" -mon chardev=monitor,mode=readline \
  -chardev stdio,id=console,signal=on -serial chardev:console \
  -kernel "/boot/vmlinuz-$kver" -initrd "$root/initramfs.gz" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init" \
  -virtfs "local,path=$root/fixtures,mount_tag=fixtures,security_model=none,readonly=on" \
  -virtfs "local,path=$run,mount_tag=out,security_model=none" \
  -device qemu-xhci -device usb-audio,audiodev=usb,id=usbsound -audiodev "wav,id=usb,path=$run/usb.wav" \
  -audiodev "wav,id=usb2,path=$run/usb2.wav" \
  </dev/null | tee "$run/console.log"
rc=$?
took=$(($(date +%s) - start))
if [ ! -s "$run/status" ]; then
  echo "boot.sh: the guest ended without a result after ${took} s (qemu/timeout status $rc)"
  exit 1
fi
status=$(cat "$run/status")
echo "boot.sh: guest $name done in ${took} s, driver status $status"
for usb in usb usb2; do
  [ -s "$run/$usb-expect" ] || continue
  echo "boot.sh: $usb.wav" | tee -a "$run/console.log"
  SYSTEST_WAV=$run/$usb.wav SYSTEST_EXPECT=$run/$usb-expect SYSTEST_FIXTURES=$root/fixtures \
    "$root/stage/bin/systest" host.usb-wav | tee -a "$run/console.log"
  [ "${PIPESTATUS[0]}" = 0 ] || status=1
done
exit "$status"
