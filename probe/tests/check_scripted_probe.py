#!/usr/bin/env python3
"""Runs the probe built over a scripted counting loop and clock
(scripted_walks.cpp): which loop walks which list, what each walk's time
is, and that a walk that miscounts, timed or not, ends the run.

usage: check_scripted_probe.py SCRIPTED_PROBE BITCOUNT

Under the script a clock read moves the clock 1 ns, a walk of the
counting loop costs 10 ns a string and 1,000 more for each string that
sorts before the one before it in the walk, and the branch-free
reference 1 ns for each such string alone: a timed span is 1 ns and what
the walk cost.
"""
import json
import subprocess
import sys

# `bitcount generate 4 1 5`: the strings the walks below walk, in the order
# generated, and the times worked out from them.
GENERATED = ["|7]Q", "w", "\\;n", "5>["]
# Generated: each string sorts before the one before it ('w' < '|', '\' <
# 'w', '5' < '\'), 3 descents; sorted: none.
WALK_NS_PER_STRING = {"generated": (1 + 4 * 10 + 3 * 1000) / 4, "sorted": (1 + 4 * 10) / 4,
                      "branch-free": (1 + 3) / 4}
# Two copies in a row: the generated list's wrap ('5>[' then '|7]Q') is no
# descent, the sorted list's ('|7]Q' then '5>[') is one.
COPIES_NS_PER_STRING = {"generated": (1 + 8 * 10 + 6 * 1000) / 8,
                        "sorted": (1 + 8 * 10 + 1 * 1000) / 8, "branch-free": (1 + 6) / 8}
# The set bits of the four strings: '|7]Q' 5+5+5+3, 'w' 6, '\;n' 4+5+5,
# '5>[' 4+5+5.
BITS = 18 + 6 + 14 + 14

# A warm-up and one pair, W 2, one clean walk of 3 strings before each
# list's walks: the loop is called, in the warm-up, for generated's clean
# walk (1), its 2 untimed walks (2, 3) and its timed one (4), then sorted's
# (5-8), then the never-seen strings' one walk (9); the pair makes the
# same 9 calls in an order of its seed's (10-18). The branch-free walks
# are the reference's, never the counting loop's.
MISCOUNT_ARGS = ["walk", "--repeat", "2", "--clean-strings", "3", "--clean-walks", "1", "4",
                 "1", "5", "1", "7"]
MISCOUNTS = {
    1: "clean walk 1 of 3 strings miscounted",
    2: "walks of the generated order of 4 strings miscounted: the timed walk counted 52 bits, "
       "not 52, and the 2 before it 105, not 104",
    3: "walks of the generated order of 4 strings miscounted: the timed walk counted 52 bits, "
       "not 52, and the 2 before it 105, not 104",
    4: "walks of the generated order of 4 strings miscounted: the timed walk counted 53 bits, "
       "not 52, and the 2 before it 104, not 104",
    5: "clean walk 1 of 3 strings miscounted",
    6: "walks of the sorted order of 4 strings miscounted: the timed walk counted 52 bits, "
       "not 52, and the 2 before it 105, not 104",
    8: "walks of the sorted order of 4 strings miscounted: the timed walk counted 53 bits, "
       "not 52, and the 2 before it 104, not 104",
    9: "walks of the never-seen order of 4 strings miscounted: the timed walk counted",
    18: "miscounted",
}

# Three walks of each order's curve: the loop called for generated's
# (1-3), then sorted's (4-6).
CURVE_ARGS = ["curve", "--max-walks", "3", "4", "1", "5", "3"]
CURVE_MISCOUNTS = {2: "the generated curve's 3 walks counted", 6: "the sorted curve's 3 walks "
                   "counted"}


def run(probe, args, miscount=None):
    env = None if miscount is None else {"BITCOUNT_SCRIPTED_MISCOUNT": str(miscount)}
    return subprocess.run([probe, *args], capture_output=True, text=True, timeout=60, env=env)


def report_of(probe, args):
    r = run(probe, args)
    if r.returncode != 0 or r.stderr:
        raise ValueError(f"{args}: status {r.returncode}, stderr {r.stderr!r}")
    return json.loads(r.stdout)


def check_times(probe, args, want, bits):
    """Every sample of each order, warm-up and pairs, as the script costs
    it; the never-seen strings at 10 ns a string and whole descents."""
    report = report_of(probe, args)
    failures = []
    for s in report["warmup"] + report["samples"]:
        ns, order = s["ns_per_string"], s["order"]
        if order == "never-seen":
            extra = ns * s["k"] - 1 - 10 * s["k"]
            if extra < 0 or extra % 1000:
                failures.append(f"{args}: never-seen strings ran {ns} ns a string")
        elif ns != want[order] or s["bits"] != bits:
            failures.append(f"{args}: a {order} walk ran {ns} ns a string and counted "
                            f"{s['bits']} bits, not {want[order]} and {bits}")
    return failures


def check_walks(probe, bitcount):
    shown = subprocess.run([bitcount, "generate", "4", "1", "5"], capture_output=True,
                           text=True, check=True).stdout.splitlines()
    if shown != GENERATED:
        return [f"generate 4 1 5 prints {shown}, not the {GENERATED} worked out here"]
    failures = check_times(probe, ["walk", "--repeat", "2", "--clean-strings", "0", "4", "1",
                                   "5", "2", "7"], WALK_NS_PER_STRING, BITS)
    failures += check_times(probe, ["walk", "--repeat", "0", "--copies", "2", "--clean-strings",
                                    "0", "4", "1", "5", "2", "7"], COPIES_NS_PER_STRING,
                            2 * BITS)
    # Without clean strings, the never-seen strings are all that is drawn
    # from the fresh strings' engine: another seed, other strings.
    drawn = [[s["bits"] for s in report["warmup"] + report["samples"]
              if s["order"] == "never-seen"]
             for report in (report_of(probe, ["walk", "--clean-strings", "0", "4", "1", "5", "2",
                                              seed]) for seed in ("7", "8"))]
    if drawn[0] == drawn[1]:
        failures.append(f"seeds 7 and 8 drew never-seen strings of the same bits, {drawn[0]}")
    return failures


def check_refused(probe, args, cases, last_call):
    """Each call's miscount is refused, saying which walk; a call past the
    last one the run makes miscounts nothing."""
    failures = []
    for call, said in cases.items():
        r = run(probe, args, call)
        if r.returncode != 1 or r.stdout or said not in r.stderr:
            failures.append(f"{args} miscounting call {call}: status {r.returncode}, stdout "
                            f"{r.stdout[:60]!r}, stderr {r.stderr!r}, not {said!r}")
    r = run(probe, args, last_call + 1)
    if r.returncode != 0 or r.stderr:
        failures.append(f"{args}: the run made more than {last_call} calls of the loop "
                        f"(status {r.returncode}, {r.stderr!r})")
    return failures


def check_curve(probe):
    """The curves' sorted and branch-free walks as the script costs them:
    the sorted set sorted, the branch-free one walked by the reference (a
    set of its own, whose descents cost it whole ns a walk)."""
    orders = report_of(probe, CURVE_ARGS)["orders"]
    want = {"sorted": [10.25] * 3}
    ns = orders["branch-free"]["walk_ns_per_string"]
    if len(set(ns)) != 1 or ns[0] * 4 % 1 or ns[0] * 4 >= 10:
        return [f"the branch-free curve ran {ns}, not the reference's few ns a walk"]
    return [f"the {o} curve ran {orders[o]['walk_ns_per_string']}, not {ns}"
            for o, ns in want.items() if orders[o]["walk_ns_per_string"] != ns]


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[3], file=sys.stderr)
        return 2
    probe, bitcount = sys.argv[1:]
    failures = check_walks(probe, bitcount)
    failures += check_refused(probe, MISCOUNT_ARGS, MISCOUNTS, 18)
    failures += check_curve(probe)
    failures += check_refused(probe, CURVE_ARGS, CURVE_MISCOUNTS, 6)
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
