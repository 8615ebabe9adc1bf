#!/usr/bin/env bash
# Installs what is needed, builds Norvane and runs every test with ctest, with a
# real display, printer and sound server started for the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
source scripts/services.sh
# The tests that need the sound server or the printer fail without it here,
# instead of skipping: this run has started them.
export NORVANE_REQUIRE_SERVICES=1
start_display 1536 1000
start_printer
start_sound
cd build
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
