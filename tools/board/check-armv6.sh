#!/usr/bin/env bash
# Proves that a board build holds only ARMv6 hard-float code: every object file of
# ours and every linked program is ARMv6KZ, ARM state (Thumb-1 at most), VFPv2 with
# arguments in VFP registers, without ARMv7 instructions, and the programs need no
# library beyond the board's shared C/C++ runtimes and libasound.
# Usage: check-armv6.sh BUILD-DIR
set -euo pipefail
build=${1:?usage: check-armv6.sh BUILD-DIR}
failed=0
fail() { echo "check-armv6: $*" >&2; failed=1; }

# The attributes of one ELF file (an object or a linked program).
attributes() {
  local f=$1 a
  a=$(readelf -A "$f")
  grep -Eq '^ *Tag_CPU_arch: v6(KZ)?$' <<<"$a" || fail "$f: not ARMv6: $(grep -E 'Tag_CPU_arch:' <<<"$a")"
  ! grep -q 'Tag_THUMB_ISA_use: Thumb-2' <<<"$a" || fail "$f: Thumb-2"
  grep -Eq '^ *Tag_FP_arch: VFPv2$' <<<"$a" || fail "$f: not VFPv2: $(grep -E 'Tag_FP_arch:' <<<"$a")"
  grep -Eq '^ *Tag_ABI_VFP_args: VFP registers$' <<<"$a" || fail "$f: float arguments not in VFP registers"
  ! grep -q 'Tag_Advanced_SIMD_arch' <<<"$a" || fail "$f: NEON"
  # 64-bit (or any) atomics that the compiler left to a library call: libatomic,
  # which the board's runtime lacks, or the __sync helpers.
  local calls
  calls=$(arm-linux-gnueabihf-nm -u "$f" 2>/dev/null | grep -E ' (__atomic_|__sync_)' || true)
  [ -z "$calls" ] || fail "$f: atomic operations as library calls: $(echo $calls)"
}

# Objects of ours: everything compiled in the tree, GoogleTest's included (built with
# the same flags), but not CMake's compiler probes. Not ours: Debian's ARMv7 files
# that the ARM kernel run unpacks, and CPack's staging copy.
theirs=(-not -path '*/system-arm/*' -not -path '*/_CPack_Packages/*')
objects=$(find "$build" -name '*.o' -not -path '*/CMakeFiles/[0-9]*' -not -path '*/CMakeScratch/*' "${theirs[@]}")
count=0
for o in $objects; do attributes "$o"; count=$((count + 1)); done
[ "$count" -gt 0 ] || fail "no object files under $build"
echo "check-armv6: $count object files checked"

# Linked programs: the board program and the test programs.
programs=$(find "$build" -type f -perm -u+x -not -path '*/CMakeFiles/*' "${theirs[@]}" -exec sh -c \
  'head -c 4 "$1" | grep -q ELF' _ {} \; -print)
allowed='libasound.so.2 libstdc++.so.6 libm.so.6 libgcc_s.so.1 libc.so.6'
for p in $programs; do
  attributes "$p"
  readelf -l "$p" | grep -q 'Requesting program interpreter: /lib/ld-linux-armhf.so.3' ||
    fail "$p: not a dynamically linked armhf program"
  for lib in $(readelf -d "$p" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    [[ " $allowed " == *" $lib "* ]] || fail "$p: needs $lib"
  done
  # Thumb code of any kind would carry $t mapping symbols; ARMv7-only instructions
  # show in the disassembly of the ARM code.
  ! readelf -s "$p" | grep -q ' \$t' || fail "$p: holds Thumb code"
  v7=$(arm-linux-gnueabihf-objdump -d --no-show-raw-insn "$p" |
    grep -E $'^ +[0-9a-f]+:\t(movw|movt|dmb|dsb|isb|sdiv|udiv|bfi|bfc|ubfx|sbfx|rbit|mls|ldrex[bhd]?\\.w|[a-z]+\\.w)\\b' |
    head -5 || true)
  [ -z "$v7" ] || fail "$p: ARMv7 instructions:"$'\n'"$v7"
done
echo "check-armv6: programs checked: $(echo $programs | sed "s|$build/||g")"
cardplay=$build/cmd/cardplay
[ -x "$cardplay" ] || fail "no $cardplay"
if [ -x "$cardplay" ]; then
  echo "check-armv6: cardplay needs $(readelf -d "$cardplay" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')"
fi
exit $failed
