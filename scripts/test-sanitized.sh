#!/usr/bin/env bash
# Builds the tests with the address and undefined-behaviour sanitizers (leak
# checking on) into ./build-asan and runs them under the same services as
# scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
NORVANE_BUILD_DIR=build-asan bash scripts/build.sh -DCMAKE_BUILD_TYPE=Debug -DNORVANE_SANITIZE=ON -DNORVANE_BUILD_BENCH=OFF
source scripts/services.sh
export NORVANE_REQUIRE_SERVICES=1 # as in scripts/test.sh: a missing service fails its tests
start_display 1536 1000
start_printer
start_sound
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build-asan
# The whole-program run is left to the optimised build.
ctest --output-on-failure --timeout 900 -j "$(nproc)" -E '^e2e_program' "$@"
