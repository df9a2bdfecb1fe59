#!/usr/bin/env bash
# Installs the Debian packages that building, testing or the demo need, and only
# those that are missing. Usage: tools/deps.sh [build|test|demo]...
set -euo pipefail

build=(cmake g++ make ninja-build pkg-config binutils libgtest-dev
  libasound2-dev clang-format)
# Fixtures and reference decoders for the decoder's comparison tests and its benchmark.
fixtures=(lame mpg123 sox libsox-fmt-mp3 madplay time valgrind alsa-utils ffmpeg)
# Sanitizer and fuzzing builds.
sanitizers=(clang libclang-rt-14-dev llvm)
# The real-kernel system tests.
system=(qemu-system-x86 linux-image-amd64 busybox-static cpio kmod)
# The board package's guest: a Debian root made with mmdebstrap on an ext4 image,
# and the host's systemd-analyze to rate the unit.
service=(mmdebstrap e2fsprogs systemd)
# The board builds (armhf and arm64 cross compilers, emulators, qemu-system-arm's
# qemu-system-aarch64 among them, and the boards' libraries). The boards' kernels
# and busybox are fetched by tests/system/arm/run.sh from the package lists.
board=(g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user qemu-system-arm dpkg-dev
  libasound2-dev:armhf libc6:armhf libstdc++6:armhf libasound2:armhf systemd
  g++-aarch64-linux-gnu binutils-aarch64-linux-gnu
  libasound2-dev:arm64 libc6:arm64 libstdc++6:arm64 libasound2:arm64)

want=()
for what in "${@:-build}"; do
  case "$what" in
    build) want+=("${build[@]}") ;;
    demo) want+=("${build[@]}" "${fixtures[@]}" "${system[@]}") ;;
    test) want+=("${build[@]}" "${fixtures[@]}" "${sanitizers[@]}" "${system[@]}" "${service[@]}" "${board[@]}") ;;
    *) echo "deps.sh: unknown group $what" >&2; exit 2 ;;
  esac
done

# Installed for this machine's architecture (or for all); a name with ":armhf"
# (or ":arm64") asks for that architecture.
native=$(dpkg --print-architecture)
installed() {
  local name=${1%%:*} arch=${1#*:}
  [ "$arch" = "$1" ] && arch=$native
  dpkg-query -W -f='${Architecture} ${Status}\n' "$name" 2>/dev/null |
    grep -qE "^($arch|all) install ok installed$"
}
missing=()
for p in "${want[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
# The foreign architectures asked for, added once each; apt-get update then
# fetches their package lists (the boards' kernels among them).
for p in "${missing[@]}"; do
  arch=${p#*:}
  if [ "$arch" != "$p" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    $sudo dpkg --add-architecture "$arch"
  fi
done
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
