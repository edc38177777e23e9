#!/usr/bin/env python3
"""Runs the built bitcount-replay: misuse, the layouts it refuses, and,
with --simulate, a replay through the valgrind model against callgrind.

usage: check_replay.py REPLAY [--simulate BITCOUNT...]

With --simulate the branches are read off each BITCOUNT's string_bit_count by
the experiment's reader (the copies of clang's rotated loop told apart by
following the jumps), a generated file is measured under callgrind with
its branch simulation, and every conditional branch's count of runs and of
times taken must be callgrind's exactly. Mispredictions are printed beside
callgrind's, not compared: the replay has no surrounding branches here.
Exits 77 (skipped) when valgrind isn't installed.
"""
import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "experiment"))
from bitcount_experiment import callgrind, disassembly, layout  # noqa: E402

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


def branches_text(bitcount):
    return layout.branches_text(disassembly.function_instructions(Path(bitcount)))


def callgrind_counts(path):
    """Each conditional branch of string_bit_count's [runs, taken, mispredicted],
    from a file written with --collect-jumps=yes."""
    counts, events, inside, skip, jump = {}, [], False, False, None
    for line in Path(path).read_text().splitlines():
        if line.startswith("events:"):
            events = line.split()[1:]
        elif line.startswith("fn="):
            inside = line.startswith("fn=string_bit_count(")
        elif line.startswith("calls="):
            skip = True
        elif line.startswith("jcnd="):
            jump = int(line[5:].split("/")[0])
        elif inside and line.startswith("0x"):
            words = line.split()
            address, values = int(words[0], 16), [int(v) for v in words[2:]]
            c = counts.setdefault(address, [0, 0, 0])
            if jump is not None:
                c[1] += jump
            elif not skip:
                values += [0] * (len(events) - len(values))
                c[0] += values[events.index("Bc")]
                c[2] += values[events.index("Bcm")]
            skip, jump = False, None
        elif line.startswith("0x"):
            skip, jump = False, None
    return {a: c for a, c in counts.items() if c[0] or c[1]}


def check_against_callgrind(replay, bitcount, d):
    branches = d / "branches.txt"
    branches.write_text(branches_text(bitcount))
    strings = d / "strings.txt"
    with strings.open("w") as f:
        subprocess.run([bitcount, "generate", "300", "1", "8"], stdout=f, check=True)
    out = d / "callgrind.out"
    command = callgrind.callgrind_command([str(bitcount), "measure", str(strings)], out)
    subprocess.run([command[0], "--collect-jumps=yes", *command[1:]], check=True,
                   capture_output=True)
    expected = callgrind_counts(out)
    r = run([replay, "--models", "valgrind", branches, strings])
    if r.returncode != 0:
        return [f"replay failed: {r.stderr.strip()}\n{branches.read_text()}"]
    model = json.loads(r.stdout)["models"][0]
    got = {int(s["address"], 16): [s["branches"], s["taken"], s["mispredictions"]]
           for s in model["sites"] if s["branches"]}
    failures = []
    print(f"{Path(bitcount).name}: {len(got)} branches; site, address: "
          "runs, taken, mispredicted (replay / callgrind)")
    for s in model["sites"]:
        a = int(s["address"], 16)
        c = expected.get(a, [0, 0, 0])
        g = [s["branches"], s["taken"], s["mispredictions"]]
        print(f"  {s['site']:<12} {a:#x}: {g[0]} {g[1]} {g[2]} / {c[0]} {c[1]} {c[2]}")
        if g[:2] != c[:2]:
            failures.append(f"{s['site']} at {a:#x}: {g[0]} runs, {g[1]} taken; "
                            f"callgrind {c[0]}, {c[1]}")
    for a in sorted(set(expected) - set(got)):
        failures.append(f"callgrind counts a branch at {a:#x} the replay never plays")
    total = sum(c[2] for c in expected.values())
    print(f"  mispredicted: replay {model['mispredictions']}, callgrind {total} "
          f"({model['mispredictions'] - total:+d})")
    return failures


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
