#!/usr/bin/env bash
# Builds and runs every benchmark, then prints one table: workload, median,
# the comparison measured in the same run (ratio) and the goal.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
bash scripts/build.sh >/dev/null
OUT=build/bench-results
rm -rf "$OUT"; mkdir -p "$OUT"
export QT_QPA_PLATFORM=offscreen
# Each repetition runs at least NORVANE_BENCH_MIN_TIME seconds (0.2 by
# default), which keeps the whole run within a few minutes.
for b in build/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  name=$(basename "$b")
  start=$SECONDS
  echo "running $name ..." >&2
  "$b" --benchmark_repetitions="${NORVANE_BENCH_REPETITIONS:-5}" --benchmark_report_aggregates_only=true \
       --benchmark_min_time="${NORVANE_BENCH_MIN_TIME:-0.2}" \
       --benchmark_format=json --benchmark_out="$OUT/$name.json" --benchmark_out_format=json >/dev/null
  echo "  $name took $((SECONDS - start)) s" >&2
done
echo "benchmarks took $SECONDS s in all, build included" >&2
python3 scripts/bench_report.py "$OUT"
