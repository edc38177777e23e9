"""Where a build's sim miss figures came from: callgrind, or the replay's
model of valgrind's predictor, and what became of the replay's check
against callgrind. Said once a build, with the predictor models where the
report shows them, else under its timings."""
from __future__ import annotations

import re

from .. import replays
from ..run_data import Build, Experiment, Simulation
from .phrases import pct


def tried(exp: Experiment, build: Build) -> bool:
    """Whether there is anything of the replay to tell: it gave the sim
    miss figures, or it was tried against callgrind's (not so with
    --models none and callgrind's figures)."""
    key = str(build.path)
    source = exp.simulation_source.get(key)
    return source == "replay" or (source is not None and (
        key in exp.agreement or key in exp.models_problem))


def with_models(exp: Experiment, build: Build) -> bool:
    """Whether the report shows the build's predictor models, with which
    the source is said."""
    return count_cell(exp, build) is not None or bool(exp.model_capacity.get(str(build.path)))


# A checked file's name as the check gives it: what the strings are, the
# order, and for a user's file how many of its first strings.
CHECKED = re.compile(r"(?P<of>.+?) (?P<order>generated|given|sorted)"
                     r"(?:, its first (?P<first>[\d,]+) strings)?")


def _and(items: list[str]) -> str:
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]


def checked_files(a: dict) -> str:
    """What the check compared, in words: "50,000 strings of 1-1 and 1-5
    bytes, each generated and sorted", "the first 176 strings of
    README.md, given and sorted"."""
    ranges, files, orders = [], [], []
    for f in a.get("files", []):
        m = CHECKED.fullmatch(f.get("file", ""))
        if m is None:
            continue
        orders.append(m["order"]) if m["order"] not in orders else None
        if m["first"] is None:
            of = m["of"].removesuffix(" bytes")
            ranges.append(of) if of not in ranges else None
        elif (said := f"the first {m['first']} strings of {m['of']}") not in files:
            files.append(said)
    told = ([f"{a.get('strings_per_file', 0):,} strings of {_and(ranges)} bytes"]
            if ranges else []) + files
    if not told:
        return f"{len(a.get('files', [])):,} files"
    each = len(told) > 1 or len(ranges) > 1
    return f"{_and(told)}, {'each ' if each else ''}{_and(orders)}"


def source_sentence(exp: Experiment, build: Build, asked: str) -> str:
    """Where the build's sim miss columns came from, and why from there;
    asked: the --simulation of the run."""
    key = str(build.path)
    a = exp.agreement.get(key) or {}
    has = any(isinstance(s, Simulation) for c in exp.cells if c.build is build
              for s in c.simulation.values())
    if exp.simulation_source.get(key) == "replay" and has:
        head = "The sim miss figures come from bitcount-replay's model of valgrind's predictor"
        if not a.get("passed"):
            return f"{head}, as --simulation replay asked; {_check_state(exp, key, asked)}"
        return f"{head}, which matched callgrind on {checked_files(a)} ({_worst(a)})"
    if has:
        return f"The sim miss figures come from callgrind: {_check_state(exp, key, asked)}"
    return f"This build has no simulated figures: {_check_state(exp, key, asked)}"


def _check_state(exp: Experiment, key: str, asked: str) -> str:
    """What became of the check of the replay against callgrind."""
    a = exp.agreement.get(key)
    if a is None:
        why = exp.models_problem.get(key)
        return f"bitcount-replay wasn't used ({why})" if why else "the replay wasn't checked"
    if a.get("passed") is None:
        return f"the replay's check against callgrind didn't run: {a.get('why', 'no reason')}"
    files = a.get("files", [])
    if a["passed"]:
        return (f"the replay matched callgrind on {len(files):,} files, but "
                + ("--simulation callgrind asked for callgrind's own"
                   if asked == "callgrind" else "gave no figures here"))
    bad = [f for f in files if f.get("problem") or f.get("disagreements")]
    first = bad[0] if bad else {}
    what = first.get("problem") or "; ".join(first.get("disagreements", [])[:1])
    return (f"the replay's model disagreed with callgrind on {len(bad):,} of {len(files):,} "
            f"files" + (f" ({first.get('file')}: {what})" if what else ""))


def count_cell(exp: Experiment, build: Build):
    """The count sweep's largest file with model figures."""
    cells = [c for c in exp.cells if c.build is build and "count" in c.dataset.axes
             and any(isinstance(r, list) for r in c.models.values())]
    return max(cells, key=lambda c: c.dataset.strings, default=None)


def _worst(a: dict) -> str:
    """The check's worst site, and where it passed only by the allowance
    for the predictor's start, that allowance."""
    gap, tolerance = a.get("worst_gap_pct"), a.get("tolerance_pct", 100 * replays.TOLERANCE)
    if gap is None:
        return "no site missed often enough to measure a gap"
    if gap <= tolerance:
        return f"every site within {pct(tolerance, 0)}; the worst {pct(gap, 2)} off"
    return (f"every site within {pct(tolerance, 0)} or {replays.START_UP_MISSES} "
            f"mispredictions, the allowance for the predictor's start; the worst "
            f"{pct(gap, 2)} off")
