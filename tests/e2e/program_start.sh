#!/usr/bin/env bash
# The real program on a real X display: it starts with the exact title, writes
# its event log next to the executable, and closes from its File menu.
# Exit code 77 tells ctest to skip when there is no display.
set -u
BIN=$1
OUT_DIR=${2:-.}
[ -n "${DISPLAY:-}" ] || { echo "No display: skipped"; exit 77; }
command -v xdotool >/dev/null || { echo "xdotool missing: skipped"; exit 77; }

WORK=$(mktemp -d)
PID=
cleanup() { [ -n "$PID" ] && kill "$PID" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; import -window root "$OUT_DIR/e2e-failure.png" 2>/dev/null; exit 1; }

# A copy of the program, so that its log lands in a folder of this test.
cp "$BIN" "$WORK/norvane"
echo "stale" >"$WORK/TExplorerPanel.log"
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
  [ -n "$WID" ] && break
  kill -0 "$PID" 2>/dev/null || fail "the program ended at start"
  sleep 0.1
done
[ -n "$WID" ] || fail "no window titled '$TITLE'"
[ "$(xdotool getwindowname "$WID")" = "$TITLE" ] || fail "title is '$(xdotool getwindowname "$WID")'"

# The log is created anew: the stale line is gone, the explorer's lines are there.
deadline=$((SECONDS + 30))
while [ $SECONDS -lt $deadline ]; do
  grep -q 'TFileListView.SetRootDirectory' "$WORK/TExplorerPanel.log" 2>/dev/null && break
  sleep 0.1
done
[ -f "$WORK/TExplorerPanel.log" ] || fail "no TExplorerPanel.log next to the executable"
grep -q stale "$WORK/TExplorerPanel.log" && fail "the old log was not replaced"
grep -q -- '- aValue = C:\\' "$WORK/TExplorerPanel.log" || fail "the first drive was not listed: $(cat "$WORK/TExplorerPanel.log")"

sleep 1
import -window root "$OUT_DIR/e2e-screenshot.png" 2>/dev/null

# File menu -> Close. There is no window manager: the window sits where the program put it.
eval "$(xdotool getwindowgeometry --shell "$WID")"
xdotool mousemove $((X + 17)) $((Y + 8)) click 1
# The menu is a window of its own; Up from no item goes to the last, Close.
deadline=$((SECONDS + 20))
while [ $SECONDS -lt $deadline ]; do
  [ "$(xdotool search --onlyvisible --pid "$PID" 2>/dev/null | wc -l)" -gt 1 ] && break
  sleep 0.1
done
xdotool key Up Return
deadline=$((SECONDS + 20))
while [ $SECONDS -lt $deadline ]; do
  kill -0 "$PID" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$PID" 2>/dev/null && fail "the window did not close from File > Close"
wait "$PID"; rc=$?
PID=
[ "$rc" -eq 0 ] || fail "exit code $rc"
echo "PASS: started, listed C:\\, closed from the File menu"
