#!/usr/bin/env bash
# The real program under a real window manager (openbox) on a 1536x864
# desktop: the window's outer frame, title bar included, is what the program
# places. The frame starts at the desktop's top left, is 1024 wide and the
# desktop's height less 95 high, and its title bar is on screen: dragging it
# moves the window.
# Exit code 77 tells ctest to skip when the tools are missing.
set -u
BIN=$1
OUT_DIR=${2:-.}
HERE=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb openbox xdotool xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "$tool missing: skipped"; exit 77; }
done

source "$HERE/../../scripts/services.sh"
PID=
WORK=$(mktemp -d)
cleanup() {
  [ -n "$PID" ] && kill "$PID" 2>/dev/null
  rm -rf "$WORK"
  norvane_stop_services
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; import -window root "$OUT_DIR/e2e-frame-failure.png" 2>/dev/null; exit 1; }

start_display 1536 864 || fail "Xvfb did not start"
start_window_manager || fail "openbox did not start: $(cat "$NORVANE_WORK/openbox.log" 2>/dev/null)"

cp "$BIN" "$WORK/norvane"
(cd "$WORK" && exec ./norvane) &
PID=$!

# Generous bounds: they catch a program that never gets there, not a slow one.
# They are wall-clock time, since each round of the tools takes long on a busy
# machine.
TITLE='Norvane  0.0.1 - 2016-04-02'
WID=
deadline=$((SECONDS + 60))
while [ $SECONDS -lt $deadline ]; do
  WID=$(xdotool search --name "^${TITLE//./\\.}\$" 2>/dev/null | head -n 1)
  [ -n "$WID" ] && xprop -id "$WID" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '=' && break
  kill -0 "$PID" 2>/dev/null || fail "the program ended at start"
  sleep 0.1
done
[ -n "$WID" ] || fail "no window titled '$TITLE'"

# Frame = the client area grown by the frame extents the window manager reports.
measure() {
  local extents info cx cy cw ch
  extents=$(xprop -id "$WID" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ' ')
  IFS=, read -r EL ER ET EB <<<"$extents"
  info=$(xwininfo -id "$WID" 2>/dev/null)
  cx=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  cy=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  cw=$(sed -n 's/^ *Width: *//p' <<<"$info")
  ch=$(sed -n 's/^ *Height: *//p' <<<"$info")
  [ -n "$EL" ] && [ -n "$cx" ] || return 1
  FX=$((cx - EL)) FY=$((cy - ET)) FW=$((cw + EL + ER)) FH=$((ch + ET + EB))
}

WANTED="0 0 1024 769"
GOT=
deadline=$((SECONDS + 20))
while [ $SECONDS -lt $deadline ]; do
  measure && GOT="$FX $FY $FW $FH" && [ "$GOT" = "$WANTED" ] && break
  sleep 0.1
done
echo "frame (left top width height): $GOT, extents (left right top bottom): $EL $ER $ET $EB"
[ "$GOT" = "$WANTED" ] || fail "frame is '$GOT', wanted '$WANTED'"
[ "$ET" -gt 0 ] || fail "the window has no title bar"
import -window root "$OUT_DIR/e2e-frame-screenshot.png" 2>/dev/null

# The title bar can be grabbed: a drag on it moves the window.
xdotool mousemove $((FX + FW / 2)) $((FY + ET / 2))
xdotool mousedown 1
for step in 1 2 3 4 5; do xdotool mousemove $((FX + FW / 2 + step * 20)) $((FY + ET / 2 + step * 10)); sleep 0.05; done
xdotool mouseup 1
MOVED=
deadline=$((SECONDS + 20))
while [ $SECONDS -lt $deadline ]; do
  measure && [ "$FX" -eq 100 ] && [ "$FY" -eq 50 ] && MOVED=1 && break
  sleep 0.1
done
[ -n "$MOVED" ] || fail "dragging the title bar did not move the window: frame at $FX,$FY"

kill "$PID" 2>/dev/null
wait "$PID" 2>/dev/null
PID=
echo "PASS: frame at 0,0 sized 1024x769 with its title bar on screen, moved by its title bar"
