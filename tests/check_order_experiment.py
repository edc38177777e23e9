#!/usr/bin/env python3
"""Runs scripts/order-experiment --quick against a built bitcount and its
branch-free twin, and checks the table, the CSV and JSON files, that both
orders count the same, and that without a branch per bit the order barely
changes the simulated mispredictions, while with one it changes them
markedly. cachegrind is deterministic, so this compares counts, not times.

usage: check_order_experiment.py SCRIPT BITCOUNT BITCOUNT_BRANCHLESS
Exits 77 (skipped) where valgrind isn't installed.
"""
import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile

FIELDS = ["range", "strings", "bytes", "counter", "unsorted_median_ms", "sorted_median_ms",
          "ratio_median", "ratio_min", "ratio_max", "sim_mispredict_pct_unsorted",
          "sim_mispredict_pct_sorted", "perf_mispredict_pct_unsorted",
          "perf_mispredict_pct_sorted"]


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def experiment(script, exe, out):
    r = subprocess.run([sys.executable, script, exe, "--quick", "--out", out],
                       capture_output=True, text=True)
    if r.returncode != 0:
        fail("%s exited %d:\n%s" % (exe, r.returncode, r.stderr))
    if "ratio: median of the pair-by-pair ratios" not in r.stdout or \
            "10-1000" not in r.stdout:
        fail("the table is missing its explanation or rows:\n" + r.stdout)
    with open(os.path.join(out, "results.csv"), newline="") as f:
        rows = list(csv.DictReader(f))
    if [r["range"] for r in rows] != ["1-1", "1-5", "1-30", "10-1000"]:
        fail("unexpected CSV rows: %s" % [r["range"] for r in rows])
    for field in FIELDS:
        if field not in rows[0]:
            fail("results.csv has no %s column" % field)
    with open(os.path.join(out, "results.json")) as f:
        data = json.load(f)
    for key in ("machine", "build", "results", "pairs", "bytes_per_file"):
        if key not in data:
            fail("results.json has no %s" % key)
    for row in data["results"]:
        if len(row["samples"]["unsorted"]) != 3 or len(row["samples"]["sorted"]) != 3:
            fail("results.json lacks the raw samples of %s" % row["range"])
        if row["counter"] <= 0:
            fail("no counter for %s" % row["range"])
        if row["perf_mispredict_pct_unsorted"] != "unavailable" and \
                not isinstance(row["perf_mispredict_pct_unsorted"], float):
            fail("perf column is neither a figure nor 'unavailable'")
    return data


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    script, branchy_exe, branchless_exe = sys.argv[1:]

    # Misuse answers with status 2 and a message.
    for args in (["/nonexistent/bitcount"], [branchy_exe, "--ranges", "5-1"],
                 [branchy_exe, "--pairs", "0"], [branchy_exe, "--bogus"]):
        r = subprocess.run([sys.executable, script] + args, capture_output=True, text=True)
        if r.returncode != 2 or not r.stderr.strip():
            fail("%s: exit %d, stderr %r" % (args, r.returncode, r.stderr))

    if not shutil.which("valgrind"):
        print("valgrind isn't installed: skipping the branch comparison")
        return 77
    with tempfile.TemporaryDirectory() as d:
        branchy = experiment(script, branchy_exe, os.path.join(d, "branchy"))
        branchless = experiment(script, branchless_exe, os.path.join(d, "branchless"))
        if branchy["build"]["branchless"] is not False:
            fail("the default build doesn't say it branches per bit: %s" % branchy["build"])

    def effect(data):
        # Order effect: percentage points of mispredictions that sorting
        # removes, over the short-string ranges where it shows most.
        rows = [r for r in data["results"] if r["max"] <= 5]
        return sum(r["sim_mispredict_pct_unsorted"] - r["sim_mispredict_pct_sorted"]
                   for r in rows) / len(rows)

    for a, b in zip(branchy["results"], branchless["results"]):
        if a["counter"] != b["counter"]:
            fail("the two builds count %s differently" % a["range"])
    e_branchy, e_branchless = effect(branchy), effect(branchless)
    print("order effect on simulated mispredictions: %.2f points with a branch per bit, "
          "%.2f without" % (e_branchy, e_branchless))
    if not e_branchy > 10 or not e_branchless < e_branchy / 2:
        fail("expected a much larger order effect with a branch per bit")
    return 0


if __name__ == "__main__":
    sys.exit(main())
