#!/usr/bin/env bash
# Configures and builds Norvane into ./build (or $NORVANE_BUILD_DIR); only the
# target $NORVANE_BUILD_TARGET when that is set.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${NORVANE_BUILD_DIR:-build}
# Paths relative to the checkout, so that every clone shares ccache's results.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_WERROR=ON "$@" >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)" ${NORVANE_BUILD_TARGET:+--target "$NORVANE_BUILD_TARGET"}
