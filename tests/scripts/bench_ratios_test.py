#!/usr/bin/env python3
"""scripts/bench_ratios.py on results written here: each pair's ratio of the same measure, and
a pair whose benchmark stopped with an error (its time reads 0) shown as failed, never as a
goal met."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "bench_ratios.py")


def run(pairs, benchmarks):
    with tempfile.TemporaryDirectory() as folder:
        pairs_path = os.path.join(folder, "ratios.txt")
        with open(pairs_path, "w") as f:
            f.write("# what | ours | peer | at most\n" + "\n".join(pairs) + "\n")
        result_path = os.path.join(folder, "bench.json")
        with open(result_path, "w") as f:
            json.dump({"context": {}, "benchmarks": benchmarks}, f)
        done = subprocess.run([sys.executable, SCRIPT, pairs_path, result_path], capture_output=True, text=True)
        return done.returncode, done.stdout


def timed(name, cpu, real):
    return {"name": name, "run_type": "iteration", "iterations": 1, "real_time": real, "cpu_time": cpu,
            "time_unit": "ms"}


def errored(name, message):
    # What Google Benchmark writes for a run that called SkipWithError.
    return {"name": name, "run_type": "iteration", "error_occurred": True, "error_message": message,
            "iterations": 0, "real_time": 0.0, "cpu_time": 0.0, "time_unit": "ms"}


class BenchRatiosTest(unittest.TestCase):
    def test_pairs_compare_the_measure_their_benchmarks_are_timed_by(self):
        status, out = run(["Processor pair | A | B | 2", "Wall pair | C | D | 1"],
                          [timed("A", 3.0, 30.0), timed("B", 2.0, 1.0),
                           timed("C/real_time", 5.0, 4.0), timed("D/real_time", 1.0, 2.0)])
        self.assertEqual(status, 0, out)
        self.assertRegex(out, r"Processor pair\s+1\.50x\s+\(processor time; goal <= 2x: met\)")
        self.assertRegex(out, r"Wall pair\s+2\.00x\s+\(wall time; goal <= 1x: MISSED\)")

    def test_an_errored_benchmark_fails_its_pair(self):
        for ours_errs in (True, False):
            with self.subTest(ours_errs=ours_errs):
                ours = errored("Ours", "no models found") if ours_errs else timed("Ours", 1.0, 1.0)
                peer = timed("Peer", 2.0, 2.0) if ours_errs else errored("Peer", "no models found")
                status, out = run(["Loading | Ours | Peer | 4"], [ours, peer])
                self.assertEqual(status, 1, out)
                self.assertRegex(out, r"Loading\s+FAILED\s+\((Ours|Peer): no models found\)")
                self.assertNotIn("met", out)
                self.assertNotIn("0.00x", out)

    def test_sides_timed_by_different_measures_fail(self):
        status, out = run(["Mixed | A | B | 1"], [timed("A/manual_time", 1.0, 1.0), timed("B", 1.0, 1.0)])
        self.assertEqual(status, 1, out)
        self.assertIn("FAILED  (ours on wall time, the peer on processor time)", out)

    def test_a_pair_left_out_by_a_filter_is_not_shown(self):
        status, out = run(["Ran | A | B | 1", "Filtered | A | C | 1"], [timed("A", 1.0, 1.0), timed("B", 1.0, 1.0)])
        self.assertEqual(status, 0, out)
        self.assertIn("Ran", out)
        self.assertNotIn("Filtered", out)


if __name__ == "__main__":
    unittest.main()
