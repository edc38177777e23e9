"""The command line: options, their defaults in full and quick runs, and
the checks that make a bad option exit 2 before any work starts."""
from __future__ import annotations

import argparse
import re
from pathlib import Path

from .tool import UsageError

FULL = {"ranges": "1-1,1-2,1-3,1-5,1-10,1-30,1-100", "strings": 100_000,
        "counts": "10000,30000,100000,300000,1000000", "pairs": 9,
        "probe_sizes": "300,1000,3000,10000,30000,100000,300000,1000000", "probe_pairs": 7}
QUICK = {"ranges": "1-1,1-5,1-30", "strings": 100_000, "counts": "10000,1000000", "pairs": 6,
         "probe_sizes": "300,3000,30000,1000000", "probe_pairs": 6}

SEED_MAX = 4294967295 - 2

DESCRIPTION = """\
Times `bitcount measure` over the same strings in four orders: generated (as
`bitcount generate` wrote them), sorted, reversed and shuffled (the sorted
file in a seeded random order: the control, which should time like
generated). The length sweep holds the number of strings fixed and varies
their lengths; the count sweep holds the lengths fixed and varies the
number of strings. Each file gets a discarded warm-up run, then rounds in
which every build times every order once, in a seeded random order. Where
valgrind is installed, its branch simulation shows which branch sites of
string_bit_count mispredict; where a bitcount-probe sits beside a build, it
finds how many strings the processor's predictor can learn."""

EPILOG = """\
Writes results.md, results.csv, branch_sites.csv, memorisation.csv,
results.json and PNG plots (with gnuplot) to --out. Exit status: 0 on
success (missing valgrind, gnuplot or hardware counters only make columns
say unavailable), 1 when a bitcount fails or two runs over the same strings
count different totals, 2 for a bad option or an unusable --out or
bitcount, 130 when interrupted (what was measured is written, marked
partial)."""


def _range(text: str) -> tuple[int, int]:
    m = re.fullmatch(r"\s*(\d+)-(\d+)\s*", text)
    if not m:
        raise UsageError(f"bad length range {text!r}: write MIN-MAX, e.g. 1-10")
    lo, hi = int(m.group(1)), int(m.group(2))
    if lo < 1 or lo > hi or hi > 1023:
        raise UsageError(f"bad length range {text!r}: need 1 <= MIN <= MAX <= 1023 (empty "
                         "lines are skipped and longer ones split when read)")
    return lo, hi


def ranges(text: str) -> list[tuple[int, int]]:
    if text.strip() == "none":
        return []
    return [_range(item) for item in text.split(",")]


def counts(text: str, what: str = "string count") -> list[int]:
    if text.strip() == "none":
        return []
    values = []
    for item in text.split(","):
        item = item.strip().replace("_", "")
        if not item.isdigit() or int(item) < 1 or int(item) > 4294967295:
            raise UsageError(f"bad {what} {item!r}: need a whole number from 1 to 4294967295")
        values.append(int(item))
    return values


def _positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text!r} must be at least 1")
    return value


def _percent(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not 0 < value < 100:
        raise argparse.ArgumentTypeError(f"{text!r} must be above 0 and below 100")
    return value


def parser(prog: str) -> argparse.ArgumentParser:
    ap = argparse.ArgumentParser(prog=prog, description=DESCRIPTION, epilog=EPILOG,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("bitcount", nargs="+", type=Path,
                    help="built bitcount executables, timed side by side on the same files")
    ap.add_argument("--ranges", help=f"length sweep: MIN-MAX ranges, each within 1-1023, or "
                    f"none (default {FULL['ranges']}; --quick {QUICK['ranges']})")
    ap.add_argument("--strings", help="strings per file in the length sweep "
                    f"(default {FULL['strings']:,})")
    ap.add_argument("--counts", help=f"count sweep: string counts, or none (default "
                    f"{FULL['counts']}; --quick {QUICK['counts']})")
    ap.add_argument("--range", default="1-5", help="lengths in the count sweep and the "
                    "memorisation probe (default 1-5)")
    ap.add_argument("--pairs", type=_positive, help="rounds per file, each timing every order "
                    f"once (default {FULL['pairs']}; --quick {QUICK['pairs']})")
    ap.add_argument("--target-ci", type=_percent, metavar="PCT",
                    help="add rounds until every ratio's 95%% interval is within PCT percent "
                    "of its median, or --max-pairs is reached")
    ap.add_argument("--max-pairs", type=_positive, default=40,
                    help="most rounds per file with --target-ci (default 40)")
    ap.add_argument("--seed", type=int, default=1,
                    help="seed of the run order, the shuffled order and the probe (default 1)")
    ap.add_argument("--out", type=Path, default=Path("results"),
                    help="folder for the results (default results)")
    ap.add_argument("--quick", action="store_true",
                    help="fewer ranges, counts and rounds: well under a minute")
    ap.add_argument("--no-cachegrind", action="store_true",
                    help="no valgrind simulation at all: the sim columns say unavailable")
    ap.add_argument("--jobs", type=_positive,
                    help="simulations run at once, after the timings (default: the CPUs)")
    ap.add_argument("--probe", type=Path, help="the bitcount-probe to use, with one bitcount "
                    "(default: the one beside it)")
    ap.add_argument("--no-probe", action="store_true", help="skip the memorisation probe")
    ap.add_argument("--probe-sizes", help=f"k values for the probe (default "
                    f"{FULL['probe_sizes']}; --quick {QUICK['probe_sizes']})")
    ap.add_argument("--probe-pairs", type=_positive, help="probe pairs per k (default "
                    f"{FULL['probe_pairs']}; --quick {QUICK['probe_pairs']})")
    return ap


def parse(argv: list[str], prog: str) -> argparse.Namespace:
    a = parser(prog).parse_args(argv)
    # A bare name would be looked up on PATH, not in this folder.
    a.bitcount = [p.absolute() for p in a.bitcount]
    if a.probe is not None:
        a.probe = a.probe.absolute()
    if len({p.resolve() for p in a.bitcount}) < len(a.bitcount):
        raise UsageError("a bitcount is named twice; each build is timed once a round")
    defaults = QUICK if a.quick else FULL
    for name in ("ranges", "strings", "counts", "pairs", "probe_sizes", "probe_pairs"):
        if getattr(a, name) is None:
            setattr(a, name, defaults[name])
    strings = counts(str(a.strings), "--strings")
    if len(strings) != 1:
        raise UsageError(f"--strings {a.strings}: one count, for every file of the length sweep")
    a.strings = strings[0]
    a.range_list = ranges(a.ranges)
    a.count_list = counts(a.counts)
    a.count_range = _range(a.range)
    a.probe_size_list = [] if a.no_probe else counts(a.probe_sizes, "probe size")
    if not a.range_list and not a.count_list:
        raise UsageError("both sweeps are empty: give --ranges or --counts")
    if a.target_ci is not None and a.max_pairs < a.pairs:
        raise UsageError(f"--max-pairs {a.max_pairs} is below --pairs {a.pairs}")
    if not 0 <= a.seed <= SEED_MAX:
        raise UsageError(f"--seed {a.seed}: need 0 to {SEED_MAX} (the probe gets seed + 2)")
    if a.probe is not None:
        if len(a.bitcount) > 1:
            raise UsageError("--probe names one probe, which times the loop it was built "
                             "with; with several builds each uses the probe beside it")
        if not a.probe.is_file():
            raise UsageError(f"--probe {a.probe} is not a file")
    return a


def usable_out(out: Path) -> None:
    """Makes the folder, or says why it can't be used (exit 2)."""
    if out.exists() and not out.is_dir():
        raise UsageError(f"--out {out} is not a folder")
    try:
        out.mkdir(parents=True, exist_ok=True)
        probe = out / ".bitcount-experiment-write-test"
        probe.write_bytes(b"")
        probe.unlink()
    except OSError as e:
        raise UsageError(f"--out {out} can't be written: {e.strerror}") from None
