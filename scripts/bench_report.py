#!/usr/bin/env python3
"""Prints the benchmark table from the JSON files that scripts/bench.sh wrote.

A benchmark compares itself with a floor or a reference measured in the same
run in one of two ways: it reports a counter named "ratio" (and a label that
states the goal), or the COMPARISONS table below pairs it with a reference
benchmark and names the goal.
"""
import json
import pathlib
import sys

# workload benchmark -> (reference benchmark, goal ratio, text of the goal)
COMPARISONS = {}


def load(folder):
    medians, labels, counters = {}, {}, {}
    for path in sorted(pathlib.Path(folder).glob("*.json")):
        data = json.loads(path.read_text())
        for b in data.get("benchmarks", []):
            if b.get("aggregate_name") not in (None, "median"):
                continue
            name = b.get("run_name", b["name"])
            unit = b.get("time_unit", "ns")
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[unit]
            medians[name] = b["real_time"] * scale
            labels[name] = b.get("label", "")
            counters[name] = {k: v for k, v in b.items() if k in ("ratio", "MB/s", "bytes_per_second", "peak_MB")}
    return medians, labels, counters


def main():
    medians, labels, counters = load(sys.argv[1] if len(sys.argv) > 1 else "build/bench-results")
    rows = []
    for name, ms in medians.items():
        ratio = counters[name].get("ratio")
        goal = labels[name]
        if name in COMPARISONS:
            ref, limit, text = COMPARISONS[name]
            if ref in medians and medians[ref] > 0:
                ratio = ms / medians[ref]
                goal = f"{text} (vs {ref})"
                if ratio > limit:
                    goal += "  MISSED"
        extra = ""
        if "bytes_per_second" in counters[name]:
            extra = f"{counters[name]['bytes_per_second'] / 1e6:.0f} MB/s"
        rows.append((name, f"{ms:.3f} ms", "" if ratio is None else f"{ratio:.2f}", extra, goal))
    headers = ("workload", "median", "ratio", "throughput", "goal")
    widths = [max(len(str(r[i])) for r in rows + [headers]) for i in range(len(headers))]
    line = "  ".join(h.ljust(w) for h, w in zip(headers, widths))
    print(line)
    print("-" * len(line))
    for r in rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)))


if __name__ == "__main__":
    main()
