#!/usr/bin/env python3
"""Runs the built bitcount-probe: misuse, and a short run's report.

usage: check_probe.py PROBE BITCOUNT

The report must be one JSON object whose counter is what `bitcount measure`
counts in `bitcount generate K MIN MAX`'s output, with a warm-up of each
order reported apart, then both orders timed once a pair, in an order the
seed fixes. What every sample's walks counted is held against the strings'
set bits, counted here; its times against the probe's own processor time.
"""
import json
import re
import resource
import subprocess
import sys
import tempfile
from pathlib import Path

MISUSE = [
    [],
    ["64", "1", "5", "2"],
    ["64", "1", "5", "2", "7", "8"],
    ["0", "1", "5", "2", "7"],
    ["64", "5", "1", "2", "7"],
    ["64", "1", "5", "0", "7"],
    ["64", "1", "5", "2", "-7"],
    ["64", "x", "5", "2", "7"],
    ["64", "1", "5", "2", "4294967296"],
    ["--sample-ms", "0", "64", "1", "5", "2", "7"],
    ["--sample-ms", "64", "1", "5", "2", "7"],
    ["--sample-ms"],
    ["--samples-ms", "1", "64", "1", "5", "2", "7"],
    ["64", "1", "5", "2", "7", "--sample-ms", "1"],
]


def run(argv):
    return subprocess.run(argv, capture_output=True, text=True)


def check_misuse(probe):
    failures = []
    for args in MISUSE:
        r = run([probe, *args])
        if r.returncode != 1 or not r.stdout.startswith("usage\n") or r.stderr:
            failures.append(f"{args}: status {r.returncode}, stdout {r.stdout[:40]!r}, "
                            f"stderr {r.stderr!r}")
    return failures


def counted_bits(bitcount, k, min_len, max_len):
    """What `bitcount measure` counts in the generated strings, and their set
    bits counted here, without the newlines."""
    with tempfile.TemporaryDirectory() as d:
        path = Path(d) / "generated.txt"
        with path.open("wb") as f:
            subprocess.run([bitcount, "generate", str(k), str(min_len), str(max_len)],
                           stdout=f, check=True)
        out = run([bitcount, "measure", str(path)]).stdout
        lines = path.read_bytes().splitlines()
    return (int(re.search(r"counter = (\d+)", out)[1]),
            sum(bin(byte).count("1") for line in lines for byte in line))


def timed_report_of(probe, args):
    """The probe's report and the processor seconds, user and system, that
    the probe's process took."""
    # This process runs no other child meanwhile, so the children's totals
    # grow by the probe's alone.
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = run([probe, *args])
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if r.returncode != 0 or r.stderr:
        raise ValueError(f"{args}: status {r.returncode}, stderr {r.stderr!r}")
    cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    return json.loads(r.stdout), cpu


def report_of(probe, args):
    return timed_report_of(probe, args)[0]


def sample_seconds(report):
    """Each sample's processor seconds, as its ns per string gives them."""
    strings = report["k"] * report["walks_per_sample"]
    return [s["ns_per_string"] * strings / 1e9 for s in report["samples"]]


def check_time_per_string(probe):
    # Walks of 20,000 strings are most of the probe's work, so its samples
    # add up to a large part of its processor time, and never to more.
    args = ["--sample-ms", "5", "20000", "1", "5", "4", "11"]
    report, cpu = timed_report_of(probe, args)
    walked = sum(sample_seconds(report))
    if not 0.3 * cpu < walked <= cpu:
        return [f"{args}: the samples come to {walked * 1e3:.3f} ms of the probe's "
                f"{cpu * 1e3:.3f} ms of processor time"]
    return []


def check_sample_length(probe):
    # One walk count serves both orders and must make the faster one's
    # samples last the target too. Sorted 1-1 strings walk about three to
    # four times faster than generated ones, so a count fitted to the
    # generated walk would cut the sorted samples well below the margin.
    sample_ms = 5
    args = ["--sample-ms", str(sample_ms), "20000", "1", "1", "4", "5"]
    report = report_of(probe, args)
    failures = []
    for sample, seconds in zip(report["samples"], sample_seconds(report)):
        if seconds < 0.6 * sample_ms / 1e3:
            failures.append(f"{args}: a {sample['order']} sample of pair {sample['pair']} "
                            f"lasted {seconds * 1e3:.3f} ms of {sample_ms} ms "
                            f"({report['walks_per_sample']} walks)")
    return failures


def check_report(report, bitcount, k, pairs, seed):
    failures = []
    measured, set_bits = counted_bits(bitcount, k, 1, 5)
    expected = {"k": k, "min": 1, "max": 5, "pairs": pairs, "sample_ms": 1, "seed": seed,
                "counter": measured}
    for key, value in expected.items():
        if report.get(key) != value:
            failures.append(f"{key} is {report.get(key)!r}, not {value!r}")
    walks = report.get("walks_per_sample")
    if not isinstance(walks, int) or walks < 1:
        failures.append(f"walks_per_sample is {walks!r}")
        walks = 0

    # Every walk, the warm-up's too, counts each string's bits once.
    warmup = report.get("warmup", [])
    if sorted(s.get("order") for s in warmup) != ["generated", "sorted"] \
            or any("pair" in s for s in warmup):
        failures.append(f"the warm-up is {warmup}, not one sample of each order apart "
                        "from the pairs")
    for s in warmup + report.get("samples", []):
        if s.get("bits") != walks * set_bits:
            failures.append(f"a {s.get('order')} sample's {walks} walks counted "
                            f"{s.get('bits')!r} bits, not {walks * set_bits}")
    counters = report.get("hardware_counters", "")
    available = counters == "available"
    if not available and not re.fullmatch(r"unavailable: \S.*", counters):
        failures.append(f"hardware_counters is {counters!r}")

    samples = report.get("samples", [])
    if [s.get("pair") for s in samples] != [p for p in range(pairs) for _ in range(2)]:
        failures.append(f"pairs run {[s.get('pair') for s in samples]}")
    for p in range(pairs):
        orders = sorted(s.get("order") for s in samples[2 * p:2 * p + 2])
        if orders != ["generated", "sorted"]:
            failures.append(f"pair {p} times {orders}")
    for s in samples:
        if not isinstance(s.get("ns_per_string"), (int, float)) or s["ns_per_string"] < 0:
            failures.append(f"ns_per_string of {s}")
        for key in ("branches_per_walk", "misses_per_walk"):
            value = s.get(key, 0)
            # Counts may go missing from a sample, but are never 0 in
            # their place.
            if value is not None and (not available or value <= 0):
                failures.append(f"{key} of {s} with counters {counters!r}")
    return failures


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    probe, bitcount = sys.argv[1], sys.argv[2]
    failures = check_misuse(probe)

    args = ["--sample-ms", "1", "64", "1", "5", "8", "7"]
    report = report_of(probe, args)
    failures += check_report(report, bitcount, 64, 8, 7)
    firsts = [s["order"] for s in report["samples"][::2]]
    if len(set(firsts)) != 2:
        failures.append(f"every pair of seed 7 starts with {firsts[0]}")
    again = [s["order"] for s in report_of(probe, args)["samples"][::2]]
    if again != firsts:
        failures.append(f"seed 7 ran {firsts}, then {again}")
    # Defaults, and a list that takes longer to walk than a sample.
    failures += check_report(report_of(probe, ["--sample-ms", "1", "20000", "1", "5", "1", "3"]),
                             bitcount, 20000, 1, 3)

    failures += check_time_per_string(probe)
    failures += check_sample_length(probe)

    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
