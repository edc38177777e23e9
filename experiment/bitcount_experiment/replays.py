"""Predictor models over the counting loop's exact branch stream, by
bitcount-replay: their figures for a file, the walks that find each one's
capacity C(W) as the probe finds the processor's, and the check that its
model of valgrind's predictor gives callgrind's figures."""
from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path

from . import runner, tool
from .run_data import SiteFigure, Simulation

# The check: callgrind's per-site counts exactly, and its mispredictions
# within this share at every site that mispredicts more than MISSED of its
# runs. Fewer misses than that are mostly the start-up's, which trained
# callgrind's table before the counting began and which the replay, starting
# afresh, can't have.
TOLERANCE = 0.02
MISSED = 0.01
# A gap of this many misses at a site is the start-up's too, whatever its
# share: on a small file (a user's of a few thousand lines) the replay sits a
# constant 20-30 misses from callgrind, which is no fault of its model.
START_UP_MISSES = 32
CHECK_STRINGS = 50_000


@dataclass(frozen=True)
class Design:
    """What a model is built as, for a reader: a phrase naming its design
    and size ("a 64 KiB hashed perceptron"), and its storage in bytes, by
    which models can be ordered."""
    phrase: str
    storage: int  # bytes, as bitcount-replay's configuration counts them


def _storage_text(storage: int) -> str:
    """64 KiB, 62.8 KiB, 44-byte."""
    if storage < 1024:
        return f"{storage}-byte"
    kib = storage / 1024
    return f"{kib:.0f} KiB" if kib == round(kib) else f"{kib:.1f} KiB"


# The models of one size: their storage in bits, each table's entries times
# its bits, and what the design is called.
# TAGE with a statistical corrector and a loop predictor, as its family is
# called: the phrase must fit a table's column.
_TAGE_SC_L = "TAGE-SC-L"
_FIXED = {
    "valgrind": (2 ** 14 * 2, "two-bit table"),
    "bimodal": (2 ** 14 * 2, "bimodal table"),
    "perceptron": (2 ** 9 * 33 * 8, "perceptron"),
    # The base's two-bit counters, then the tagged tables' entries of a
    # 3-bit counter, 2 useful bits and the tag.
    "tage-8k": (2 ** 12 * 2 + 4 * 2 ** 10 * 13, "TAGE"),
    "tage-32k": (2 ** 13 * 2 + 8 * 2 ** 11 * 14, "TAGE"),
    "tage-64k": (2 ** 13 * 2 + 8 * 2 ** 12 * 16, "TAGE"),
    # TAGE's, the corrector's six-bit counters, 64 loop entries of 44 bits.
    "tage-sc-l-32k": (2 ** 11 * 2 + 9 * 2 ** 11 * 13 + 4 * 2 ** 9 * 6 + 64 * 44, _TAGE_SC_L),
    "tage-sc-l-64k": (2 ** 12 * 2 + 9 * 2 ** 12 * 13 + 4 * 2 ** 10 * 6 + 64 * 44, _TAGE_SC_L),
    "hashed-perceptron-32k": (16 * 2 ** 11 * 8, "hashed perceptron"),
    "hashed-perceptron-64k": (16 * 2 ** 12 * 8, "hashed perceptron"),
}
# The models named with their sizes: their storage in bits from the numbers.
_NUMBERED = {
    "bimodal": (1, lambda n: 2 ** n[0] * 2, "bimodal table"),
    "gshare": (2, lambda n: 2 ** n[1] * 2, "gshare"),
    "perceptron": (2, lambda n: 2 ** n[1] * (n[0] + 1) * 8, "perceptron"),
}


def design(name: str) -> Design | None:
    """The design behind a model's name (one options.models takes), or None
    for a name that is no model's."""
    if name in _FIXED:
        bits, what = _FIXED[name]
    else:
        kind, _, rest = name.partition("-")
        count, storage_bits, what = _NUMBERED.get(kind, (0, None, ""))
        numbers = rest.split("-")
        if storage_bits is None or len(numbers) != count or not all(
                x.isascii() and x.isdigit() for x in numbers):
            return None
        bits = storage_bits([int(x) for x in numbers])
    storage = (bits + 7) // 8
    return Design(f"a {_storage_text(storage)} {what}", storage)


class ReplayFailed(runner.ProgramFailed):
    """bitcount-replay failed or printed something unexpected."""


def find(bitcount: Path) -> Path | None:
    """bitcount-replay beside the bitcount, or where an install puts it:
    BITCOUNT_EXPERIMENT_REPLAY, which the installed entry sets for its own
    install, or ../libexec/bitcount/bitcount-replay."""
    return tool.companion(bitcount, "bitcount-replay", "BITCOUNT_EXPERIMENT_REPLAY",
                          "../libexec/bitcount/bitcount-replay")


@dataclass
class ModelRun:
    """One model's figures over one stream."""
    name: str
    configuration: str
    branches: int
    mispredictions: int
    sites: list[dict] = field(default_factory=list)  # site, address, branches, taken, ...
    around: dict = field(default_factory=dict)
    misses_per_string: float | None = None  # of a walk

    @property
    def rate(self) -> float | None:
        return self.mispredictions / self.branches if self.branches else None

    def simulation(self) -> Simulation:
        """As callgrind's figures are kept: per site, the copies together."""
        by_site: dict[str, list[int]] = {}
        for s in self.sites:
            into = by_site.setdefault(s["site"], [0, 0])
            into[0] += int(s["branches"])
            into[1] += int(s["mispredictions"])
        return Simulation(self.branches, self.mispredictions,
                          [SiteFigure(site, b, m) for site, (b, m) in by_site.items()])

    def recorded(self) -> dict:
        return {"name": self.name, "configuration": self.configuration,
                "branches": self.branches, "mispredictions": self.mispredictions,
                "mispredicted_pct": None if self.rate is None else 100 * self.rate,
                "sites": self.sites, "around": self.around}


# The replay plays a byte's eight branches through each model in well
# under a microsecond: at ten a byte and model, after half a minute to
# start, a replay still going is stuck.
SECONDS_PER_BYTE = 10e-6


def _run(replay: Path, args: list, what: str, work_bytes: float, models: int) -> dict:
    return runner.run_json([replay, *args], f"bitcount-replay {what}",
                           runner.limit(work_bytes * max(1, models), SECONDS_PER_BYTE),
                           ReplayFailed)


def _size(path: Path) -> int:
    try:
        return path.stat().st_size
    except OSError:
        return 0  # the replay says why it can't read it


def _model_run(m: dict) -> ModelRun:
    return ModelRun(str(m["name"]), str(m["configuration"]), int(m["branches"]),
                    int(m["mispredictions"]), list(m["sites"]), dict(m["around"]),
                    m.get("misses_per_string"))


def replay_file(replay: Path, branches: Path, strings: Path,
                models: tuple[str, ...]) -> list[ModelRun]:
    data = _run(replay, ["--models", ",".join(models), branches, strings], strings.name,
                _size(strings), len(models))
    try:
        return [_model_run(m) for m in data["models"]]
    except (KeyError, TypeError, ValueError) as e:
        raise ReplayFailed(f"{replay} printed something unexpected ({e})") from None


def replay_walk(replay: Path, branches: Path, strings: Path, models: tuple[str, ...], k: int,
                repeat: int, longest: int) -> dict[str, dict[str, ModelRun]]:
    """Model -> order (generated, sorted) -> the counted walk of the first
    k strings, of at most `longest` bytes, after `repeat` uncounted ones."""
    data = _run(replay, ["--models", ",".join(models), "--walk", k, "--repeat", repeat,
                         "--sorted", branches, strings], f"walk {k} at W {repeat}",
                # Both orders, each walk played repeat + 1 times.
                2 * (repeat + 1) * k * (longest + 1), len(models))
    try:
        found = {m["name"]: {o["order"]: _model_run({**o, "name": m["name"],
                                                     "configuration": m["configuration"]})
                             for o in m["orders"]} for m in data["models"]}
        if any(o.misses_per_string is None for orders in found.values() for o in orders.values()):
            raise ValueError("a walk without its misses per string")
        return found
    except (KeyError, TypeError, ValueError) as e:
        raise ReplayFailed(f"{replay} printed something unexpected ({e})") from None


def disagreements(replayed: Simulation, reference: Simulation) -> list[str]:
    """Where the replay's valgrind model misses callgrind's figures: a
    site's runs that differ at all, or mispredictions off by more than
    TOLERANCE (and START_UP_MISSES) where callgrind's pass MISSED of its runs."""
    mine = {s.site: s for s in replayed.sites}
    found = []
    for ref in reference.sites:
        got = mine.get(ref.site)
        if got is None or got.branches != ref.branches:
            found.append(f"{ref.site}: {ref.branches:,} runs in callgrind, "
                         f"{got.branches if got else 0:,} replayed")
        elif _held(ref, got) and abs(got.mispredicted - ref.mispredicted) > max(
                TOLERANCE * ref.mispredicted, START_UP_MISSES):
            found.append(f"{ref.site}: {ref.mispredicted:,} mispredicted in callgrind, "
                         f"{got.mispredicted:,} replayed")
    extra = set(mine) - {s.site for s in reference.sites}
    found += [f"{s}: replayed, not in callgrind" for s in sorted(extra) if mine[s].branches]
    return found


def _held(ref: SiteFigure, got: SiteFigure) -> bool:
    """Whether the check holds a site to TOLERANCE: where either callgrind
    or the replay mispredicts more than MISSED of its runs."""
    return bool(ref.branches) and max(ref.mispredicted, got.mispredicted) > MISSED * ref.branches


def worst_gap(replayed: Simulation, reference: Simulation) -> float | None:
    """The largest relative gap in mispredictions over the sites the check
    holds to TOLERANCE (a site callgrind never missed counts as infinite)."""
    mine = {s.site: s for s in replayed.sites}
    gaps = [abs(mine[r.site].mispredicted - r.mispredicted) / r.mispredicted
            if r.mispredicted else float("inf")
            for r in reference.sites if r.site in mine and _held(r, mine[r.site])]
    return max(gaps, default=None)


# A model's walk is learned by the rule that judges this processor's pairs
# (capacity.judge), on misses instead of time: its generated order's misses
# a string lie below the midpoint between its smallest walk's and those of
# the model's own walk it can't learn (its walk of the largest k, once
# warmed). A model whose smallest walk misses at least half as often as that
# walk is already past the midway from no misses to it: it learns none, as
# the processor learns none when its smallest walk's unlearned share is at
# least one half. The scan starts at START_K, the smallest walk, and
# multiplies by GROW until a walk isn't learned, then halves the gap until
# it is within capacity.TOLERANCE.
#
# The replay starts each model afresh, its tables as built, before the W
# repetitions of each order: it has seen none of the strings, as the
# processor hasn't after its walk of never-seen strings, but nor has it seen
# any others, which the processor's start has.
START = "afresh"
START_K = 2
GROW = 4
# Strings a walk may play in all, its uncounted repetitions and both
# orders: a few seconds of the largest TAGE. Larger k at a large W are left
# out, and said so.
STRINGS_PER_WALK = 4_000_000


@dataclass
class ModelPoint:
    k: int
    repeat: int
    generated: float  # misses per string of the counted walk
    sorted: float


@dataclass
class ModelCapacity:
    """One model's C(W) and the walks that found it."""
    model: str
    repeat: int
    reference: ModelPoint  # a walk it can't learn
    points: list[ModelPoint] = field(default_factory=list)  # by k
    learned: int | None = None
    not_learned: int | None = None
    skipped: list[int] = field(default_factory=list)  # over STRINGS_PER_WALK

    @property
    def smallest(self) -> ModelPoint | None:
        """The walk the line is drawn from: the smallest walked."""
        return min(self.points, key=lambda p: p.k, default=None)

    @property
    def line(self) -> float | None:
        """The misses a string below which a walk is learned: the midpoint
        between the smallest walk's and the reference's; None when nothing
        is walked or the model learns none, its smallest walk at or past
        half the reference's misses."""
        first, top = self.smallest, self.reference.generated
        if first is None or first.generated >= top / 2:
            return None
        return (first.generated + top) / 2

    def learns(self, p: ModelPoint) -> bool:
        line = self.line
        return line is not None and p.generated < line

    @property
    def ratio(self) -> float | None:
        """Sorted over generated misses of the walk it can't learn."""
        r = self.reference
        return r.sorted / r.generated if r.generated else None

    def recorded(self) -> dict:
        return {"model": self.model, "repeat": self.repeat, "line": self.line,
                "learned": self.learned,
                "not_learned": self.not_learned, "skipped": self.skipped,
                "reference": vars(self.reference), "points": [vars(p) for p in self.points]}


def affordable(k: int, repeat: int) -> bool:
    return (repeat + 1) * k * 2 <= STRINGS_PER_WALK


def scan(cap: ModelCapacity, walk, largest: int, tolerance: float) -> None:
    """Fills cap by walking (walk(k, repeat) -> ModelPoint) k from START_K
    up to `largest`, then between the last learned and first not-learned.
    A k past the time allowed is skipped for the largest walk it allows."""
    most = STRINGS_PER_WALK // (2 * (cap.repeat + 1))

    def visit(k: int) -> bool:
        p = walk(k, cap.repeat)
        cap.points = sorted(cap.points + [p], key=lambda q: q.k)
        return cap.learns(p)

    k = min(START_K, largest)
    while cap.not_learned is None:
        if not affordable(k, cap.repeat):
            cap.skipped.append(k)
            if most <= (cap.learned or 0) or most < START_K:
                return
            k = most
        if not visit(k):
            cap.not_learned = k
        elif k >= largest or k == most:
            cap.learned = k
            return
        else:
            cap.learned, k = k, min(k * GROW, largest)
    while cap.learned and cap.not_learned and cap.not_learned > cap.learned * tolerance:
        mid = round((cap.learned * cap.not_learned) ** 0.5)
        if mid in (cap.learned, cap.not_learned):
            break
        if visit(mid):
            cap.learned = mid
        else:
            cap.not_learned = mid
