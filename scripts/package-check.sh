#!/usr/bin/env bash
# Checks what a user gets from a Release build: what `cmake --install` puts in place (the
# desktop entry, the AppStream description, icons, manual pages, stripped programs), the
# Debian package made by `cpack -G DEB` (lintian, which also reads the manual pages), and
# the installed program itself, unpacked into a temporary root and started once under Xvfb.
# Usage: scripts/package-check.sh BUILD_DIR   (a Release build of the shell, as run.sh makes)
set -euo pipefail
build=$(cd "${1:?usage: package-check.sh BUILD_DIR}" && pwd)
work=$(mktemp -d /tmp/sweepwell-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "package check: $*" >&2; exit 1; }
id=dev.sweepwell.app

echo "-- installed files"
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
stage=$work/stage/usr
for file in bin/sweepwell bin/sweepwell-invoke share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
  share/icons/hicolor/scalable/apps/$id.svg share/icons/hicolor/symbolic/apps/$id-symbolic.svg \
  share/man/man1/sweepwell.1.gz share/man/man1/sweepwell-invoke.1.gz; do
  [ -s "$stage/$file" ] || fail "missing $file"
done
for size in 16 22 24 32 48 64 128 256 512; do
  png=$stage/share/icons/hicolor/${size}x${size}/apps/$id.png
  file -b "$png" | grep -q "PNG image data, $size x $size," || fail "$png is not a $size x $size PNG"
done
for program in sweepwell sweepwell-invoke; do
  file -b "$stage/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
done
desktop-file-validate "$stage/share/applications/$id.desktop"
appstreamcli validate --no-net "$stage/share/metainfo/$id.metainfo.xml"

echo "-- package"
(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
deb=$(echo "$work"/deb/*.deb)
[ -f "$deb" ] || fail "cpack made no package"
dpkg-deb --field "$deb" Package Version Depends
lintian --fail-on error --tag-display-limit 0 "$deb"

echo "-- the installed program"
dpkg -x "$deb" "$work/root"
program=$work/root/usr/bin/sweepwell
[ "$("$program" --version)" = "sweepwell 1.0.0" ] || fail "--version of the installed program"
# Once with a window: it must appear (with the application identifier as its class) and
# close on Ctrl+Q. A bus and a settings folder of its own, so no other copy is met.
mkdir -p "$work/data" "$work/root-folder"
XDG_DATA_HOME="$work/data" timeout --kill-after=10 120 dbus-run-session -- \
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    "$1" "$2" & app=$!
    for _ in $(seq 300); do
      window=$(xdotool search --onlyvisible --classname "^dev\.sweepwell\.app$" 2>/dev/null | head -n 1)
      [ -n "$window" ] && break
      kill -0 $app 2>/dev/null || { echo "the program ended before its window showed" >&2; exit 3; }
      sleep 0.2
    done
    [ -n "$window" ] || { echo "no window within 60 s" >&2; kill $app; exit 4; }
    sleep 1
    xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q
    for _ in $(seq 100); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
    kill -0 $app 2>/dev/null && { echo "Ctrl+Q did not close the window" >&2; kill $app; exit 5; }
    wait $app' _ "$program" "$work/root-folder" || fail "starting the installed program"
grep -q "root-folder" "$work/data/$id/config.json" || fail "the folder argument was not remembered"
echo "package check passed: $(basename "$deb")"
