#!/usr/bin/env bash
# Builds the Debian packages, lists them, unpacks each into a throw-away root
# and checks that the files land where the service expects them and that the
# service unit is well formed. Each further board build's package (armhf beside
# arm64) must hold the same files and scripts but for its program.
# Usage: test-packages.sh BOARD-BUILD-DIR DESK-BUILD-DIR [BOARD-BUILD-DIR...]
set -euo pipefail
board=${1:?usage: test-packages.sh BOARD-BUILD-DIR DESK-BUILD-DIR [BOARD-BUILD-DIR...]}
desk=${2:?usage: test-packages.sh BOARD-BUILD-DIR DESK-BUILD-DIR [BOARD-BUILD-DIR...]}
others=("${@:3}")
failed=0
fail() { echo "test-packages: $*" >&2; failed=1; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

package() {  # build-dir -> path of the .deb it made
  local dir=$1
  rm -f "$dir"/*.deb
  (cd "$dir" && cpack -G DEB >/dev/null)
  ls "$dir"/*.deb
}
field() { dpkg-deb -f "$1" "$2"; }
# The Debian architecture of a board program, by its ELF machine.
debarch() {
  case "$(readelf -h "$1" | sed -n 's/^ *Machine: *//p')" in
    ARM) echo armhf ;;
    AArch64) echo arm64 ;;
    *) echo "not a board's ($(readelf -h "$1" | sed -n 's/^ *Machine: *//p'))" ;;
  esac
}

# --- cardplay for the board
deb=$(package "$board")
echo "== $(basename "$deb")"
dpkg-deb -c "$deb" | awk '{print $1, $6}'
[ "$(field "$deb" Package)" = cardplay ] || fail "$deb: not the package cardplay"
[[ "$(field "$deb" Architecture)" =~ ^(armhf|arm64)$ ]] || fail "$deb: not for armhf or arm64"
for dep in libasound2 libstdc++6; do
  [[ ", $(field "$deb" Depends)" == *", $dep"* ]] || fail "$deb: does not depend on $dep"
done
# The maintainer scripts that the systemd guest runs in the amd64 build's package.
for script in preinst postinst prerm postrm; do
  dpkg-deb -I "$deb" "$script" >/dev/null 2>&1 || fail "$deb: no $script"
done
dpkg -x "$deb" "$root/board"
r=$root/board
unit=$r/usr/lib/systemd/system/cardplay.service
[ -f "$unit" ] || fail "no $unit"
prog=$r/usr/bin/cardplay
[ -x "$prog" ] || fail "no program $prog"
[ "$(debarch "$prog")" = "$(field "$deb" Architecture)" ] ||
  fail "$prog: $(debarch "$prog") program in a package for $(field "$deb" Architecture)"
! readelf -S "$prog" | grep -q '\.debug_' || fail "$prog: not stripped"
echo "test-packages: cardplay stripped: $(stat -c %s "$prog") bytes"
cat >"$root/catalogue.cmake" <<'CMAKE'
file(READ "${FILE}" text)
string(JSON name GET "${text}" devicename)
string(JSON n LENGTH "${text}" playlist)
string(JSON c LENGTH "${text}" controlcards)
CMAKE
cmake -DFILE="$r/usr/share/cardplay/playlist.json" -P "$root/catalogue.cmake" ||
  fail "the example catalogue lacks devicename, playlist or controlcards"
# The unit's keys: one value each, as systemd reads them.
key() { sed -n "s/^$1=//p" "$unit"; }
[ "$(key ExecStart)" = /usr/bin/cardplay ] || fail "ExecStart is not /usr/bin/cardplay"
[ -x "$r$(key ExecStart)" ] || fail "ExecStart $(key ExecStart) is not in the package"
wd=$(key WorkingDirectory)
[ -d "$r$wd" ] && [ -d "$r$wd/music" ] || fail "WorkingDirectory $wd (and its music folder) not in the package"
grep -q "cp /usr/share/cardplay/playlist.json $wd/playlist.json" "$(dirname "$0")/board/postinst" ||
  fail "postinst does not put the example catalogue into $wd"
[ "$(key DynamicUser)" = yes ] || [ -n "$(key User)" ] || fail "the service runs as root"
user=$(key User)
if [ -n "$user" ]; then
  grep -q "^u $user " "$r/usr/lib/sysusers.d/cardplay.conf" 2>/dev/null ||
    fail "the service's user $user is not made by usr/lib/sysusers.d/cardplay.conf"
  grep -qF 'systemd-sysusers ${DPKG_ROOT:+--root="$DPKG_ROOT"} cardplay.conf' "$(dirname "$0")/board/postinst" ||
    fail "postinst does not make the service's user (in dpkg's root)"
  # Made in a root that has Debian's groups: its primary group is the unit's
  # Group=, and no group of its own is made.
  mkdir -p "$root/users/etc"
  printf 'root:x:0:0:root:/root:/bin/sh\n' >"$root/users/etc/passwd"
  printf 'root:x:0:\naudio:x:29:\ninput:x:101:\n' >"$root/users/etc/group"
  systemd-sysusers --root="$root/users" "$r/usr/lib/sysusers.d/cardplay.conf" >/dev/null 2>&1 ||
    fail "systemd-sysusers fails on the package's cardplay.conf"
  made=$(awk -F: -v u="$user" '$1 == u { print $4 }' "$root/users/etc/passwd")
  [ "$made" = 29 ] || fail "the user $user is made with primary group ${made:-none}, not audio ($(key Group))"
  [ "$(wc -l <"$root/users/etc/group")" = 3 ] ||
    fail "cardplay.conf makes a group: $(tail -n +4 "$root/users/etc/group")"
fi
# ALSA's dmix shares a card with the board's other programs through System V IPC
# objects of the audio group (and can use a socket in /tmp): the service keeps
# the system's of both, leaves its objects in place when it stops, and makes
# them the audio group's even where its user namespace maps its own group alone.
for k in DynamicUser PrivateTmp PrivateIPC RemoveIPC; do
  [ "$(key $k)" != yes ] || fail "$k=yes keeps dmix from sharing the sound card with other programs"
done
[ "$(key PrivateUsers)" != yes ] || [ "$(key Group)" = audio ] ||
  fail "PrivateUsers=yes with a group other than audio: the mix the box starts is not the audio group's"
groups=" $(key SupplementaryGroups) "
[[ $groups == *" input "* && $groups == *" audio "* ]] || fail "SupplementaryGroups lacks input or audio"
[ "$(key Restart)" = on-failure ] || fail "Restart is not on-failure"
[[ "$(key RestartSec)" =~ ^[0-9]+s?$ ]] || fail "no RestartSec pause"
[ "$(key StandardError)" = journal ] && [ "$(key StandardOutput)" = journal ] || fail "output does not go to the journal"
[[ " $(key WantedBy) " == *" multi-user.target "* ]] || fail "not started at boot"
# Waiting quietly: a start-up failure is not retried on a timer, and what mends
# it starts the box: a saved catalogue (cardplay.path) and a device plugged in
# (the udev rule's target, which wants the box once it is enabled).
[ "$(key RestartPreventExitStatus)" = 2 ] || fail "a start-up failure (status 2) is restarted on a timer"
[ "$(key Wants)" = cardplay.path ] || fail "the service does not pull in cardplay.path"
path=$r/usr/lib/systemd/system/cardplay.path
[ "$(sed -n 's/^PathChanged=//p' "$path" 2>/dev/null)" = "$wd/playlist.json" ] ||
  fail "cardplay.path does not watch $wd/playlist.json"
rules=$r/usr/lib/udev/rules.d/60-cardplay.rules
wake=$(grep -o 'ENV{SYSTEMD_WANTS}+="[^"]*"' "$rules" 2>/dev/null | cut -d'"' -f2)
wake=${wake/@%k./@.}  # an instance per device: the template
[ -n "$wake" ] && [ -f "$r/usr/lib/systemd/system/$wake" ] ||
  fail "60-cardplay.rules starts no unit of the package (${wake:-none})"
grep -q 'SUBSYSTEM=="input".*TAG+="systemd"' "$rules" 2>/dev/null || fail "60-cardplay.rules does not tag input devices"
[[ " $(key WantedBy) " == *" $wake "* ]] || fail "an enabled service is not wanted by $wake"
# The version counts the commits, so that every later build is an upgrade.
version=$(field "$deb" Version)
src=$(cd "$(dirname "$0")/.." && pwd)
if commits=$(git -C "$src" rev-list --count HEAD 2>/dev/null) &&
  [ "$(git -C "$src" rev-parse --is-shallow-repository)" = false ]; then
  [[ $version == *"+$commits" ]] || fail "version $version does not end in the commit count +$commits"
  base=${version%+*}
  dpkg --compare-versions "$version" gt "$base+$((commits - 1))" &&
    dpkg --compare-versions "$version" gt "$base" || fail "version $version is not above the one before"
fi
echo "test-packages: cardplay $version"
if command -v systemd-analyze >/dev/null && [ -d /usr/lib/systemd/system ]; then
  # The unit read by systemd against the unpacked root, with this machine's own
  # units beside it for the targets it refers to: unknown keys, bad values and a
  # missing ExecStart program show here.
  cp -a "$r" "$root/verify"
  cp -rn /usr/lib/systemd/system/. "$root/verify/usr/lib/systemd/system/"
  if out=$(systemd-analyze verify --root="$root/verify" --man=no --generators=no cardplay.service cardplay.path \
    "${wake/@./@event0.}" 2>&1) && ! grep -q . <<<"$out"; then
    echo "test-packages: systemd-analyze verify: cardplay.service, cardplay.path and $wake are well formed"
  else
    fail "systemd-analyze verify: $out"
  fi
  # The box reads files from anywhere with a decoder of its own: its unit keeps
  # systemd's exposure rating at 2.0 or less (the threshold counts tenths).
  if out=$(systemd-analyze security --offline=true --threshold=20 "$unit" 2>&1); then
    echo "test-packages: $(grep -o 'Overall exposure level.*' <<<"$out")"
  else
    fail "systemd-analyze security: $(grep -v '^✓' <<<"$out")"
  fi
fi

# --- cardplay-desk for this machine
deb=$(package "$desk")
echo "== $(basename "$deb")"
dpkg-deb -c "$deb" | awk '{print $1, $6}'
[ "$(field "$deb" Package)" = cardplay-desk ] || fail "$deb: not the package cardplay-desk"
[ "$(field "$deb" Architecture)" = amd64 ] || fail "$deb: not for amd64"
dpkg -x "$deb" "$root/desk"
[ -x "$root/desk/usr/bin/cardplay-desk" ] || fail "no /usr/bin/cardplay-desk"
readelf -h "$root/desk/usr/bin/cardplay-desk" | grep -q 'X86-64' || fail "cardplay-desk: not x86-64"
files=$(cd "$root/desk" && find . -type f | sort)
[ "$files" = ./usr/bin/cardplay-desk ] || fail "cardplay-desk holds more than its program: $files"

# --- cardplay for the other boards: the first one's package but for the program
first=$(ls "$board"/*.deb)
dpkg-deb -e "$first" "$root/control"
listing() { (cd "$1" && find . -not -path ./usr/bin/cardplay -printf '%y %m %p\n' | sort); }
for other in "${others[@]}"; do
  deb=$(package "$other")
  arch=$(field "$deb" Architecture)
  echo "== $(basename "$deb") beside $(basename "$first")"
  o=$root/other-$arch
  dpkg -x "$deb" "$o"
  dpkg-deb -e "$deb" "$o.control"
  [ "$(debarch "$o/usr/bin/cardplay")" = "$arch" ] ||
    fail "$deb: $(debarch "$o/usr/bin/cardplay") program in a package for $arch"
  [ "$arch" != "$(field "$first" Architecture)" ] || fail "$deb: for $arch as $(basename "$first") is"
  ! readelf -S "$o/usr/bin/cardplay" | grep -q '\.debug_' || fail "$o/usr/bin/cardplay: not stripped"
  echo "test-packages: cardplay for $arch stripped: $(stat -c %s "$o/usr/bin/cardplay") bytes"
  for f in Package Version Depends Section Description; do
    [ "$(field "$deb" $f)" = "$(field "$first" $f)" ] || fail "$deb: $f differs: $(field "$deb" $f)"
  done
  diff <(listing "$r") <(listing "$o") >/dev/null || fail "$deb: other files than $(basename "$first"):
$(diff <(listing "$r") <(listing "$o") | grep '^[<>]')"
  for f in $(cd "$r" && find . -type f -not -path ./usr/bin/cardplay); do
    cmp -s "$r/$f" "$o/$f" || fail "$deb: $f differs from $(basename "$first")'s"
  done
  for f in $(ls "$root/control"); do
    [ "$f" = control ] || [ "$f" = md5sums ] || cmp -s "$root/control/$f" "$o.control/$f" ||
      fail "$deb: its $f differs from $(basename "$first")'s"
  done
done
exit $failed
