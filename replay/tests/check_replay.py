#!/usr/bin/env python3
"""Runs the built bitcount-replay: misuse, the layouts it refuses, and,
with --simulate, a replay through the valgrind model against callgrind.

usage: check_replay.py REPLAY [--simulate BITCOUNT...]

With --simulate each BITCOUNT is calibrated as a run of the experiment
calibrates it (its string_bit_count's branches read off its machine code,
and the branches around each string, strlen's and the caller's loop,
from callgrind's jumps), then a generated file and its sorted copy are
measured under callgrind with its branch simulation, read by the
experiment's one reader of callgrind's files, and replayed through the
valgrind model. Every conditional branch's count of runs and of times
taken must be callgrind's exactly; its mispredictions must pass the check
the experiment makes before the replay stands in for callgrind (within
replays.TOLERANCE wherever a branch misses more than replays.MISSED of its
runs). That allowance is the start-up's: callgrind's table of counters was
trained by the program's start before the counting began, and the replay
starts from a fresh one, which moves a branch's misses by a few dozen
whatever the number of strings. Exits 77 (skipped) when valgrind isn't
installed.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "experiment"))
from bitcount_experiment import (calibration, callgrind, disassembly, layout,  # noqa: E402
                                 replays, sites)
from bitcount_experiment.run_data import SiteFigure, Simulation  # noqa: E402

BRANCH_FREE = "0x10 length check exit -\n0x30 byte loop continue 0\n"

MISUSE = [
    [],
    ["B"],
    ["B", "S", "T"],
    ["--models", "bogus", "B", "S"],
    ["--models", "valgrind,", "B", "S"],
    ["--models"],
    ["--walk", "0", "--repeat", "1", "B", "S"],
    ["--walk", "x", "--repeat", "1", "B", "S"],
    ["--walk", "3", "B", "S"],
    ["--repeat", "3", "B", "S"],
    ["--walk", "3", "--repeat", "-1", "B", "S"],
    ["--sorted", "B", "S"],
    ["--speed", "1", "B", "S"],
]


def run(argv):
    return subprocess.run([str(a) for a in argv], capture_output=True, text=True)


def check_misuse(replay):
    failures = []
    for args in MISUSE:
        r = run([replay, *args])
        if r.returncode != 1 or not r.stdout.startswith("usage\n"):
            failures.append(f"{args}: status {r.returncode}, stdout {r.stdout[:40]!r}")
    return failures


def check_refusals(replay, d):
    """Status 2 and one line for a layout the replay can't play, status 1
    for a walk past the file; nothing on standard output."""
    strings = d / "strings.txt"
    strings.write_text("a\nbcd\n")
    cases = [
        (BRANCH_FREE + "0x40 other - -\n", [], 2, "is an `other` branch"),
        (BRANCH_FREE + "around before 2 0x40 1\n", [], 2, "string of 1 bytes"),
        (BRANCH_FREE, ["--walk", "3", "--repeat", "0"], 1, "fewer than --walk 3"),
    ]
    failures = []
    for text, options, status, message in cases:
        branches = d / "branches.txt"
        branches.write_text(text)
        r = run([replay, *options, branches, strings])
        if (r.returncode != status or r.stdout or message not in r.stderr
                or r.stderr.count("\n") != 1):
            failures.append(f"{text!r} {options}: status {r.returncode}, "
                            f"stdout {r.stdout[:40]!r}, stderr {r.stderr!r}")
    return failures


def replay_json(replay, options, branches, strings):
    r = run([replay, *options, branches, strings])
    if r.returncode != 0:
        raise AssertionError(f"{options}: status {r.returncode}, {r.stderr.strip()}")
    return json.loads(r.stdout)


def counts(run_counts):
    return {k: run_counts[k] for k in ("branches", "taken", "mispredictions", "sites", "around")}


def check_walk(replay, d):
    """A walk replays the first K strings: W times uncounted, then once
    counted, each order from a fresh model; strings are already sorted, so
    both orders count alike."""
    branches = d / "branches.txt"
    branches.write_text(BRANCH_FREE + "around before 1 0x50 1\naround after 1 0x51 0\n")
    walked = ["ab", "abc", "b", "xyz"]
    strings, first = d / "strings.txt", d / "first.txt"
    strings.write_text("\n".join(walked + ["zzzz", "a"]) + "\n")
    first.write_text("\n".join(walked) + "\n")
    models = ["--models", "valgrind,tage-8k"]
    failures = []
    whole = replay_json(replay, models, branches, first)
    cold = replay_json(replay, [*models, "--walk", "4", "--repeat", "0", "--sorted"], branches,
                       strings)
    warm = replay_json(replay, [*models, "--walk", "4", "--repeat", "40", "--sorted"], branches,
                       strings)
    if (cold["walk"], cold["repeat"], warm["repeat"], cold["strings"]) != (4, 0, 40, 6):
        failures.append(f"walk settings: {cold['walk']} {cold['repeat']} {warm['repeat']} "
                        f"{cold['strings']}")
    for plain, c, w in zip(whole["models"], cold["models"], warm["models"]):
        name = c["name"]
        generated, ordered = c["orders"]
        if [generated["order"], ordered["order"]] != ["generated", "sorted"]:
            failures.append(f"{name}: orders {generated['order']}, {ordered['order']}")
        if counts(generated) != counts(plain) or counts(ordered) != counts(plain):
            failures.append(f"{name}: a cold walk counts unlike a replay of its strings")
        if generated["around"]["branches"] != 8:
            failures.append(f"{name}: {generated['around']['branches']} around events, not 8")
        for order in c["orders"] + w["orders"]:
            misses = order["string_misses"]
            if len(misses) != 4 or sum(misses) != order["mispredictions"]:
                failures.append(f"{name} {order['order']}: string misses {misses}, "
                                f"{order['mispredictions']} mispredicted")
            if abs(order["misses_per_string"] - order["mispredictions"] / 4) > 1e-4:
                failures.append(f"{name}: misses per string {order['misses_per_string']}")
        if w["orders"][0]["branches"] != generated["branches"]:
            failures.append(f"{name}: the counted walk isn't one walk")
        if w["orders"][0]["mispredictions"] >= generated["mispredictions"]:
            failures.append(f"{name}: 40 walks first taught nothing: "
                            f"{w['orders'][0]['mispredictions']} mispredicted, "
                            f"{generated['mispredictions']} cold")
    return failures


# Strings 1-8 bytes long, as many as the experiment's check plays.
STRINGS = replays.CHECK_STRINGS
LONGEST = 8


def calibrated_branches(bitcount, d):
    """The BRANCHES file of the build's string_bit_count with the branches
    around each string of 1 to LONGEST bytes, as a run calibrates them."""
    instructions = disassembly.function_instructions(Path(bitcount))
    check = next(b.address for b in sites.read_branches(instructions)
                 if b.site == "length check")
    found = calibration.calibrate(Path(bitcount), check, LONGEST, d, os.cpu_count() or 2,
                                  lambda _: None)
    return layout.branches_text(instructions, found.around)


def callgrind_counts(path):
    """Each conditional branch of string_bit_count's [runs, taken, mispredicted],
    read from a file written with --collect-jumps=yes."""
    counts = {}
    for f in callgrind.read(path).named("string_bit_count").values():
        for address, (runs, missed) in f.branches.items():
            c = counts.setdefault(address, [0, 0, 0])
            c[0] += runs
            c[2] += missed
        for address, (taken, _) in f.taken.items():
            counts.setdefault(address, [0, 0, 0])[1] += taken
    return {a: c for a, c in counts.items() if c[0] or c[1]}


def by_branch(figures):
    """Each branch's runs and mispredictions, named by site and address,
    as the experiment's check takes a simulation's sites."""
    return Simulation(sum(f[1] for f in figures), sum(f[3] for f in figures),
                      [SiteFigure(f"{site} at {a:#x}", runs, missed)
                       for site, a, runs, _, missed in figures])


def compare_one(replay, bitcount, branches, strings, out):
    """What differs between the replay and callgrind over one file."""
    command = callgrind.callgrind_command([str(bitcount), "measure", str(strings)], out)
    subprocess.run([command[0], "--collect-jumps=yes", *command[1:]], check=True,
                   capture_output=True)
    expected = callgrind_counts(out)
    r = run([replay, "--models", "valgrind", branches, strings])
    if r.returncode != 0:
        return [f"replay failed: {r.stderr.strip()}\n{branches.read_text()}"]
    model = json.loads(r.stdout)["models"][0]
    failures, mine, theirs = [], [], []
    print(f"{Path(bitcount).name}, {strings.name}: site, address: runs, taken, mispredicted "
          "(replay / callgrind)")
    for s in model["sites"]:
        a = int(s["address"], 16)
        c = expected.get(a, [0, 0, 0])
        g = [s["branches"], s["taken"], s["mispredictions"]]
        print(f"  {s['site']:<12} {a:#x}: {g[0]} {g[1]} {g[2]} / {c[0]} {c[1]} {c[2]} "
              f"({g[2] - c[2]:+d})")
        if g[:2] != c[:2]:
            failures.append(f"{s['site']} at {a:#x}: {g[0]} runs, {g[1]} taken; "
                            f"callgrind {c[0]}, {c[1]}")
        mine.append((s["site"], a, *g))
        theirs.append((s["site"], a, *c))
    played = {int(s["address"], 16) for s in model["sites"] if s["branches"]}
    for a in sorted(set(expected) - played):
        failures.append(f"callgrind counts a branch at {a:#x} the replay never plays")
    failures += [f"{strings.name}: {d}" for d in replays.disagreements(by_branch(mine),
                                                                      by_branch(theirs))]
    total = sum(c[2] for c in expected.values())
    print(f"  mispredicted: replay {model['mispredictions']}, callgrind {total} "
          f"({model['mispredictions'] - total:+d})")
    return failures


def check_against_callgrind(replay, bitcount, d):
    branches = d / "branches.txt"
    branches.write_text(calibrated_branches(bitcount, d))
    generated, ordered = d / "generated.txt", d / "sorted.txt"
    with generated.open("w") as f:
        subprocess.run([bitcount, "generate", str(STRINGS), "1", str(LONGEST)], stdout=f,
                       check=True)
    with ordered.open("w") as f:
        subprocess.run([bitcount, "sort", generated], stdout=f, check=True)
    return [failure for strings in (generated, ordered)
            for failure in compare_one(replay, bitcount, branches, strings, d / "callgrind.out")]


def main():
    replay = sys.argv[1]
    simulate = sys.argv[2:3] == ["--simulate"]
    builds = sys.argv[3:]
    with tempfile.TemporaryDirectory() as tmp:
        d = Path(tmp)
        failures = check_misuse(replay) + check_refusals(replay, d) + check_walk(replay, d)
        if simulate and shutil.which("valgrind") is None:
            print("valgrind isn't installed: the replay isn't checked against callgrind")
            simulate = False
            failures.append(None)
        for bitcount in builds if simulate else []:
            failures += check_against_callgrind(replay, bitcount, d)
    real = [f for f in failures if f is not None]
    for f in real:
        print("FAIL:", f)
    if real:
        return 1
    return 77 if None in failures else 0


if __name__ == "__main__":
    sys.exit(main())
