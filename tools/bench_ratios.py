#!/usr/bin/env python3
"""Runs a benchmark executable of bench/ and prints the keel/peer ratios as a Markdown table.

Benchmarks are named GROUP/keel[/ARG] and GROUP/PEER[/ARG]; each keel figure is divided by every
peer figure of the same group and argument (CPU time, median of the repetitions). A ratio below
1.0 means keel is faster.

    tools/bench_ratios.py build/bench/alloc_bench [benchmark flags...]

With KEEL_BENCH_TIME=real the wall-clock times are divided instead (for work done outside the
calling thread, such as child processes).
"""
import json
import os
import subprocess
import sys


TIME_FIELD = "real_time" if os.environ.get("KEEL_BENCH_TIME") == "real" else "cpu_time"


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    cmd = [sys.argv[1], "--benchmark_format=json", *sys.argv[2:]]
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True).stdout
    data = json.loads(out)
    times = {}  # (group, arg) -> {impl: [cpu times]}
    order = []
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        parts = name.split("/")
        if len(parts) < 2:
            continue
        group, impl, arg = parts[0], parts[1], "/".join(parts[2:])
        key = (group, arg)
        if key not in times:
            times[key] = {}
            order.append(key)
        times[key].setdefault(impl, []).append(b[TIME_FIELD] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]])
    print("| benchmark | keel (ns) | peer | peer (ns) | keel/peer |")
    print("|---|---:|---|---:|---:|")
    order.sort(key=lambda k: (k[0], int(k[1]) if k[1].isdigit() else 0, k[1]))
    for key in order:
        impls = times[key]
        if "keel" not in impls:
            continue
        k = sorted(impls["keel"])[len(impls["keel"]) // 2]
        for peer, ts in impls.items():
            if peer == "keel":
                continue
            p = sorted(ts)[len(ts) // 2]
            label = key[0] + ("/" + key[1] if key[1] else "")
            print(f"| {label} | {k:,.1f} | {peer} | {p:,.1f} | {k / p:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
