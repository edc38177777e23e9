#!/usr/bin/env python3
"""Runs a built bitcount-probe in each of its modes: misuse, and short runs'
reports.

usage: check_probe.py PROBE BITCOUNT FORM

FORM is the form of the counting loop the probe was built over, branchy
or branchless, which every report must name. A walk report's counter must
be what `bitcount measure` counts in `bitcount generate K MIN MAX`'s
output, times the copies, for each size it walks, and every sample's bits
the strings' set bits, counted here, as often; a warm-up of each order of
each size comes apart from the pairs, which go round the sizes, each pair
of a size timing generated, sorted and branch-free once, in orders the
seed fixes, with never-seen strings of its own. The untimed walks before each timed
one must show in the probe's own processor time. A curve of each order, the branch-free
reference's too, must stop where its rule says, over strings of its own; a miss-cost run must time each
buffer once a repetition and count its odd bytes, and walk each counting
set once a repetition, counting what its strings hold.
"""
import json
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

FORMS = {"branchy": "branch per bit", "branchless": "branch-free"}

MISUSE = [
    [],
    ["64", "1", "5", "2", "7"],
    ["walks", "64", "1", "5", "2", "7"],
    ["walk"],
    ["walk", "64", "1", "5", "2"],
    ["walk", "64", "1", "5", "2", "7", "8"],
    ["walk", "0", "1", "5", "2", "7"],
    ["walk", "64", "5", "1", "2", "7"],
    ["walk", "64", "1", "5", "0", "7"],
    ["walk", "64", "1", "5", "2", "-7"],
    ["walk", "64", "x", "5", "2", "7"],
    ["walk", "64", "1", "5", "2", "4294967296"],
    ["walk", "--repeat"],
    ["walk", "--repeat", "x", "64", "1", "5", "2", "7"],
    ["walk", "--repeat", "1", "--repeat", "2", "64", "1", "5", "2", "7"],
    ["walk", "--copies", "0", "64", "1", "5", "2", "7"],
    ["walk", "--clean-strings", "x", "64", "1", "5", "2", "7"],
    ["walk", "--clean-walks", "-1", "64", "1", "5", "2", "7"],
    ["walk", "--clean-walks", "1", "--clean-walks", "1", "64", "1", "5", "2", "7"],
    # The list would hold more strings than a count of them can say.
    ["walk", "--copies", "65537", "65536", "1", "5", "2", "7"],
    ["walk", "--sample-ms", "1", "64", "1", "5", "2", "7"],
    ["walk", "64", "1", "5", "2", "7", "--repeat", "1"],
    # Sizes: each larger than the one before, none 0 or empty, at most 64.
    ["walk", "64,64", "1", "5", "2", "7"],
    ["walk", "64,32", "1", "5", "2", "7"],
    ["walk", "64,0", "1", "5", "2", "7"],
    ["walk", "64,", "1", "5", "2", "7"],
    ["walk", ",64", "1", "5", "2", "7"],
    ["walk", "64;65", "1", "5", "2", "7"],
    ["walk", ",".join(str(k) for k in range(1, 66)), "1", "5", "2", "7"],
    ["walk", "--copies", "65537", "1,65536", "1", "5", "2", "7"],
    ["curve", "64", "1", "5"],
    ["curve", "64", "1", "5", "2", "7"],
    ["curve", "0", "1", "5", "7"],
    ["curve", "64", "5", "1", "7"],
    ["curve", "--max-walks", "0", "64", "1", "5", "7"],
    ["curve", "--max-strings", "0", "64", "1", "5", "7"],
    ["curve", "--repeat", "1", "64", "1", "5", "7"],
    ["miss-cost", "5"],
    ["miss-cost", "--bytes", "0"],
    ["miss-cost", "--bytes"],
    ["miss-cost", "--repetitions", "0"],
    ["miss-cost", "--copies", "1"],
    ["miss-cost", "--strings", "0"],
]


def run(argv, timeout=None):
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout)


def check_misuse(probe):
    failures = []
    for args in MISUSE:
        # Misuse taken for a run could walk for ever.
        try:
            r = run([probe, *args], timeout=30)
        except subprocess.TimeoutExpired:
            failures.append(f"{args}: still running after 30 s")
            continue
        usage = r.stdout.startswith("usage\n") and all(
            f"<prog> {mode} " in r.stdout for mode in ("walk", "curve", "miss-cost"))
        if r.returncode != 1 or not usage or r.stderr:
            failures.append(f"{args}: status {r.returncode}, stdout {r.stdout[:40]!r}, "
                            f"stderr {r.stderr!r}")
    return failures


def generated(bitcount, k, min_len, max_len):
    """What `bitcount measure` counts in the generated strings, their set
    bits and their bytes, counted here, without the newlines."""
    with tempfile.TemporaryDirectory() as d:
        path = Path(d) / "generated.txt"
        with path.open("wb") as f:
            subprocess.run([bitcount, "generate", str(k), str(min_len), str(max_len)],
                           stdout=f, check=True)
        out = run([bitcount, "measure", str(path)]).stdout
        lines = path.read_bytes().splitlines()
    return (int(re.search(r"counter = (\d+)", out)[1]),
            sum(bin(byte).count("1") for line in lines for byte in line),
            sum(len(line) for line in lines))


def timed_report_of(probe, args):
    """The probe's report, the processor seconds, user and system, that the
    probe's process took, and the seconds it ran."""
    # This process runs no other child meanwhile, so the children's totals
    # grow by the probe's alone.
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    r = run([probe, *args])
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if r.returncode != 0 or r.stderr:
        raise ValueError(f"{args}: status {r.returncode}, stderr {r.stderr!r}")
    cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    return json.loads(r.stdout), cpu, wall


def report_of(probe, args):
    return timed_report_of(probe, args)[0]


def check_fields(report, expected):
    return [f"{key} is {report.get(key)!r}, not {value!r}"
            for key, value in expected.items() if report.get(key) != value]


def check_environment(report, counted):
    """The clock, the pinning and, where the mode counts, the counters."""
    failures = check_fields(report, {"clock": "CLOCK_MONOTONIC"})
    cpu, pinning = report.get("cpu"), report.get("pinning")
    pinned = isinstance(cpu, int) and cpu >= 0 and pinning == "pinned"
    if not pinned and not (cpu is None and re.fullmatch(r"failed: \S.*", str(pinning))):
        failures.append(f"cpu {cpu!r} with pinning {pinning!r}")
    if counted:
        counters = report.get("hardware_counters", "")
        if counters != "available" and not re.fullmatch(r"unavailable: \S.*", counters):
            failures.append(f"hardware_counters is {counters!r}")
    return failures


def check_counts(sample, available, keys, least_branches):
    """Counts may go missing from a sample, but are never 0 in their
    place; a counted walk runs a branch per bit test at least."""
    failures = []
    branches, misses = (sample.get(key, 0) for key in keys)
    if not available:
        if branches is not None or misses is not None:
            failures.append(f"counts without counters in {sample}")
    elif branches is not None and (branches < least_branches or misses is None
                                   or not 0 <= misses <= branches):
        failures.append(f"counts of {sample}, against {least_branches} bit tests")
    return failures


ORDERS = ["branch-free", "generated", "sorted"]
# A pair's walks: the curve's three and never-seen strings, drawn for it.
PAIR_WALKS = ["branch-free", "generated", "never-seen", "sorted"]


def check_walk_report(report, bitcount, form, ks, pairs, seed, repeat=64, copies=1,
                      clean=(20000, 3)):
    facts = {k: generated(bitcount, k, 1, 5) for k in ks}
    failures = check_fields(report, {
        "mode": "walk", "form": FORMS[form], "ks": ks, "min": 1, "max": 5, "pairs": pairs,
        "repeat": repeat, "copies": copies, "seed": seed, "clean_strings": clean[0],
        "clean_walks": clean[1], "counters": [copies * facts[k][0] for k in ks]})
    failures += check_environment(report, True)

    # Every timed walk, the warm-up's too, counts each string's bits once.
    warmup = report.get("warmup", [])
    if [(s.get("k"), s.get("order")) for s in warmup] != [
            (k, o) for k in ks for o in ("generated", "sorted", "branch-free", "never-seen")] \
            or any("pair" in s for s in warmup):
        failures.append(f"the warm-up is {warmup}, not one sample of each order of each "
                        "size apart from the pairs")
    available = report.get("hardware_counters") == "available"
    never_seen = [s.get("bits") for s in warmup + report.get("samples", [])
                  if s.get("order") == "never-seen"]
    # Strings drawn afresh for each pair: about 3 set bits a string of 1-5
    # bytes of 33-127, and hardly ever the same count twice running.
    if any(not isinstance(b, int) or not 7 * k <= b <= 17 * k
           for b, k in zip(never_seen, [s.get("k") for s in warmup + report.get("samples", [])
                                        if s.get("order") == "never-seen"])) \
            or (len(never_seen) > 2 and len(set(never_seen)) < len(never_seen) // 2):
        failures.append(f"the never-seen walks counted {never_seen}, not strings of their own")
    # Over many strings, their bits come near what strings of 1-5 bytes of
    # 33-127 hold on average (the seed fixes them, so this never wavers).
    per_string = 3 * sum(bin(b).count("1") for b in range(33, 128)) / 95
    for s in warmup + report.get("samples", []):
        if s.get("order") == "never-seen" and s.get("k", 0) >= 10000 \
                and not 0.98 < s.get("bits", 0) / (s["k"] * per_string) < 1.02:
            failures.append(f"never-seen strings of {s['k']} strings counted {s.get('bits')} "
                            f"bits, not about {s['k'] * per_string:.0f}: not the same kind")
    for s in warmup + report.get("samples", []):
        if s.get("order") == "never-seen":
            continue
        _, set_bits, size = facts.get(s.get("k"), (0, -1, 0))
        if s.get("bits") != copies * set_bits:
            failures.append(f"a {s.get('order')} sample of {s.get('k')} strings counted "
                            f"{s.get('bits')!r} bits, not {copies * set_bits}")
        if not isinstance(s.get("ns_per_string"), (int, float)) or s["ns_per_string"] <= 0:
            failures.append(f"ns_per_string of {s}")
        # The branch-free walk has no branch per bit test to count.
        least = 0 if s.get("order") == "branch-free" else 8 * size * copies
        failures += check_counts(s, available, ("branches_per_walk", "misses_per_walk"), least)

    samples = report.get("samples", [])
    want = [(p, k) for p in range(pairs) for k in ks for _ in PAIR_WALKS]
    if [(s.get("pair"), s.get("k")) for s in samples] != want:
        failures.append(f"pairs run {[(s.get('pair'), s.get('k')) for s in samples]}, not "
                        "round the sizes")
    for i in range(0, len(samples), 4):
        orders = sorted(s.get("order") for s in samples[i:i + 4])
        if orders != PAIR_WALKS:
            failures.append(f"pair {samples[i].get('pair')} of {samples[i].get('k')} strings "
                            f"times {orders}")
    return failures


def check_walk(probe, bitcount, form):
    args = ["walk", "64", "1", "5", "8", "7"]
    report = report_of(probe, args)
    failures = check_walk_report(report, bitcount, form, [64], 8, 7)
    firsts = [s["order"] for s in report["samples"][::4]]
    if len(set(firsts)) < 2:
        failures.append(f"every pair of seed 7 starts with {firsts[0]}")
    again = [s["order"] for s in report_of(probe, args)["samples"]]
    if again != [s["order"] for s in report["samples"]]:
        failures.append(f"seed 7 ran {firsts}, then {again[::4]}")
    # Another seed, other pair orders and other never-seen strings.
    other = report_of(probe, ["walk", "64", "1", "5", "8", "8"])["samples"]
    if [s["order"] for s in other] == [s["order"] for s in report["samples"]] or \
            [s["bits"] for s in other if s["order"] == "never-seen"] == \
            [s["bits"] for s in report["samples"] if s["order"] == "never-seen"]:
        failures.append("seeds 7 and 8 ran the same pairs over the same never-seen strings")
    # Sizes in turn, copies and no untimed walk, and a list larger than the
    # caches.
    failures += check_walk_report(
        report_of(probe, ["walk", "--copies", "3", "--repeat", "0", "--clean-strings", "0",
                          "7,300,301", "1", "5", "2", "3"]), bitcount, form, [7, 300, 301], 2,
        3, repeat=0, copies=3, clean=(0, 3))
    failures += check_walk_report(
        report_of(probe, ["walk", "--repeat", "2", "200000", "1", "5", "1", "3"]),
        bitcount, form, [200000], 1, 3, repeat=2)
    return failures


def check_untimed_walks(probe):
    # Each sample of a list walks it repeat times before its timed walk, so
    # the probe's processor time is about repeat + 1 timed walks a sample,
    # and the rest of its work (making, sorting and copying 10,000 strings,
    # the never-seen strings' one walk and their count) far less. The
    # median sample stands for them all, unmoved by one that a busy machine
    # held up. Two copies make a list of 20,000 strings.
    repeat = 16
    args = ["walk", "--repeat", str(repeat), "--copies", "2", "--clean-strings", "0",
            "10000", "1", "5", "4", "11"]
    report, cpu, _ = timed_report_of(probe, args)
    samples = [s for s in report["warmup"] + report["samples"] if s["order"] != "never-seen"]
    timed = statistics.median(s["ns_per_string"] for s in samples) * 20000 / 1e9
    walked = (repeat + 1) * timed * len(samples)
    if not 0.6 * walked < cpu < 3 * walked:
        return [f"{args}: {len(samples)} samples of {repeat + 1} walks of "
                f"{timed * 1e3:.3f} ms come to {walked * 1e3:.1f} ms, against the probe's "
                f"{cpu * 1e3:.1f} ms of processor time"]
    return []


def check_clean_walks(probe):
    # Before each generated and sorted sample, the clean strings walked
    # clean-walks times: 10 samples (a warm-up and 4 pairs, two of each)
    # of 8 walks of 20,000 strings, each string about as dear as a
    # never-seen one, where the walks themselves are a few ms.
    base = ["walk", "--repeat", "0", "1000", "1", "5", "4", "11"]
    without, cpu_without, _ = timed_report_of(probe, [base[0], "--clean-strings", "0",
                                                      *base[1:]])
    report, cpu, _ = timed_report_of(probe, [base[0], "--clean-walks", "8", *base[1:]])
    per_string = statistics.median(s["ns_per_string"] for s in report["samples"]
                                   if s["order"] == "never-seen") / 1e9
    clean = 10 * 8 * 20000 * per_string
    if not cpu - cpu_without > 0.4 * clean:
        return [f"the clean walks took {(cpu - cpu_without) * 1e3:.1f} ms more processor time, "
                f"against the {clean * 1e3:.1f} ms of 80 walks of 20,000 never-seen strings"]
    return []


# The report's ns per string are rounded to 4 places, so a group's median
# here may sit a hair from the probe's own: a share this small either side
# of the 2% is taken both ways.
SLACK = 1e-4


def is_flat(ns, walks, slack):
    """Whether walks walks end a group (walk 1, 2-3, 4-7, ...) whose median
    is within 2% (plus slack) of the group before's, with 64 walks or more."""
    if walks < 64 or walks & (walks + 1):
        return False
    half = (walks + 1) // 2
    last = statistics.median(ns[half - 1:walks])
    before = statistics.median(ns[half // 2 - 1:half - 1])
    return abs(last - before) <= (0.02 + slack) * before


def at_a_cap(walks, report):
    return walks >= report["max_walks"] or (walks + 1) * report["k"] > report["max_strings"]


def stop_problems(ns, stopped, report):
    """Where a curve of walks ns, stopped as it says, breaks its rule."""
    early = [w for w in range(1, len(ns))
             if is_flat(ns, w, -SLACK) or at_a_cap(w, report)]
    if early:
        return [f"goes on after walk {early[0]}, where it should stop"]
    n = len(ns)
    right = {"flat": is_flat(ns, n, SLACK),
             "max_walks": n >= report["max_walks"] and not is_flat(ns, n, -SLACK),
             "max_strings": (n + 1) * report["k"] > report["max_strings"]
             and n < report["max_walks"] and not is_flat(ns, n, -SLACK)}
    if not right.get(stopped, False):
        return [f"stops {stopped!r} after walk {n}, against its rule"]
    return []


def check_curve_report(report, form, k, seed, max_walks=4096, max_strings=50000000,
                       stopped=None):
    failures = check_fields(report, {
        "mode": "curve", "form": FORMS[form], "k": k, "min": 1, "max": 5, "seed": seed,
        "max_walks": max_walks, "max_strings": max_strings})
    failures += check_environment(report, False)
    orders = report.get("orders", {})
    if sorted(orders) != ORDERS:
        return failures + [f"the curve's orders are {sorted(orders)}"]
    for name, order in orders.items():
        ns = order.get("walk_ns_per_string", [])
        if not ns or any(not isinstance(x, (int, float)) or x <= 0 for x in ns):
            failures.append(f"the {name} curve's walks are {ns[:8]}")
            continue
        failures += [f"the {name} curve {p}"
                     for p in stop_problems(ns, order.get("stopped"), report)]
        if stopped is not None and order.get("stopped") != stopped:
            failures.append(f"the {name} curve stopped {order.get('stopped')!r}, "
                            f"not {stopped!r}")
    return failures


def check_curve(probe, bitcount, form):
    failures = check_curve_report(report_of(probe, ["curve", "--max-walks", "100", "300", "1",
                                                    "5", "3"]), form, 300, 3, max_walks=100,
                                  stopped="max_walks")
    failures += check_curve_report(report_of(probe, ["curve", "--max-strings", "1000", "300",
                                                     "1", "5", "3"]),
                                   form, 300, 3, max_strings=1000, stopped="max_strings")
    # Defaults: flat or at a cap, as the machine learns it.
    report = report_of(probe, ["curve", "3000", "1", "5", "3"])
    failures += check_curve_report(report, form, 3000, 3)
    # Sets of their own: neither generate's strings, which walk mode walks,
    # nor each other's. (Other sets could count the same bits by chance, but
    # these don't.)
    _, set_bits, _ = generated(bitcount, 3000, 1, 5)
    bits = [report["orders"][o].get("bits") for o in ORDERS]
    if len({set_bits, *bits}) != 4:
        failures.append(f"the curve's sets count {bits} bits, generate's {set_bits}")
    return failures


def check_curve_times(probe):
    # Each walk is timed, and the walks are most of the probe's work: their
    # times add up to a large part of its processor time, and to no more
    # than it ran.
    args = ["curve", "--max-walks", "64", "20000", "1", "5", "3"]
    report, cpu, wall = timed_report_of(probe, args)
    timed = sum(sum(o["walk_ns_per_string"]) for o in report["orders"].values()) * 20000 / 1e9
    if not 0.5 * cpu < timed <= wall:
        return [f"{args}: the timed walks come to {timed * 1e3:.1f} ms of the probe's "
                f"{cpu * 1e3:.1f} ms of processor time and {wall * 1e3:.1f} ms run"]
    return []


COUNTING_SETS = {"sparse-random": (1, 1), "sparse-constant": (1, 0),
                 "dense-random": (8, 2), "dense-constant": (8, 0)}  # bytes, random bits a byte


def check_counting(report, repetitions, strings):
    """Each set walked once a repetition; '@' holds one bit, and a random
    bit is set half the time."""
    failures = []
    samples = report.get("counting", [])
    got = [(s.get("repetition"), s.get("set")) for s in samples]
    if sorted(got) != [(r, c) for r in range(repetitions) for c in sorted(COUNTING_SETS)]:
        failures.append(f"the counting sets ran {got}, not each once a repetition")
    for s in samples:
        length, random_bits = COUNTING_SETS.get(s.get("set"), (0, 0))
        mean = strings * (length + length * random_bits / 2)
        spread = 5 * (strings * length * random_bits) ** 0.5 / 2
        if not mean - spread <= s.get("bits", -1) <= mean + spread:
            failures.append(f"{s.get('bits')!r} bits in {s}")
        if s.get("ns", 0) <= 0 or abs(s.get("ns_per_string", 0) - s["ns"] / strings) > 1e-4:
            failures.append(f"ns and ns_per_string of {s}")
    return failures


def check_miss_cost_report(report, form, size, repetitions, seed, strings=16384):
    failures = check_fields(report, {"mode": "miss-cost", "form": FORMS[form], "bytes": size,
                                     "repetitions": repetitions, "seed": seed,
                                     "strings": strings})
    failures += check_counting(report, repetitions, strings)
    failures += check_environment(report, True)
    samples = report.get("samples", [])
    got = [(s.get("repetition"), s.get("buffer")) for s in samples]
    want = [(r, b) for r in range(repetitions) for b in ("ones", "random", "zeros")]
    if sorted(got) != want or [r for r, _ in got] != sorted(r for r, _ in got):
        failures.append(f"the buffers ran {got}, not each once a repetition")
    available = report.get("hardware_counters") == "available"
    # A fair coin's count over size bytes, within 5 standard deviations.
    spread = 5 * size ** 0.5 / 2
    odd = {"zeros": (0, 0), "ones": (size, size),
           "random": (size / 2 - spread, size / 2 + spread)}
    for s in samples:
        low, high = odd.get(s.get("buffer"), (0, -1))
        if not low <= s.get("odd_bytes", -1) <= high:
            failures.append(f"{s.get('odd_bytes')!r} odd bytes in {s}")
        ns = s.get("ns", 0)
        if ns <= 0 or abs(s.get("ns_per_byte", 0) - ns / size) > 1e-4:
            failures.append(f"ns and ns_per_byte of {s}")
        misses = s.get("misses", 0)
        if not available and misses is not None:
            failures.append(f"misses without counters in {s}")
        elif available and misses is not None and s.get("buffer") == "random" \
                and not 0.3 * size < misses < 0.7 * size:
            failures.append(f"{misses} misses over {size} random bytes")
    return failures


def check_miss_cost(probe, form):
    args = ["miss-cost", "--bytes", "1000000", "--repetitions", "5", "--seed", "4",
            "--strings", "3000"]
    report = report_of(probe, args)
    failures = check_miss_cost_report(report, form, 1000000, 5, 4, 3000)
    runs = [[s["buffer"] for s in report["samples"][3 * r:3 * r + 3]] for r in range(5)]
    if len({tuple(r) for r in runs}) < 2:
        failures.append(f"seed 4 runs the buffers {runs[0]} in every repetition")
    again = report_of(probe, args)["samples"]
    if [s["buffer"] for s in again] != [s["buffer"] for s in report["samples"]]:
        failures.append("seed 4 ran the buffers in two orders")
    # Defaults, with one repetition's worth of bytes to spare the machine.
    failures += check_miss_cost_report(report_of(probe, ["miss-cost", "--repetitions", "1"]),
                                       form, 16 * 1024 * 1024, 1, 1)
    return failures


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in FORMS:
        print(__doc__.strip().splitlines()[3], file=sys.stderr)
        return 2
    probe, bitcount, form = sys.argv[1:]
    failures = check_misuse(probe)
    failures += check_walk(probe, bitcount, form)
    failures += check_untimed_walks(probe)
    failures += check_clean_walks(probe)
    failures += check_curve(probe, bitcount, form)
    failures += check_curve_times(probe)
    failures += check_miss_cost(probe, form)
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
