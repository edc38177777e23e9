"""The command line: options, their defaults in full and quick runs, and
the checks that make a bad option exit 2 before any work starts."""
from __future__ import annotations

import argparse
import re
import signal
import textwrap
from dataclasses import asdict, dataclass
from pathlib import Path

from .errors import UsageError
from .progress import LOG_VARIABLE

# The fixed-length row 3-3 is a control: every string has the same length,
# so the byte loop's branch has the same pattern for every string.
FULL = {"ranges": "1-1,1-2,1-3,1-5,1-10,1-30,1-100,3-3", "strings": 100_000,
        "counts": "10000,30000,100000,300000,1000000", "rounds": 9, "target_ci": 2.0,
        "probe_sizes": "250,8000", "probe_repeats": "64,1024",
        "probe_pairs": 30,
        # tage-8k, asked for by name, would take the models' walks past the
        # simulation's share of the budget.
        "models": "valgrind,bimodal,gshare-12-14,tage-32k,tage-64k,tage-sc-l-64k,"
                  "hashed-perceptron-64k"}
QUICK = {"ranges": "1-1,1-5,1-30,3-3", "strings": 100_000, "counts": "10000,1000000", "rounds": 6,
         "target_ci": 5.0,
         "probe_sizes": "250,8000", "probe_repeats": "64", "probe_pairs": 9,
         "models": "valgrind,gshare-12-14,tage-32k"}
SIMULATIONS = ("auto", "callgrind", "replay", "none")
# A model name and the bounds bitcount-replay holds its numbers to.
_MODEL = re.compile(r"^(valgrind|bimodal|tage-(8|32|64)k|tage-sc-l-(32|64)k|"
                    r"hashed-perceptron-(32|64)k|perceptron)$")
_NUMBER = re.compile(r"[1-9][0-9]*")
_NUMBERED = {"bimodal": lambda n: len(n) == 1 and 1 <= n[0] <= 28,
             "gshare": lambda n: len(n) == 2 and 1 <= n[0] <= n[1] <= 28,
             "perceptron": lambda n: len(n) == 2 and 1 <= n[0] <= 128 and 1 <= n[1] <= 16}


def _known_model(name: str) -> bool:
    if _MODEL.match(name):
        return True
    kind, _, rest = name.partition("-")
    numbers = rest.split("-")
    # Numbers as the model's own name writes them: ASCII, no leading zero,
    # so that one model has one name in every file and every run.
    return (kind in _NUMBERED and all(_NUMBER.fullmatch(x) for x in numbers)
            and _NUMBERED[kind]([int(x) for x in numbers]))


@dataclass(frozen=True)
class Settings:
    """Everything the command line decides, parsed and checked once."""
    bitcount: tuple[Path, ...]
    shown: tuple[str, ...]  # the builds as the command line named them
    ranges: tuple[tuple[int, int], ...]  # the length sweep
    strings: int  # strings per file of the length sweep
    counts: tuple[int, ...]  # the count sweep
    count_lengths: tuple[int, int]  # lengths of the count sweep and the probe
    rounds: int
    target_ci: float | None  # percent
    max_rounds: int
    seed: int
    out: Path
    quick: bool
    simulation: str  # one of SIMULATIONS
    jobs: int | None
    probe: Path | None
    probe_sizes: tuple[int, ...]  # empty without the probe
    probe_repeats: tuple[int, ...]  # W: untimed walks before each timed one
    probe_pairs: int
    command: tuple[str, ...]  # the command line that runs this again
    files: tuple[str, ...] = ()  # the user's files, as the command line named them
    simulate_lines: int = 1_000_000  # the most strings a simulation is given
    file_limit: int = 4 << 30  # the most bytes read from a --file that isn't a regular file
    models: tuple[str, ...] = ()  # the predictor models replayed
    baseline: bool = True  # keep the run before as the baseline and compare with it

    @property
    def seeds(self) -> dict[str, int]:
        return {"rounds": self.seed, "shuffled_order": self.seed + 1, "probe": self.seed + 2}

    def recorded(self) -> dict:
        """As results.json records them, under the options' own names."""
        d = asdict(self)
        # The builds are recorded with their figures; the command as typed.
        del d["bitcount"], d["shown"]
        # What is kept in --out, not how the run measures: the command says it.
        del d["baseline"]
        d["ranges"] = [f"{lo}-{hi}" for lo, hi in self.ranges]
        d["count_lengths"] = "{}-{}".format(*self.count_lengths)
        d["target_ci_pct"] = d.pop("target_ci")
        d["out"] = str(self.out)
        d["probe"] = None if self.probe is None else str(self.probe)
        d["seeds"] = self.seeds
        return d

SEED_MAX = 4294967295 - 2
# Rounds added for a target stop at the timings' share of the run long
# before this, unless the files are tiny.
MAX_ROUNDS = 200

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

# The signals that stop a run, as the help names them; the exit status is
# 128 + the signal's number.
STOP_SIGNALS = (("Ctrl-C", signal.SIGINT), ("SIGTERM", signal.SIGTERM),
                ("SIGHUP", signal.SIGHUP))
# What --quick makes fewer, by the name of its default.
QUICK_FEWER = {"ranges": "ranges", "counts": "counts", "rounds": "rounds",
               "probe_sizes": "probe sizes", "probe_repeats": "probe repeats",
               "probe_pairs": "probe pairs", "models": "models",
               "target_ci": "rounds added (to a wider interval)"}


def _fewer() -> str:
    words = [w for name, w in QUICK_FEWER.items() if FULL[name] != QUICK[name]]
    return ", ".join(words[:-1]) + " and " + words[-1] if len(words) > 1 else words[0]


def _stopped() -> str:
    return ", ".join(f"{128 + int(number)} for {name}" for name, number in STOP_SIGNALS)


class _Wrapper(textwrap.TextWrapper):
    """Breaks at blanks and after a list's commas (not a number's, as in
    100,000), never at a hyphen: a model's name, a range or a path stays
    whole."""

    def _split(self, text: str) -> list[str]:
        return [piece for chunk in super()._split(text)
                for piece in re.split(r"(?<=,)(?!\d{3}(?!\d))(?=\S)", chunk)]


def paragraphs(*texts: str) -> str:
    """Texts refilled to 76 columns, a blank line between them, for --help."""
    wrap = _Wrapper(76, break_on_hyphens=False, break_long_words=False)
    return "\n\n".join(wrap.fill(" ".join(x.split())) for x in texts)


EPILOG = paragraphs(
    """Writes results.md, results.html (the same report as one page, its
    pictures inline), results.csv, branch_sites.csv, memorisation.csv,
    capacity.csv, learning.csv, models.csv, model_capacity.csv, data_facts.csv,
    results.json and PNG plots (with gnuplot) to --out, the probe's four files
    only where it runs; over an earlier complete run of the same settings,
    that run as baseline/ and the comparison with it as baseline.json
    (--no-baseline: neither).""",
    f"""Progress goes to standard error: on a terminal, one line updated in
    place with the step, the count and the time left; elsewhere a plain line
    a step. {LOG_VARIABLE}=FILE logs every step with the time left it was
    shown with, as JSON lines, and at the end each phase's planned and actual
    seconds.""",
    f"""Exit status: 0 on success (missing valgrind, gnuplot or hardware
    counters only make columns say unavailable); 1 when a bitcount fails, two
    runs over the same strings count different totals or a file or the report
    can't be written (an earlier run in --out stays whole, the new files
    beside it); 2 for a bad option, an unusable bitcount or --file, or an
    --out that is unusable or in use by another run; 128 + the signal when
    stopped by one: {_stopped()} (what was measured is written, marked
    partial; before the first timing, --out is left as it was).""") + """

  %(prog)s compare A B [C ...]
      sets two or more runs' results side by side (an executable named
      compare is given as ./compare)
  %(prog)s report DIR [--out OUT]
      draws every file of a recorded run again from its results.json (an
      executable named report is given as ./report)"""


class HelpFormatter(argparse.RawDescriptionHelpFormatter):
    """Options' help wrapped where _Wrapper breaks."""

    def _split_lines(self, text: str, width: int) -> list[str]:
        return _Wrapper(width, break_on_hyphens=False,
                        break_long_words=False).wrap(" ".join(text.split()))


def _default(name: str, show=str) -> str:
    """An option's default in a full run and under --quick, as --help says it."""
    full, quick = show(FULL[name]), show(QUICK[name])
    return f"default {full}" + (f"; --quick {quick}" if quick != full else ", --quick too")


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
        item = item.strip()
        # ASCII digits, grouped by underscores as Python writes them: isdigit
        # would take other scripts' digits too.
        if not re.fullmatch(r"[0-9]+(_[0-9]+)*", item) or not 1 <= int(item) <= 4294967295:
            raise UsageError(f"bad {what} {item!r}: need a whole number from 1 to 4294967295")
        values.append(int(item))
    return values


def models(text: str) -> tuple[str, ...]:
    """--models: `none`, or model names separated by commas."""
    if text == "none":
        return ()
    names = text.split(",")
    bad = next((n for n in names if not _known_model(n)), None)
    if bad is not None:
        raise UsageError(
            f"--models: unknown model {bad!r}: choose from valgrind, bimodal[-N] (N 1 to 28), "
            "gshare-H-N (1 <= H <= N <= 28), tage-8k, tage-32k, tage-64k, tage-sc-l-32k, "
            "tage-sc-l-64k, hashed-perceptron-32k, hashed-perceptron-64k, "
            "perceptron[-H-N] (H 1 to 128, N 1 to 16), or none")
    return tuple(dict.fromkeys(names))


def _bytes(text: str) -> int:
    """A size: a positive whole number of bytes, K, M or G for KiB, MiB or GiB."""
    m = re.fullmatch(r"([0-9]+)([KMG]?)", text.strip())
    if not m or int(m.group(1)) == 0:
        raise argparse.ArgumentTypeError(f"{text!r} isn't a size (a whole number of bytes, "
                                         "or with K, M or G)")
    return int(m.group(1)) << {"": 0, "K": 10, "M": 20, "G": 30}[m.group(2)]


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
                                 formatter_class=HelpFormatter)
    # As typed, so that the outputs name each build as the user did.
    ap.add_argument("bitcount", nargs="+",
                    help="built bitcount executables, timed side by side on the same files")
    ap.add_argument("--ranges", help=f"length sweep: MIN-MAX ranges, each within 1-1023, or "
                    f"none ({_default('ranges')})")
    ap.add_argument("--strings", help="strings per file in the length sweep "
                    f"({_default('strings', '{:,}'.format)})")
    ap.add_argument("--counts", help=f"count sweep: string counts, or none "
                    f"({_default('counts')})")
    ap.add_argument("--count-lengths", dest="count_lengths", default="1-5",
                    metavar="MIN-MAX", help="lengths in the count sweep and the memorisation "
                    "probe (default 1-5)")
    ap.add_argument("--rounds", dest="rounds", type=_positive,
                    help="rounds per file, each timing every order once: given alone, "
                    "exactly this many; else the least before rounds are added "
                    f"({_default('rounds')})")
    ap.add_argument("--target-ci", type=_percent, metavar="PCT",
                    help="add rounds, the widest first, until each answer ratio's (generated "
                    "and shuffled, or a file's given and shuffled, over sorted) 95%% interval is "
                    "within PCT percent of its median, the timings' share of the run is spent "
                    f"or --max-rounds is reached (default {FULL['target_ci']:g}; --quick "
                    f"{QUICK['target_ci']:g}; none with --rounds alone)")
    ap.add_argument("--max-rounds", dest="max_rounds", type=_positive,
                    default=MAX_ROUNDS, help="most rounds per file while adding them "
                    f"(default {MAX_ROUNDS})")
    ap.add_argument("--seed", type=int, default=1,
                    help="seed of the run order, the shuffled order and the probe (default 1)")
    _out_options(ap)
    ap.add_argument("--quick", action="store_true",
                    help=f"fewer {_fewer()}: well under a minute")
    ap.add_argument("--simulation", choices=SIMULATIONS, default="auto",
                    help="simulated branch prediction: auto (bitcount-replay's model of "
                    "valgrind's predictor where it agrees with callgrind on the build, else "
                    "callgrind, where valgrind is installed), callgrind (valgrind must be "
                    "there), replay (the model, checked where valgrind is installed), or "
                    "none (the sim columns say unavailable); default auto")
    ap.add_argument("--file", dest="files", action="append", default=[], metavar="PATH",
                    help="also time a file of your own, its lines as bitcount reads them, in "
                    "four orders: given, sorted, reversed and shuffled (repeatable)")
    ap.add_argument("--models", metavar="LIST",
                    help=f"predictor models replayed over the count sweep and the probe's "
                    f"walks, or none ({_default('models')}; also bimodal-N, gshare-H-N, "
                    "perceptron[-H-N])")
    ap.add_argument("--file-limit", type=_bytes, default=4 << 30, metavar="BYTES",
                    help="read at most BYTES from a --file that isn't a regular file (a pipe, "
                    "a device), with K, M or G for KiB, MiB or GiB; past it the run stops "
                    "before timing (default 4G)")
    ap.add_argument("--simulate-lines", type=_positive, default=1_000_000, metavar="N",
                    help="simulate at most the first N strings of a file (default 1,000,000)")
    ap.add_argument("--jobs", type=_positive,
                    help="simulations run at once, after the timings (default: the CPUs)")
    _probe_options(ap)
    _earlier_spellings(ap)
    return ap


def _out_options(ap: argparse.ArgumentParser) -> None:
    ap.add_argument("--out", type=Path, default=Path("results"),
                    help="folder for the results (default results)")
    ap.add_argument("--no-baseline", action="store_true",
                    help="don't keep the run before in --out as baseline/, nor compare with "
                    "it (by default an earlier complete run of the same settings is kept "
                    "and each headline ratio shown against it)")


def _earlier_spellings(ap: argparse.ArgumentParser) -> None:
    """The options' earlier names, which still work, unlisted."""
    ap.add_argument("--no-cachegrind", dest="simulation", action="store_const", const="none",
                    help=argparse.SUPPRESS)
    for old, dest, kind in (("--range", "count_lengths", str), ("--pairs", "rounds", _positive),
                            ("--max-pairs", "max_rounds", _positive)):
        ap.add_argument(old, dest=dest, type=kind, default=argparse.SUPPRESS,
                        help=argparse.SUPPRESS)


def _probe_options(ap: argparse.ArgumentParser) -> None:
    ap.add_argument("--probe", type=Path, help="the bitcount-probe to use, with one bitcount "
                    "(default: the one beside it)")
    ap.add_argument("--no-probe", action="store_true", help="skip the memorisation probe "
                    "(a run of --file alone skips it unless a --probe option is given)")
    ap.add_argument("--probe-sizes", help="k values for the probe: it walks them and "
                    "1,000*2^(i/4) between the least and the most, and 10,000 for the order "
                    f"effect ({_default('probe_sizes')})")
    ap.add_argument("--probe-repeats", metavar="LIST", help="W values: walks of the same "
                    "strings before each timed walk, each giving a capacity C(W) "
                    f"({_default('probe_repeats')})")
    ap.add_argument("--probe-pairs", type=_positive, help="probe pairs per k, fewer at a "
                    "W too large for the time allowed "
                    f"({_default('probe_pairs')})")


def parse(argv: list[str], prog: str, command: tuple[str, ...] = ()) -> Settings:
    """The settings of a run, or UsageError saying what is wrong."""
    a = parser(prog).parse_args(argv)
    # A bare name would be looked up on PATH, not in this folder.
    bitcount = tuple(Path(p).absolute() for p in a.bitcount)
    probe = None if a.probe is None else a.probe.absolute()
    if len({p.resolve() for p in bitcount}) < len(bitcount):
        raise UsageError("a bitcount is named twice; each build is timed once a round")
    defaults = QUICK if a.quick else FULL
    given = {name: getattr(a, name) if getattr(a, name) is not None else defaults[name]
             for name in ("ranges", "strings", "counts", "rounds", "probe_sizes",
                          "probe_repeats", "probe_pairs", "models")}
    strings = counts(str(given["strings"]), "--strings")
    if len(strings) != 1:
        raise UsageError(f"--strings {a.strings}: one count, for every file of the length sweep")
    sweeps = (tuple(ranges(given["ranges"])), tuple(counts(given["counts"])))
    settings = Settings(
        bitcount=bitcount, shown=tuple(a.bitcount), ranges=sweeps[0], strings=strings[0],
        counts=sweeps[1], count_lengths=_range(a.count_lengths),
        rounds=given["rounds"], target_ci=_target(a, defaults), max_rounds=a.max_rounds,
        seed=a.seed,
        out=a.out, quick=a.quick, simulation=a.simulation, jobs=a.jobs, probe=probe,
        probe_sizes=() if not _probed(a, sweeps) else tuple(sorted(set(counts(
            given["probe_sizes"], "probe size")))),
        probe_repeats=tuple(sorted(set(counts(given["probe_repeats"], "probe repeat")))),
        probe_pairs=given["probe_pairs"], command=tuple(command), files=tuple(a.files),
        simulate_lines=a.simulate_lines, file_limit=a.file_limit, models=models(given["models"]),
        baseline=not a.no_baseline)
    _check(settings)
    return settings


def _target(a: argparse.Namespace, defaults: dict) -> float | None:
    """The target of the rounds: as given, else the run's own, unless
    --rounds alone fixes their count."""
    if a.target_ci is not None:
        return a.target_ci
    return None if a.rounds is not None else defaults["target_ci"]


def _probed(a: argparse.Namespace, sweeps: tuple) -> bool:
    """Whether the probe runs: unless --no-probe, by default where a sweep
    runs, and in a run of the user's files alone only when a probe option
    asks for it (it answers a question about the processor, not the files)."""
    if a.no_probe:
        return False
    asked = any(getattr(a, name) is not None
                for name in ("probe", "probe_sizes", "probe_repeats", "probe_pairs"))
    return asked or any(sweeps) or not a.files


def _check(s: Settings) -> None:
    if not s.ranges and not s.counts and not s.files:
        raise UsageError("both sweeps are empty and no --file is given: give --ranges, "
                         "--counts or --file")
    if len(set(s.files)) < len(s.files):
        raise UsageError("a --file is named twice")
    if s.target_ci is not None and s.max_rounds < s.rounds:
        raise UsageError(f"--max-rounds {s.max_rounds} is below the {s.rounds} rounds every "
                         "file gets (--rounds)")
    if not 0 <= s.seed <= SEED_MAX:
        raise UsageError(f"--seed {s.seed}: need 0 to {SEED_MAX} (the probe gets seed + 2)")
    if s.probe is not None:
        if len(s.bitcount) > 1:
            raise UsageError("--probe names one probe, which times the loop it was built "
                             "with; with several builds each uses the probe beside it")
        if not s.probe.is_file():
            raise UsageError(f"--probe {s.probe} is not a file")
