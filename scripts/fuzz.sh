#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) into ./build-fuzz and runs each for a bounded time, seeded with
# the sample files and the tests' fixtures. A crash, leak, hang or oversized
# allocation fails the run; its input is kept under build-fuzz/artifacts/.
# Usage: scripts/fuzz.sh [seconds per target, default 30] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
RUN_SECONDS=${1:-30}
shift || true
OUT=${NORVANE_FUZZ_DIR:-build-fuzz}
CORPORA=${NORVANE_CORPORA_DIR:-$PWD/tests/corpora}
# Paths relative to the checkout, so that every clone shares ccache's results.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

CXX=${FUZZ_CXX:-clang++} cmake -S . -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNORVANE_FUZZ=ON -DNORVANE_BUILD_TESTS=OFF -DNORVANE_BUILD_BENCH=OFF >/dev/null

# Each target: its seed folders (read only) and its options.
declare -A SEEDS=(
  [fuzz_wavefile]="$CORPORA/wav"
  [fuzz_textstream]="$CORPORA/text fuzz/regressions"
  [fuzz_picture]="$CORPORA/pictures"
  [fuzz_viewerlines]="$CORPORA/text"
  [fuzz_commandline]="fuzz/regressions"
)
declare -A OPTIONS=(
  [fuzz_wavefile]="-max_len=65536 -malloc_limit_mb=64 -dict=fuzz/wave.dict"
  [fuzz_textstream]="-max_len=262144 -dict=fuzz/text.dict"
  [fuzz_picture]="-max_len=262144"
  [fuzz_viewerlines]="-max_len=65536"
  [fuzz_commandline]="-max_len=4096"
)
TARGETS=("$@")
[[ ${#TARGETS[@]} -gt 0 ]] || TARGETS=("${!SEEDS[@]}")
cmake --build "$OUT" --parallel "$(nproc)" --target "${TARGETS[@]}"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export QT_QPA_PLATFORM=offscreen
for t in "${TARGETS[@]}"; do
  mkdir -p "$OUT/corpus/$t" "$OUT/artifacts/$t"
  seeds=()
  for s in ${SEEDS[$t]}; do [[ -d $s ]] && seeds+=("$s"); done
  echo "== $t for ${RUN_SECONDS}s"
  # shellcheck disable=SC2086
  if ! "$OUT/fuzz/$t" "$OUT/corpus/$t" "${seeds[@]}" \
      -max_total_time="$RUN_SECONDS" -malloc_limit_mb=256 -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$OUT/artifacts/$t/" -print_final_stats=1 ${OPTIONS[$t]} >"$OUT/$t.log" 2>&1; then
    tail -n 60 "$OUT/$t.log" >&2
    echo "fuzz: $t failed, its input is in $OUT/artifacts/$t/" >&2
    exit 1
  fi
  grep -E '^#[0-9]+.*(DONE|pulse)|stat::number_of_executed_units|stat::peak_rss_mb' "$OUT/$t.log" | tail -n 3
done
