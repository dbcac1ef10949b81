#!/usr/bin/env python3
"""Prints ours/peer ratios of benchmark pairs from Google Benchmark JSON results.

    bench_ratios.py PAIRS_FILE RESULT.json...

PAIRS_FILE lines: "what | ours | peer | at most" ('#' starts a comment). Multi-threaded
benchmarks timed in real time (or timed by hand) compare that time; the others compare processor
time.
"""
import json
import sys


def load_times(paths):
    times = {}
    for path in paths:
        try:
            with open(path) as f:
                doc = json.load(f)
        except (OSError, ValueError):
            continue
        for b in doc.get("benchmarks", []):
            if b.get("run_type", "iteration") != "iteration":
                continue
            name = b["name"]
            real = False
            for suffix in ("/real_time", "/manual_time"):
                if name.endswith(suffix):
                    name = name[: -len(suffix)]
                    real = True
            times[name] = float(b["real_time"] if real else b["cpu_time"])
    return times


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    times = load_times(sys.argv[2:])
    rows = []
    for line in open(sys.argv[1]):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        parts = [p.strip() for p in line.split("|")]
        if len(parts) != 4:
            print(f"bench_ratios: malformed line: {line}", file=sys.stderr)
            continue
        what, ours, peer, goal = parts
        if ours not in times or peer not in times or times[peer] <= 0:
            continue
        ratio = times[ours] / times[peer]
        rows.append((what, ratio, float(goal)))
    if not rows:
        return 0
    width = max(len(r[0]) for r in rows)
    print("\n== ratios (ours / peer, measured in the same run)")
    for what, ratio, goal in rows:
        verdict = "met" if ratio <= goal else "MISSED"
        print(f"{what:<{width}}  {ratio:6.2f}x  (goal <= {goal:g}x: {verdict})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
