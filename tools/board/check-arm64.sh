#!/usr/bin/env bash
# Proves that an arm64 board build is what the 64-bit boards run: every linked
# program is a dynamically linked AArch64 program needing no library beyond the
# board's shared C/C++ runtimes and libasound, and the board program and decoder
# hold no fused multiply-add, which would round differently from the other builds.
# Usage: check-arm64.sh BUILD-DIR
set -euo pipefail
build=${1:?usage: check-arm64.sh BUILD-DIR}
failed=0
fail() { echo "check-arm64: $*" >&2; failed=1; }

# Not ours: Debian's files that the ARM kernel run unpacks, and CPack's staging copy.
theirs=(-not -path '*/system-arm/*' -not -path '*/_CPack_Packages/*')
programs=$(find "$build" -type f -perm -u+x -not -path '*/CMakeFiles/*' "${theirs[@]}" -exec sh -c \
  'head -c 4 "$1" | grep -q ELF' _ {} \; -print)
[ -n "$programs" ] || fail "no programs under $build"
allowed='libasound.so.2 libstdc++.so.6 libm.so.6 libgcc_s.so.1 libc.so.6'
for p in $programs; do
  readelf -h "$p" | grep -q 'Machine: *AArch64' || fail "$p: not an AArch64 program"
  readelf -l "$p" | grep -q 'Requesting program interpreter: /lib/ld-linux-aarch64.so.1' ||
    fail "$p: not a dynamically linked arm64 program"
  for lib in $(readelf -d "$p" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    [[ " $allowed " == *" $lib "* ]] || fail "$p: needs $lib"
  done
done
echo "check-arm64: programs checked: $(echo $programs | sed "s|$build/||g")"
for p in "$build/cmd/cardplay" "$build/mp3/tools/mp3decode"; do
  [ -x "$p" ] || { fail "no $p"; continue; }
  fused=$(aarch64-linux-gnu-objdump -d --no-show-raw-insn "$p" |
    grep -E $'^ +[0-9a-f]+:\t(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls)\\b' | head -5 || true)
  [ -z "$fused" ] || fail "$p: fused multiply-add:"$'\n'"$fused"
done
exit $failed
