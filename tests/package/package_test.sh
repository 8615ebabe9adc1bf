#!/usr/bin/env bash
# The Debian package, as a user gets it: the desktop entry and the AppStream
# data validate, lintian finds no error, the package unpacks into a scratch
# root, and the unpacked program answers --help/--version without a display,
# opens a folder given as argument (its entries read back through the
# accessibility bus), and writes its log to the user's state folder when its
# own folder is read-only. The accessibility reader runs on the system Python
# (/usr/bin/python3), which has the GObject bindings of python3-gi.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR. It starts its own Xvfb display,
# so that other whole-program tests never see its window.
set -u
BUILD=$1
SRC=$2
HERE=$(cd "$(dirname "$0")" && pwd)

OUT="$BUILD/package-test"
rm -rf "$OUT"
mkdir -p "$OUT"
WORK=$(mktemp -d)
chmod 755 "$WORK"
# A display and a sound server of this test's own (without a sound device the
# program greets with a modal box).
source "$SRC/scripts/services.sh"
PIDS=()
cleanup() { [ ${#PIDS[@]} -gt 0 ] && kill "${PIDS[@]}" 2>/dev/null; rm -rf "$WORK"; norvane_stop_services; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; import -window root "$OUT/failure.png" 2>/dev/null; exit 1; }
start_display 1536 1000 || fail "Xvfb did not start"
start_sound
ID=io.github.norvane.Norvane

# --- the package -----------------------------------------------------------
(cd "$OUT" && cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$OUT" >cpack.log 2>&1) \
  || fail "cpack: $(tail -n 20 "$OUT/cpack.log")"
DEB=$(ls "$OUT"/norvane_*.deb 2>/dev/null | head -n 1)
[ -n "$DEB" ] || fail "no package built"
echo "package: $DEB"
dpkg-deb -f "$DEB" Package Version Section Maintainer Depends
[ "$(dpkg-deb -f "$DEB" Version)" = 0.0.1 ] || fail "version"
[ "$(dpkg-deb -f "$DEB" Section)" = utils ] || fail "section"
dpkg-deb -f "$DEB" Maintainer | grep -q '<.*@.*>' || fail "maintainer"
# From dpkg-shlibdeps: the libraries the program links against.
for lib in libqt6widgets6 libpulse0 libfreeimage3 libc6; do
  dpkg-deb -f "$DEB" Depends | grep -q "$lib" || fail "Depends lacks $lib"
done
# Sound goes straight to the sound server: no media framework comes along.
! dpkg-deb -f "$DEB" Depends | grep -q "libqt6multimedia" || fail "Depends names Qt Multimedia"

# lintian: errors fail the test; warnings are printed.
lintian --fail-on error --tag-display-limit 0 "$DEB" >"$OUT/lintian.log" 2>&1
lintian_rc=$?
cat "$OUT/lintian.log"
[ "$lintian_rc" -eq 0 ] || fail "lintian reports errors"

# The program is built hardened (checked buffer calls, stack protection,
# relocations read-only and bound at start, position independent): none of
# lintian's hardening tags, pedantic ones included.
lintian --pedantic --tag-display-limit 0 "$DEB" >"$OUT/lintian-pedantic.log" 2>&1
if grep -E 'hardening-no-|hardening-' "$OUT/lintian-pedantic.log"; then
  fail "lintian finds the program unhardened"
fi

ROOT="$WORK/root"
dpkg -x "$DEB" "$ROOT" || fail "dpkg -x"
# The same from the binary itself, where devscripts' checker is installed.
# The control-flow marks are compiled in (endbr64), but the C library's start
# files of Debian 12 carry none, so the linker cannot mark the program as a
# whole: that one check is left out.
if command -v hardening-check >/dev/null; then
  hardening-check --nocfprotection "$ROOT/usr/bin/norvane" >"$OUT/hardening-check.log" 2>&1 \
    || fail "hardening-check: $(cat "$OUT/hardening-check.log")"
  cat "$OUT/hardening-check.log"
fi
for f in usr/bin/norvane usr/share/applications/$ID.desktop usr/share/metainfo/$ID.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/$ID.svg usr/share/man/man1/norvane.1.gz \
  usr/share/doc/norvane/copyright usr/share/doc/norvane/changelog.gz; do
  [ -f "$ROOT/$f" ] || fail "the package lacks /$f"
done
for size in 16 22 24 32 48 64 128 256; do
  png="$ROOT/usr/share/icons/hicolor/${size}x${size}/apps/$ID.png"
  [ "$(identify -format '%wx%h' "$png" 2>/dev/null)" = "${size}x${size}" ] || fail "icon $png is not ${size}x${size}"
done
desktop-file-validate "$ROOT/usr/share/applications/$ID.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$ROOT/usr/share/metainfo/$ID.metainfo.xml" || fail "appstreamcli validate"
man_err=$(MANWIDTH=80 man --warnings -l "$ROOT/usr/share/man/man1/norvane.1.gz" 2>&1 >"$OUT/man.txt")
[ -z "$man_err" ] || fail "man page: $man_err"
grep -q 'TExplorerPanel.log' "$OUT/man.txt" || fail "the man page does not name the log"

# --- command line without a display -----------------------------------------
BIN="$ROOT/usr/bin/norvane"
version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$BIN" --version); rc=$?
[ "$rc" -eq 0 ] && [ "$version" = "norvane 0.0.1" ] || fail "--version gave rc $rc: '$version'"
help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$BIN" --help); rc=$?
[ "$rc" -eq 0 ] || fail "--help gave rc $rc"
echo "$help" | head -n 1 | grep -q '^Usage: norvane \[options\] \[PATH\]' || fail "--help: $help"
echo "$help" | grep -q 'XDG_STATE_HOME' || fail "--help does not say where the log goes"
err=$(env -u DISPLAY "$BIN" --no-such-option 2>&1 >/dev/null); rc=$?
[ "$rc" -eq 2 ] || fail "an unknown option gave rc $rc"
echo "$err" | grep -q '^Usage: norvane' || fail "an unknown option: '$err'"

# --- the installed program on the display -------------------------------------
FIX="$WORK/fixture folder"
mkdir -p "$FIX/Sub folder"
printf 'the fixture text file\n' >"$FIX/alpha notes.txt"
{ printf 'Norvane\001\002\003'; head -c 3000 /dev/urandom; } >"$FIX/zeta.bin"
chmod -R a+rX "$WORK"
log_has_folder() { grep -aq -- "- aValue = [A-Z]:\\\\.*\\\\fixture folder\\\\"$'\r'"\$" "$1" 2>/dev/null; }

# A missing path: a message on stderr, and the program starts all the same.
QT_QPA_PLATFORM=offscreen "$BIN" "$WORK/missing" 2>"$OUT/missing.err" &
pid=$!
sleep 2
kill -0 "$pid" 2>/dev/null || fail "the program ended after a missing path"
kill "$pid"; wait "$pid" 2>/dev/null
grep -q "missing: No such file or directory" "$OUT/missing.err" || fail "missing path: $(cat "$OUT/missing.err")"

# A file:// URI of a file, as a desktop passes it: its folder is listed and the
# file previewed. Read back through the accessibility bus (AT-SPI).
uri="file://$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$FIX/alpha notes.txt")"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
dbus-run-session -- bash -c '
  "$1" "$2" >"$3/run1.out" 2>&1 &
  pid=$!
  /usr/bin/python3 "$4" 60 "alpha notes.txt" "zeta.bin" "Sub folder" "the fixture text file" >"$3/a11y.log" 2>&1
  rc=$?
  import -window root "$3/screenshot.png" 2>/dev/null
  kill $pid; wait $pid 2>/dev/null
  exit $rc' _ "$BIN" "$uri" "$OUT" "$HERE/a11y_find.py" 2>"$OUT/dbus.log" \
  || fail "the folder's entries and the file's text were not shown: $(cat "$OUT/a11y.log" "$OUT/run1.out")"
# A binary file: a screen reader hears the hex viewer's rows whole, offset,
# hex cells and text column, as they are shown.
uri="file://$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$FIX/zeta.bin")"
dbus-run-session -- bash -c '
  "$1" "$2" >"$3/run3.out" 2>&1 &
  pid=$!
  /usr/bin/python3 "$4" 60 "00000000:  4E 6F 72 76 61 6E 65 01  02 03" >"$3/a11y-hex.log" 2>&1
  rc=$?
  kill $pid; wait $pid 2>/dev/null
  exit $rc' _ "$BIN" "$uri" "$OUT" "$HERE/a11y_find.py" 2>"$OUT/dbus-hex.log" \
  || fail "the hex rows were not read out: $(cat "$OUT/a11y-hex.log" "$OUT/run3.out")"
# Its own folder is writable here: the log lies beside it.
log_has_folder "$ROOT/usr/bin/TExplorerPanel.log" || fail "no log beside the executable"
rm -f "$ROOT/usr/bin/TExplorerPanel.log"

# Its own folder read-only (as a user other than its owner, or a folder
# without write permission): the log goes to $XDG_STATE_HOME/norvane/.
STATE="$WORK/state"
mkdir -p "$STATE"
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$STATE"
  # The other user needs the sound server too, or a modal box holds up the start.
  chmod 755 "$NORVANE_WORK"
  chmod 666 "$NORVANE_WORK/pulse.sock"
  AS=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
else
  chmod a-w "$ROOT/usr/bin"
  AS=()
fi
env -u XDG_RUNTIME_DIR HOME="$WORK" XDG_STATE_HOME="$STATE" "${AS[@]}" "$BIN" "$FIX" >"$OUT/run2.out" 2>&1 &
pid=$!
PIDS+=("$pid")
for _ in $(seq 150); do log_has_folder "$STATE/norvane/TExplorerPanel.log" && break; sleep 0.1; done
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
log_has_folder "$STATE/norvane/TExplorerPanel.log" \
  || fail "no log in the state folder: $(ls -la "$STATE" "$STATE/norvane" 2>&1; cat "$OUT/run2.out")"
[ -e "$ROOT/usr/bin/TExplorerPanel.log" ] && fail "a log was written beside the read-only executable"
chmod u+w "$ROOT/usr/bin" 2>/dev/null
echo "PASS: package built and validated; the installed program opened the folder and logged to the state folder"
