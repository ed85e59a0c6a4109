#!/usr/bin/env bash
# The Debian package, built by CPack from this build: named
# vorn-recorder-helper_<version>_<arch>.deb; its Depends computed from what the
# executable and both dlopened modules link, plus the speech model; no
# maintainer scripts. It is installed with dpkg into a clean root whose
# package database is a copy of this machine's (so its dependencies are
# checked against the libraries it then runs with, and nothing of the
# machine's own /usr or database is touched; parallel tests never see it).
# There the installed helper answers --version, perm, sources and records a
# short take on the test desktop; then it is purged, and nothing that
# dpkg -L listed is left behind.
#   deb_package.sh BUILD_DIR VERSION
set -uo pipefail
build=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../e2e/lib/common.sh"
die() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || die "cpack: $(tail -n 20 "$tmp/cpack.log")"
deb=$tmp/out/vorn-recorder-helper_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || die "no $deb: $(ls "$tmp/out")"
[ "$(dpkg-deb -f "$deb" Package)" = vorn-recorder-helper ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version: $(dpkg-deb -f "$deb" Version)"
# One library of the executable, of the media module, of the speech module;
# and the model that transcribe reads.
depends=$(dpkg-deb -f "$deb" Depends)
for wanted in 'libxcb1' 'libavformat[0-9]+ ' 'libpocketsphinx[0-9]+ ' 'pocketsphinx-en-us'; do
  grep -Eq "(^|, )$wanted" <<<"$depends" || fail "Depends lacks $wanted: $depends"
done
dpkg-deb -e "$deb" "$tmp/control"
scripts=$(ls "$tmp/control" | grep -Ev '^(control|md5sums)$')
[ -z "$scripts" ] || fail "maintainer scripts in the package: $scripts"

# The clean root: this machine's package database, without its file lists.
root=$tmp/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
cp /var/lib/dpkg/status "$admin/status"
: >"$admin/available"
dpkg-query --admindir="$admin" -W -f='${binary:Package}\n' | while read -r name; do : >"$admin/info/$name.list"; done
dpkg_root() { dpkg --root="$root" --log=/dev/null "$@"; }
dpkg_root -i "$deb" >"$tmp/dpkg.log" 2>&1 || die "dpkg -i: $(cat "$tmp/dpkg.log")"
listed=$(dpkg_root -L vorn-recorder-helper) || die "dpkg -L"
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for path in ./usr/bin/vorn-recorder-helper ./usr/share/man/man1/vorn-recorder-helper.1.gz \
  "./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/vorn-recorder-helper/vorn-media.so"; do
  grep -qx "$path" <<<"$contents" || fail "$path is not in the package: $contents"
done
helper=$root/usr/bin/vorn-recorder-helper

[ "$("$helper" --version)" = "vorn-recorder-helper $version" ] || fail "--version: $("$helper" --version 2>&1)"
source "$here/../../scripts/desktop.sh"
desktop_start || die "no desktop"
perm=$("$helper" perm) || fail "perm failed"
grep -q '"screen":true' <<<"$perm" || fail "perm: $perm"
sources=$("$helper" sources) || fail "sources failed"
grep -q '"displays":\[{' <<<"$sources" || fail "sources: $sources"
# A take with the microphone: screen.mp4 and camera.mp4 through the media module.
take short '{"outDir":"'"$tmp/short/take"'","target":{"kind":"display"},"fps":10,"micId":"default"}' \
  started sleep:1 send:stop
[ "$status" = 0 ] && grep -q '"type":"stopped"' "$out" || fail "record: status $status, $(cat "$out" "$err")"
for file in screen.mp4 camera.mp4 events.jsonl; do [ -f "$tmp/short/take/$file" ] || fail "no $file in the take"; done
"$helper" poster "$tmp/short/take/screen.mp4" 500 "$tmp/poster.png" >/dev/null || fail "poster of the take"
desktop_stop

dpkg_root --purge vorn-recorder-helper >"$tmp/dpkg.log" 2>&1 || die "dpkg --purge: $(cat "$tmp/dpkg.log")"
dpkg-query --admindir="$admin" -W vorn-recorder-helper >/dev/null 2>&1 && fail "still known to dpkg after purge"
while read -r path; do
  [ "$path" = /. ] && continue
  [ -e "$root$path" ] && fail "left behind: $path"
done <<<"$listed"
left=$(cd "$root" && find . -mindepth 1 -not -path './var/lib/dpkg*' -not -path ./var/lib -not -path ./var)
[ -z "$left" ] || fail "left in the root: $left"
[ -z "$(ls "$admin/info" | grep '^vorn-recorder-helper')" ] || fail "dpkg's info files of the package are left"

[ "$failures" = 0 ] || exit 1
echo "debian package ok: $(basename "$deb")"
