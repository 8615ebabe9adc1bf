# Sourced by the run and test scripts: starts, for this shell, the services a
# whole-program run or the tests need on a headless machine, and stops them on
# exit. Private sockets and -displayfd, so that other processes are not touched.
#   start_display   Xvfb (only when DISPLAY is not set, or when forced)
#   start_window_manager  openbox on that display, so windows get frames and title bars
#   start_printer   cupsd with a default printer "PDF" writing to $NORVANE_PDF_DIR
#   start_sound     a PulseAudio server with a null sink

NORVANE_PIDS=()
NORVANE_WORK=$(mktemp -d /tmp/norvane-services.XXXXXX)
norvane_stop_services() {
  [ ${#NORVANE_PIDS[@]} -gt 0 ] && kill "${NORVANE_PIDS[@]}" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$NORVANE_WORK"
}
trap norvane_stop_services EXIT

start_display() {
  local width=${1:-1536} height=${2:-1000} attempt pid deadline
  # Bounded by wall-clock time: on a busy machine an Xvfb takes seconds to
  # come up. One that ends before it does is started again. -noreset: by
  # default the server resets when its last client leaves, and a client that
  # connects during the reset (the next test's program, the window manager
  # right after the readiness probe) is refused.
  for attempt in 1 2 3; do
    : >"$NORVANE_WORK/display"
    Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp -noreset 3>"$NORVANE_WORK/display" \
      >"$NORVANE_WORK/xvfb.log" 2>&1 &
    pid=$!
    NORVANE_PIDS+=($pid)
    deadline=$((SECONDS + 60))
    while [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; do
      if [ -s "$NORVANE_WORK/display" ] && xdpyinfo -display ":$(cat "$NORVANE_WORK/display")" >/dev/null 2>&1; then
        export DISPLAY=":$(cat "$NORVANE_WORK/display")"
        return 0
      fi
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    echo "Xvfb did not start (attempt $attempt): $(tail -n 5 "$NORVANE_WORK/xvfb.log")" >&2
  done
  return 1
}

start_window_manager() {
  command -v openbox >/dev/null || return 1
  local attempt pid deadline
  # Ready once it has announced itself on the root window; one that ends
  # before that is started again.
  for attempt in 1 2 3; do
    openbox --sm-disable >"$NORVANE_WORK/openbox.log" 2>&1 &
    pid=$!
    NORVANE_PIDS+=($pid)
    deadline=$((SECONDS + 60))
    while [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    echo "openbox did not start (attempt $attempt): $(tail -n 5 "$NORVANE_WORK/openbox.log")" >&2
    sleep 0.5
  done
  return 1
}

start_printer() {
  export NORVANE_PDF_DIR="$NORVANE_WORK/pdf"
  mkdir -p "$NORVANE_PDF_DIR"
  [ -f /etc/cups/cups-pdf.conf ] || return 0
  sed -i "s|^#\?Out .*|Out $NORVANE_PDF_DIR|" /etc/cups/cups-pdf.conf
  if ! lpstat -r 2>/dev/null | grep -q 'is running'; then
    /usr/sbin/cupsd -f >"$NORVANE_WORK/cupsd.log" 2>&1 &
    NORVANE_PIDS+=($!)
    for _ in $(seq 100); do lpstat -r 2>/dev/null | grep -q 'is running' && break; sleep 0.1; done
  fi
  lpadmin -p PDF -E -v cups-pdf:/ -P /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd \
    -o pdftops-renderer-default=pdftocairo 2>/dev/null || true
  lpadmin -d PDF 2>/dev/null || true
}

start_sound() {
  export XDG_RUNTIME_DIR="$NORVANE_WORK/xdg" PULSE_SERVER="unix:$NORVANE_WORK/pulse.sock"
  mkdir -p -m700 "$XDG_RUNTIME_DIR"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit \
    --log-target="file:$NORVANE_WORK/pulse.log" --load="module-null-sink sink_name=ci_sink" \
    --load="module-native-protocol-unix socket=$NORVANE_WORK/pulse.sock auth-anonymous=1" &
  NORVANE_PIDS+=($!)
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
}
