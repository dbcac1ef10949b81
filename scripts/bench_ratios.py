#!/usr/bin/env python3
"""Prints ours/peer ratios of benchmark pairs from Google Benchmark JSON results.

    bench_ratios.py PAIRS_FILE RESULT.json...

PAIRS_FILE lines: "what | ours | peer | at most" ('#' starts a comment). A benchmark timed in
real time (or timed by hand: "/real_time", "/manual_time") is compared by its wall time, any
other by its processor time; each row says which. A pair whose two sides are not timed the same
way, or one of whose benchmarks stopped with an error (Google Benchmark's "error_occurred", for
example a .vox benchmark without its test data), prints as FAILED and makes the exit status 1:
an errored run reports a time of 0, which is no measurement. A pair of which a benchmark did not
run (a filter left it out) is left out.
"""
import json
import sys


def load_runs(paths):
    """name -> (time, "wall" or "processor", error message or None)"""
    runs = {}
    for path in paths:
        try:
            with open(path) as f:
                doc = json.load(f)
        except (OSError, ValueError) as e:
            print(f"bench_ratios: cannot read {path}: {e}", file=sys.stderr)
            continue
        for b in doc.get("benchmarks", []):
            if b.get("run_type", "iteration") != "iteration":
                continue
            name = b["name"]
            measure = "processor"
            for suffix in ("/real_time", "/manual_time"):
                if name.endswith(suffix):
                    name = name[: -len(suffix)]
                    measure = "wall"
            error = None
            if b.get("error_occurred"):
                error = b.get("error_message") or "stopped with an error"
            time = float(b.get("real_time" if measure == "wall" else "cpu_time", 0.0))
            if error is None and time <= 0:
                error = "reported no time"
            runs[name] = (time, measure, error)
    return runs


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    runs = load_runs(sys.argv[2:])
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
        if ours not in runs or peer not in runs:
            continue
        failure = None
        for name in (ours, peer):
            if runs[name][2]:
                failure = f"{name}: {runs[name][2]}"
                break
        if failure is None and runs[ours][1] != runs[peer][1]:
            failure = f"ours on {runs[ours][1]} time, the peer on {runs[peer][1]} time"
        if failure:
            rows.append((what, None, float(goal), "", failure))
        else:
            rows.append((what, runs[ours][0] / runs[peer][0], float(goal), runs[ours][1], None))
    if not rows:
        return 0
    width = max(len(r[0]) for r in rows)
    print("\n== ratios (ours / peer, measured in the same run)")
    failed = 0
    for what, ratio, goal, measure, failure in rows:
        if failure:
            failed += 1
            print(f"{what:<{width}}  FAILED  ({failure})")
            continue
        verdict = "met" if ratio <= goal else "MISSED"
        print(f"{what:<{width}}  {ratio:6.2f}x  ({measure} time; goal <= {goal:g}x: {verdict})")
    if failed:
        print(f"\n{failed} pair(s) FAILED: no ratio was measured for them")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
