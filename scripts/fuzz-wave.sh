#!/usr/bin/env bash
# Builds the WAVE reader's libFuzzer target with clang (address and undefined
# sanitizers) and fuzzes it for a bounded time, seeded with the sample WAVE
# files. Usage: scripts/fuzz-wave.sh [seconds, default 30]
# Exits non-zero when the target crashes, leaks, hangs or allocates too much.
set -euo pipefail
cd "$(dirname "$0")/.."
RUN_SECONDS=${1:-30}
OUT=${NORVANE_FUZZ_DIR:-build-fuzz-wave}
SEEDS=${NORVANE_CORPORA_DIR:-$PWD/tests/corpora}/wav
CXX=${FUZZ_CXX:-clang++}

SOURCES=(fuzz/fuzz_wavefile.cpp src/readers/wavefile.cpp src/readers/chunks.cpp src/readers/wavedraw.cpp
         src/formats/riffwalk.cpp src/formats/waveformat.cpp src/platform/nativepath.cpp src/platform/fileio.cpp)
mkdir -p "$OUT/corpus" "$OUT/artifacts"
BIN="$OUT/fuzz_wavefile"

rebuild=0
[[ -x "$BIN" ]] || rebuild=1
for f in "${SOURCES[@]}" src/readers/*.h src/formats/*.h src/platform/nativepath.h src/platform/fileio.h; do
  [[ "$f" -nt "$BIN" ]] && rebuild=1
done
if [[ $rebuild == 1 ]]; then
  # shellcheck disable=SC2046
  "$CXX" -std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -DQT_NO_CAST_FROM_ASCII -DQT_NO_KEYWORDS -DQT_USE_QSTRINGBUILDER \
    -Isrc $(pkg-config --cflags Qt6Core Qt6Gui) \
    "${SOURCES[@]}" -o "$BIN" $(pkg-config --libs Qt6Core Qt6Gui)
fi

SEED_ARGS=()
[[ -d "$SEEDS" ]] && SEED_ARGS=("$SEEDS") || echo "fuzz-wave: no seed folder $SEEDS, starting empty" >&2

# New inputs go to $OUT/corpus; the seed folder is only read. A single
# allocation above 64 MiB fails the run: no input here holds that much.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
"$BIN" "$OUT/corpus" "${SEED_ARGS[@]}" \
  -max_total_time="$RUN_SECONDS" -max_len=65536 -malloc_limit_mb=64 -rss_limit_mb=2048 -timeout=10 \
  -dict=fuzz/wave.dict -artifact_prefix="$OUT/artifacts/" -print_final_stats=1
