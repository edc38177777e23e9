"""The run before, kept as the baseline: where --out holds an earlier
complete run of the same settings, the new run keeps it as baseline/
inside its own folder (the baseline that run kept goes), and the report
sets each headline ratio beside the baseline's, with compare's shift and
interval and a verdict.

A run of other settings, or after an interrupted one, keeps the baseline
as it was (carried into the new run's folder unchanged) and says why the
run before isn't one; an interrupted run never becomes a baseline, since
it goes beside a complete run, never in its place. The comparison is
judged once, from the two runs' results.json, and recorded in the run's
folder as baseline.json, which `report DIR` reads, so that a folder drawn
again shows the same comparison, byte for byte, whatever became of
baseline/. baseline/ itself is carried in the run's own folder, so the
one switch of outfolder puts the run and its baseline in place together."""
from __future__ import annotations

import json
import os
import stat
from dataclasses import asdict, dataclass, field, replace
from pathlib import Path

from . import compare, durable, outfolder, results_file, stats
from .run_data import Interval
from .options import FULL

FOLDER = "baseline"
RECORD = "baseline.json"
NAMES = (RECORD, FOLDER)  # what a run adds to --out for its baseline
RESULTS = "results.json"
# Recorded settings that don't change what is timed: how the command was
# typed, where it wrote, how many simulations ran at once, and the seeds,
# which follow from --seed.
UNTIMED = ("command", "out", "jobs", "seeds")
IMPROVED, REGRESSED, NO_CHANGE = "improved", "regressed", "no change detected"
BEFORE, KEPT = "the run before", "the baseline kept"
_LIMIT = 1 << 30  # the most bytes of a results.json read


@dataclass(frozen=True)
class Headline:
    """One headline ratio in both runs, and how far this run's lies from
    the baseline's."""
    build: str  # compiler and loop form
    strings: str  # the cell: "1-5, 100,000 strings", or a user's file
    ratio: str  # "generated/sorted", "given/shuffled", "shuffled/sorted"
    baseline: Interval | None  # the median of the round-by-round ratios, and its interval
    this: Interval | None
    shift: stats.Shift  # this run's ratio over the baseline's
    verdict: str  # IMPROVED, REGRESSED or NO_CHANGE


@dataclass(frozen=True)
class Against:
    """This run against its baseline, as judged when the run ended."""
    threshold_pct: float  # a shift decides only beyond +-this
    threshold_is: str  # what the threshold is, as the report says it
    compared: str  # BEFORE, KEPT, or "" where no run is the baseline
    baseline_date: str | None  # of the run compared with
    rows: list[Headline] = field(default_factory=list)
    before_date: str | None = None  # of the run before, where it isn't the baseline
    why_not: list[str] = field(default_factory=list)  # why the run before isn't
    kept_date: str | None = None  # of baseline/ kept as it was, where the run before isn't
    kept_unread: str | None = None  # why that baseline's results.json can't be read


# --- judging: a pure function of the records --------------------------------

def threshold(doc: dict) -> tuple[float, str]:
    """The shift, in percent, past which a verdict is given, and what it
    is: the run's own --target-ci, the precision it asks of each ratio's
    interval (a change within it is within what the run set out to
    resolve), else the full run's default."""
    target = doc.get("settings", {}).get("target_ci_pct")
    if isinstance(target, (int, float)) and not isinstance(target, bool) and target > 0:
        return float(target), "the run's --target-ci, the precision it asks of each ratio"
    return float(FULL["target_ci"]), ("the default --target-ci, the precision a run asks of "
                                      "each ratio (this one gave --rounds alone)")


def verdict(s: stats.Shift, threshold_pct: float) -> str:
    """Criterion's words: improved where the shift's whole interval lies
    below 1 - threshold (the ratio fell: the slower order cost less),
    regressed where it lies above 1 + threshold, else no change detected
    (as where the rounds are too few for an interval)."""
    t = threshold_pct / 100.0
    if s.low is None:
        return NO_CHANGE
    if s.high < 1.0 - t:
        return IMPROVED
    if s.low > 1.0 + t:
        return REGRESSED
    return NO_CHANGE


def _run(doc: dict, letter: str) -> compare.Side:
    """A record read and judged as compare reads a run (Unreadable where it
    can't be), its settings those that decide what is timed, with the
    builds' paths."""
    run = compare.read(doc, letter, letter)
    timed = {k: v for k, v in run.settings.items() if k not in UNTIMED}
    timed["builds"] = [b.shown for b in run.judged.record.builds]
    return replace(run, settings=timed)


def differences(this: compare.Side, other: compare.Side) -> list[str]:
    """A line per setting the two runs recorded differently: "quick: this
    run yes, the run before no"."""
    return [line.replace("; ", ", ") for line in compare.settings_differences([this, other])]


def headline_ratios(run: compare.Side):
    """(cell, ratio name): each build's featured cell's generated/sorted,
    then each user's file's given/shuffled and shuffled/sorted, the ratios
    the answer opens with."""
    found = []
    for bf in run.judged.builds:
        if bf.featured_figures is not None:
            found.append((bf.featured, "generated/sorted"))
        found += [(cf.cell, name) for cf in bf.files for name in results_file.RATIOS]
    return found


def _figures(this: compare.Side, base: compare.Side, t: float) -> list[Headline]:
    rows = []
    for cell, name in headline_ratios(this):
        other = next((c for c in base.cells if compare.same(cell, c)), None)
        if other is None:
            continue
        shift = stats.hodges_lehmann(compare.round_ratios(other, name),
                                     compare.round_ratios(cell, name))
        rows.append(Headline(compare.cell_kind(cell), cell.dataset.name if
                             not compare.is_file(cell) else cell.dataset.label, name,
                             compare.interval(base, other, name),
                             compare.interval(this, cell, name), shift, verdict(shift, t)))
    return rows


def _date(doc) -> str | None:
    context = doc.get("context") if isinstance(doc, dict) else None
    date = context.get("date") if isinstance(context, dict) else None
    return date if isinstance(date, str) else None


def _side(doc: dict | str | None, letter: str) -> compare.Side | str | None:
    """A record read as compare reads a run, or why it can't be."""
    if not isinstance(doc, dict):
        return doc
    try:
        return _run(doc, letter)
    except results_file.Unreadable as e:
        return str(e)


def judge(doc: dict, before: dict | str | None, kept: dict | str | None = None
          ) -> Against | None:
    """This run's record against the run before's (before; a string says why
    it can't be read) and the baseline that run kept (kept): the run before
    where it is complete and of the same settings, else the kept baseline
    where that is; None where there is no run before."""
    if before is None:
        return None
    t, t_is = threshold(doc)
    this = _run(doc, "this run")
    prior, base = _side(before, "the run before"), _side(kept, "the baseline")
    if isinstance(prior, str):
        why = [f"its results.json can't be read ({prior})"]
    elif prior.partial:
        why = ["it was interrupted, and an interrupted run is never a baseline"]
    else:
        why = differences(this, prior)
        if not why:
            return Against(t, t_is, BEFORE, _date(before), _figures(this, prior, t))
    shown = {"before_date": _date(before) if not isinstance(prior, str) else None,
             "why_not": why, "kept_date": _date(kept),
             "kept_unread": base if isinstance(base, str) else None}
    if isinstance(base, compare.Side) and not base.partial and not differences(this, base):
        return Against(t, t_is, KEPT, _date(kept), _figures(this, base, t), **shown)
    return Against(t, t_is, "", None, **shown)


# --- the record: baseline.json ----------------------------------------------

def to_json(a: Against) -> str:
    return json.dumps({"schema_version": 1, **asdict(a)}, indent=1, sort_keys=True) + "\n"


def _interval(raw) -> Interval | None:
    return None if raw is None else Interval(**raw)


def from_json(text: str) -> Against:
    """The comparison a run recorded (ValueError, KeyError or TypeError
    where it isn't one)."""
    raw = json.loads(text)
    if not isinstance(raw, dict) or raw.pop("schema_version", None) != 1:
        raise ValueError("not a baseline record of schema 1")
    raw["rows"] = [Headline(**{**r, "baseline": _interval(r["baseline"]),
                               "this": _interval(r["this"]),
                               "shift": stats.Shift(**{**r["shift"],
                                                       "rounds": tuple(r["shift"]["rounds"])})})
                   for r in raw["rows"]]
    return Against(**raw)


def write(a: Against, folder: Path) -> Path:
    path = folder / RECORD
    durable.write_atomically(path, to_json(a))
    return path


class Unrecorded(ValueError):
    """A baseline.json that isn't a record of a comparison."""


def recorded(source: Path) -> Against | None:
    """The comparison recorded in a run's folder; None where it recorded
    none (no run before, --no-baseline, or an earlier version); Unrecorded
    saying why where it can't be read."""
    try:
        text = (source / RECORD).read_text(encoding="utf-8")
    except FileNotFoundError:
        return None
    except (OSError, UnicodeDecodeError) as e:
        raise Unrecorded(f"{source / RECORD}: {getattr(e, 'strerror', None) or e}") from None
    try:
        return from_json(text)
    except (ValueError, KeyError, TypeError, AttributeError) as e:
        raise Unrecorded(f"{source / RECORD}: not a comparison this version reads "
                         f"({type(e).__name__}: {e})") from None


# --- the folder -------------------------------------------------------------

def _read(path: Path) -> dict | str | None:
    """A results.json, never through a link: its document, why it can't be
    read, or None where there is none."""
    try:
        data = durable.read_regular(path, _LIMIT)
    except FileNotFoundError:
        return None
    except OSError as e:
        return e.strerror or str(e)
    try:
        return results_file.document(data)
    except results_file.Unreadable as e:
        return str(e)


def _real_folder(path: Path) -> bool:
    try:
        return stat.S_ISDIR(os.lstat(path).st_mode)
    except OSError:
        return False


def prepare(out: Path, names, staged: Path, doc: dict, wanted: bool) -> Against | None:
    """The baseline of the run whose record is doc, put in staged/baseline
    before its files are switched in: the run in place in out where it is
    complete and of the same settings (its own baseline left out, so it
    goes), else the baseline that run kept, as it was. Returns the
    comparison; None with --no-baseline (wanted false: nothing is kept) or
    where out holds no run."""
    if not wanted:
        return None
    found = outfolder.in_place(out, names)
    if found is None:
        return None
    folder, files = found
    kept_folder = folder / FOLDER if FOLDER in files and _real_folder(folder / FOLDER) else None
    kept = _read(kept_folder / RESULTS) if kept_folder is not None else None
    against = judge(doc, _read(folder / RESULTS) if RESULTS in files else "no results.json",
                    kept)
    if doc.get("partial") is True and outfolder.earlier_complete(out, names):
        # It goes beside the run in place, which keeps its own baseline.
        return against
    if against is not None and against.compared == BEFORE:
        outfolder.copy_run(folder, [n for n in files if n not in NAMES], staged / FOLDER)
    elif kept_folder is not None:
        outfolder.copy_run(kept_folder, sorted(os.listdir(kept_folder)), staged / FOLDER)
    return against


def carried(source: Path, staged: Path) -> Against | None:
    """What a run drawn again from source keeps: its recorded comparison,
    and its baseline/ copied into staged as it is."""
    against = recorded(source)
    run = outfolder.current(source)
    folder = (source / run if run is not None else source) / FOLDER
    if _real_folder(folder) and staged != source:
        outfolder.copy_run(folder, sorted(os.listdir(folder)), staged / FOLDER)
    return against
