#!/usr/bin/env bash
# The real program where the system refuses user namespaces: it runs in a
# user namespace of its own that may make no more (as in a container that
# forbids them), previews a picture given on its command line through the
# helper, and its event log says once that the helper runs under its system
# call filter alone. Exit code 77 (skipped) when this system lets us make no
# user namespace to begin with.
set -u
BIN=$1
WORK=$(mktemp -d)
PID=
cleanup() { [ -n "$PID" ] && kill "$PID" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
unshare -U -r true 2>/dev/null || { echo "no user namespaces here: skipped"; exit 77; }

# A copy of the program, so that its log lands in a folder of this test.
cp "$BIN" "$WORK/norvane"
convert -size 64x48 xc:red "$WORK/red.png" || fail "cannot write the picture"
QT_QPA_PLATFORM=offscreen unshare -U -r sh -c \
  'echo 0 >/proc/sys/user/max_user_namespaces && exec "$1" "$2"' _ "$WORK/norvane" "$WORK/red.png" \
  >"$WORK/run.out" 2>&1 &
PID=$!
LOG="$WORK/TExplorerPanel.log"
LINE='Picture decoder runs under its system call filter only'
# Generous: it catches a program that never gets there, not a slow one.
deadline=$((SECONDS + 60))
while [ $SECONDS -lt $deadline ]; do
  grep -q "$LINE" "$LOG" 2>/dev/null && break
  kill -0 "$PID" 2>/dev/null || fail "the program ended: $(cat "$WORK/run.out")"
  sleep 0.2
done
sleep 1
kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; PID=
count=$(grep -c "$LINE" "$LOG" 2>/dev/null)
[ "$count" = 1 ] || fail "$count lines about the filter in the log: $(cat "$LOG" 2>/dev/null)"
grep "$LINE" "$LOG"
echo "PASS: one line in the event log about the filter alone"
