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
for b in build/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  name=$(basename "$b")
  echo "running $name ..." >&2
  "$b" --benchmark_repetitions="${NORVANE_BENCH_REPETITIONS:-5}" --benchmark_report_aggregates_only=true \
       --benchmark_format=json --benchmark_out="$OUT/$name.json" --benchmark_out_format=json >/dev/null
done
python3 scripts/bench_report.py "$OUT"
