#!/usr/bin/env bash
# Installs what is needed, builds Norvane and starts it. Without a display it
# runs under Xvfb, keeps a screenshot in build/norvane-screenshot.png and
# closes the program after a few seconds (NORVANE_RUN_SECONDS, default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Only the program: the tests and benchmarks are built by scripts/test.sh and scripts/bench.sh.
NORVANE_BUILD_TARGET=norvane bash scripts/build.sh
source scripts/services.sh
start_sound
if [ -z "${DISPLAY:-}" ]; then
  start_display 1536 1000
  ./build/norvane &
  pid=$!
  for _ in $(seq 100); do xdotool search --name '^Norvane ' >/dev/null 2>&1 && break; sleep 0.1; done
  sleep "${NORVANE_RUN_SECONDS:-5}"
  import -window root build/norvane-screenshot.png
  echo "Screenshot: build/norvane-screenshot.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
else
  exec ./build/norvane
fi
