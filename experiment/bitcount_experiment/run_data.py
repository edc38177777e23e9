"""The data that travels between the experiment's modules."""
from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, BinaryIO

# Every ratio is an order's time over the sorted order's time.
ORDERS = ("generated", "sorted", "reversed", "shuffled")
BASELINE = "sorted"


@dataclass(eq=False)
class Build:
    """One bitcount executable under test."""
    path: Path  # resolved, to run it
    shown: str = ""  # as the command line named it, for the outputs
    compiler: str = "unknown"
    form: str = "unknown"  # "branch per bit", "branch-free", "mixed" or "unknown"
    sites: dict[int, str] | None = None  # conditional branch address -> site
    problem: str | None = None  # why the disassembly couldn't be read
    build_type: str = "unknown"  # from a CMake cache beside it, else its recorded flags
    tag: str | None = None  # tells apart builds whose compiler and form agree

    def __post_init__(self):
        self.shown = self.shown or str(self.path)

    @property
    def label(self) -> str:
        return f"{self.compiler}, {self.form}" + (f" ({self.tag})" if self.tag else "")


def tell_apart(builds: list[Build]) -> None:
    """Builds whose compiler and form agree are tagged with their build type
    where it is theirs alone among them, else with their path."""
    labels = [b.label for b in builds]
    for b, label in zip(builds, labels):
        same = [x for x, other in zip(builds, labels) if other == label]
        if len(same) > 1:
            types = [x.build_type for x in same]
            b.tag = b.build_type if types.count(b.build_type) == 1 else b.shown


@dataclass(frozen=True)
class BitFacts:
    """Facts of a file's bytes, the same in every order."""
    bytes: int
    set_share: list[float]  # per bit: the share of bytes with it set
    # Per bit: the miss rate of a two-bit counter kept per value of the bit
    # tested just before it (bit i-1 of the byte; for bit 0, bit 7 of the
    # byte before), and the conditional entropy of the bit given that one.
    counter_miss: list[float]
    entropy: list[float]


@dataclass(frozen=True)
class OrderFacts:
    """Facts of one order: each line against the line before it."""
    lines: int
    # Per bit: the share of bytes whose bit equals the same bit of the byte
    # at the same position in the previous line (positions both lines have).
    same_as_previous_line: list[float]
    mean_shared_prefix: float  # bytes each line shares with the one before
    equal_length_share: float  # lines as long as the one before


@dataclass
class Reading:
    """What bitcount's reading rules did to a user's file, byte by byte:
    file_bytes = counted_bytes + newlines + nul_dropped_bytes."""
    file_bytes: int = 0  # the file's own size
    counted_bytes: int = 0  # in the strings the counting loop walks
    strings: int = 0
    newlines: int = 0  # removed, one a line
    nul_dropped_bytes: int = 0  # from a NUL to its piece's end, the NUL included
    nul_cut_strings: int = 0  # pieces cut at a NUL (one that begins with it is skipped)
    split_lines: int = 0  # lines past 1,023 bytes, each read as several strings
    split_bytes: int = 0  # the bytes of those lines
    cr_strings: int = 0  # strings of a carriage return alone: a CRLF file's blank lines


@dataclass(frozen=True)
class DataFacts:
    bits: BitFacts
    orders: dict[str, OrderFacts]


@dataclass(eq=False)
class Dataset:
    """The same strings, generated once or read from a user's file, in
    every order. A file's own order is kept under the first order's name,
    "generated", and shown as "given"."""
    lo: int
    hi: int
    strings: int
    axes: set[str] = field(default_factory=set)  # "length", "count" or "file"
    files: dict[str, Path] = field(default_factory=dict)
    bytes: int = 0  # size of each file
    counted_bytes: int = 0  # bytes the counting loop walks (newlines excluded)
    counter: int | None = None  # the set bits of those bytes, counted here
    facts: DataFacts | None = None  # worked out from the files after the timings
    label: str | None = None  # a user's file, as the command line named it
    source: Path | None = None
    sha256: str | None = None
    already_sorted: bool | None = None  # its own order is bitcount sort's
    # Of the neighbouring lines that differ, the share in byte order (1 where
    # none differ); and the share of neighbouring lines that are equal.
    sortedness: float | None = None
    equal_neighbours: float | None = None
    reading: Reading | None = None  # what the reading rules did to a user's file
    given_copy: BinaryIO | None = None  # the run's own copy of it, until its orders are made
    copy_problem: str | None = None  # why that copy couldn't be kept
    # The simulator's copies of the orders, when the strings are more than it
    # is given, and how many strings they hold.
    simulated_files: dict[str, Path] = field(default_factory=dict)
    simulated_strings: int | None = None

    @property
    def is_file(self) -> bool:
        return self.source is not None

    @property
    def range(self) -> str:
        return f"{self.lo}-{self.hi}"

    @property
    def key(self) -> str:
        return self.label if self.is_file else f"{self.range}/{self.strings}"

    @property
    def name(self) -> str:
        return self.label if self.is_file else f"{self.range}, {self.strings:,} strings"

    @property
    def first(self) -> str:
        """The name of the first order: as the data came."""
        return "given" if self.is_file else "generated"

    def shown(self, order: str) -> str:
        return self.first if order == "generated" else order


@dataclass
class Timing:
    """One measure run: which round, its place in the round, and the result."""
    round: int
    position: int
    ms: float
    warmup: bool = False


@dataclass
class Summary:
    median: float
    mean: float
    sd: float
    cv_pct: float
    n: int


@dataclass
class Interval:
    median: float
    low: float
    high: float
    method: str  # "order statistic" or "min-max"
    n: int
    confidence: float  # the chance the interval holds the true median

    @property
    def ci_name(self) -> str:
        """As a sentence names it: "95% CI"; none for a single sample."""
        return f"{self.confidence:.0%} CI" if self.n > 1 else "one round, no interval"

    @property
    def half_width_pct(self) -> float:
        if self.median == 0 or self.n < 2:
            return float("inf")
        return 100.0 * max(self.median - self.low, self.high - self.median) / self.median


@dataclass
class SiteFigure:
    site: str
    branches: int
    mispredicted: int


@dataclass
class Simulation:
    """Simulated conditional branches of string_bit_count for one file."""
    branches: int
    mispredicted: int
    sites: list[SiteFigure]

    @property
    def mispredicted_pct(self) -> float | None:
        return 100.0 * self.mispredicted / self.branches if self.branches else None


@dataclass(eq=False)
class Cell:
    """One build measured on one dataset: runs and simulations per order."""
    build: Build
    dataset: Dataset
    runs: dict[str, list[Timing]] = field(default_factory=lambda: {o: [] for o in ORDERS})
    counters: dict[str, int] = field(default_factory=dict)
    simulation: dict[str, Simulation | str] = field(default_factory=dict)  # or the reason
    failure: str | None = None
    # Per order, the predictor models' figures (replays.ModelRun), or why none.
    models: dict[str, list | str] = field(default_factory=dict)
    # What its rounds reached (rounds.Precision), once the timings are over.
    precision: Any = None

    def complete_rounds(self) -> list[int]:
        """Rounds in which every order ran (an interrupt can cut one short)."""
        sets = [{r.round for r in self.runs[o] if not r.warmup} for o in ORDERS]
        return sorted(set.intersection(*sets))

    def timed_runs(self, order: str) -> list[Timing]:
        done = set(self.complete_rounds())
        return [r for r in self.runs[order] if not r.warmup and r.round in done]

    def samples(self, order: str) -> list[float]:
        return [r.ms for r in self.timed_runs(order)]

    def rounds(self) -> int:
        return len(self.complete_rounds())

    def paired_ratios(self, order: str, over: str = BASELINE) -> list[float]:
        """Round by round, this order's time over another's in the same round;
        rounds where the other took no measurable time are left out."""
        mine = {r.round: r.ms for r in self.timed_runs(order)}
        base = {r.round: r.ms for r in self.timed_runs(over)}
        return [mine[k] / base[k] for k in sorted(mine.keys() & base.keys()) if base[k] > 0]


@dataclass
class Experiment:
    """Everything one run measured, as the report and the files show it."""
    builds: list[Build]
    datasets: list[Dataset]
    cells: list[Cell]
    # The options as parsed (options.Settings), kept for the stages that
    # run and record them; the report, the figures and the why are handed
    # the few fields they use instead.
    settings: Any
    context: dict
    probe: dict = field(default_factory=dict)  # build path -> its memorisation.ProbeRun
    probe_problem: dict[str, str] = field(default_factory=dict)  # build path -> why none
    warnings: list[str] = field(default_factory=list)
    failures: list[str] = field(default_factory=list)
    stopped_short: list[str] = field(default_factory=list)
    partial: bool = False
    warned_hardware: bool = False
    figures: list | None = None  # worked out once, when the measuring is over
    # By build path: what produced its simulated figures ("callgrind" or
    # "replay"), the replay's calibration (or why none), the check of its
    # valgrind model against callgrind, and each model's C(W) per W.
    simulation_source: dict[str, str] = field(default_factory=dict)
    calibration: dict[str, dict | str] = field(default_factory=dict)
    agreement: dict[str, dict] = field(default_factory=dict)
    model_capacity: dict[str, list] = field(default_factory=dict)
    models_problem: dict[str, str] = field(default_factory=dict)

    @property
    def started(self) -> bool:
        """A timing has been measured (a warm-up is none): before it, an
        interrupted run has nothing to write."""
        return (any(not r.warmup for c in self.cells for runs in c.runs.values() for r in runs)
                or any(p.points for p in self.probe.values()))
