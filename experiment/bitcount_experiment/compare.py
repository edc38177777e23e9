"""Two runs side by side, or more: the generated/sorted ratio of every cell
the runs share and each later run's ratio over the first's, read from
their results.json (schema 1 or 2), with the probe's figures and what
differs between the runs' settings and machines."""
from __future__ import annotations

import argparse
import csv
import io
import json
import math
import statistics
import string
import sys
from dataclasses import dataclass, field
from pathlib import Path

from . import UNAVAILABLE, exports, machine, report, stats
from .options import UsageError, usable_out

# Schema 1's names of settings that schema 2 renamed.
RENAMED = {"range": "count_lengths", "pairs": "rounds", "max_pairs": "max_rounds"}
# The exact rank bounds count the orderings of both runs' rounds; past this
# many rounds on each side the normal approximation, with its continuity
# correction, lands on the exact rank or the one beside it.
EXACT_UP_TO = 20
NOT_IN_RUN = "not in this run"


class Unreadable(Exception):
    """No results.json this can read at a path: exit status 2."""


# --- reading ---------------------------------------------------------------

@dataclass(frozen=True)
class RunCell:
    """One build kind on one set of strings, as one run timed it."""
    kind: str  # compiler and loop form, e.g. "gcc 12.2.0, branch per bit"
    range: str
    strings: int
    sha256: str | None  # of the strings' file, where recorded
    ratios: tuple[float, ...]  # generated/sorted, round by round

    @property
    def key(self) -> tuple[str, str, int]:
        return self.kind, self.range, self.strings

    @property
    def name(self) -> str:
        return f"{self.range}, {self.strings:,} strings ({self.kind})"

    def same_strings(self, other: RunCell) -> bool:
        # Where both runs hashed their file, the content must agree too.
        return self.key == other.key and (
            not self.sha256 or not other.sha256 or self.sha256 == other.sha256)


@dataclass(frozen=True)
class Capacity:
    """The probe's capacity after W repetitions: it lies between the
    largest walk learned and the smallest not learned."""
    repeat: int
    learned: int | None
    not_learned: int | None
    settled: bool | None


@dataclass
class Probe:
    capacities: dict[int, Capacity] = field(default_factory=dict)  # by W
    # By (W, k), W None where the run didn't record it: generated/sorted,
    # pair by pair.
    points: dict[tuple[int | None, int], tuple[float, ...]] = field(default_factory=dict)


@dataclass
class Results:
    letter: str  # A, B, ... in the order given
    source: str  # as the command line named it
    schema: int
    partial: bool
    context: dict
    settings: dict  # under schema 2's names
    builds: list[dict]
    cells: list[RunCell]
    probes: dict[str, Probe]  # by build kind


def find(arg: str) -> Path:
    path = Path(arg)
    if path.is_dir():
        path = path / "results.json"
    if not path.is_file():
        raise Unreadable("no results.json here")
    return path


def _document(path: Path) -> dict:
    try:
        doc = json.loads(path.read_text(encoding="utf-8"))
    except OSError as e:
        raise Unreadable(f"not a results.json it can read ({e.strerror})") from None
    except UnicodeDecodeError:
        raise Unreadable("not a results.json it can read (not text)") from None
    except ValueError as e:
        raise Unreadable(f"not a results.json it can read (not JSON: line {e.lineno})") \
            from None
    if not isinstance(doc, dict) or "schema_version" not in doc:
        raise Unreadable("not a results.json it can read (no schema_version)")
    if doc["schema_version"] not in (1, 2):
        raise Unreadable(f"not a results.json it can read (schema_version "
                         f"{doc['schema_version']}; this reads 1 and 2)")
    return doc


def load(arg: str, letter: str) -> Results:
    """The run recorded at arg, a folder or its results.json; Unreadable
    saying why in a few words when there is none or it can't be read."""
    return parse(_document(find(arg)), arg, letter)


def parse(doc: dict, source: str, letter: str) -> Results:
    try:
        builds = list(doc["builds"])
        kinds = build_kinds(builds)
        cells = [_cell(c, kinds) for c in doc["cells"]]
        context = dict(doc.get("context") or {})
        settings = recorded_settings(dict(doc.get("settings") or {}))
    except KeyError as e:
        raise Unreadable(f"not a results.json it can read (no {e.args[0]!r})") from None
    except (TypeError, ValueError, AttributeError):
        raise Unreadable("not a results.json it can read (cells or builds of another "
                         "shape)") from None
    probes = {}
    memorisation = doc.get("memorisation")
    for path, raw in (memorisation.items() if isinstance(memorisation, dict) else ()):
        if (probe := read_probe(raw)) is not None:
            probes[kinds.get(path, path)] = probe
    return Results(letter, source, doc["schema_version"], bool(doc.get("partial")), context,
                   settings, builds, cells, probes)


def build_kinds(builds: list[dict]) -> dict[str, str]:
    """Each build's path to its kind, compiler and loop form; where one run
    has several builds of a kind, each is told apart by its build type, else
    by its path, and matches only a build told apart alike."""
    plain = {b["path"]: f"{b.get('compiler', 'unknown')}, {b.get('form', 'unknown')}"
             for b in builds}
    kinds = {}
    for b in builds:
        kind = plain[b["path"]]
        same = [x for x in builds if plain[x["path"]] == kind]
        if len(same) > 1:
            types = [x.get("build_type") for x in same]
            tag = b.get("build_type") if types.count(b.get("build_type")) == 1 else b["path"]
            kind = f"{kind} ({tag})"
        kinds[b["path"]] = kind
    return kinds


def round_ratios(orders: dict) -> tuple[float, ...]:
    """The first order over sorted in each round where both ran, the
    warm-up left out, in round order: generated, or a user's file as given."""
    first = "given" if "given" in orders else "generated"
    timed = [{int(r["round"]): float(r["ms"]) for r in orders[o]["runs"]
              if not r.get("warmup")} for o in (first, "sorted")]
    gen, srt = timed
    return tuple(gen[k] / srt[k] for k in sorted(gen.keys() & srt.keys())
                 if gen[k] > 0 and srt[k] > 0)


def _cell(raw: dict, kinds: dict[str, str]) -> RunCell:
    return RunCell(kinds.get(raw["build"], raw["build"]), str(raw["range"]),
                   int(raw["strings"]), raw.get("sha256"), round_ratios(raw["orders"]))


def _span(value) -> str:
    return "{}-{}".format(*value) if isinstance(value, (list, tuple)) else str(value)


def recorded_settings(s: dict) -> dict:
    """The settings under schema 2's names, whichever schema recorded them."""
    for old, new in RENAMED.items():
        if old in s and new not in s:
            s[new] = s.pop(old)
    if "count_lengths" in s:
        s["count_lengths"] = _span(s["count_lengths"])
    # Schema 1 kept the probe's lengths apart; they were the count sweep's.
    probe_range = s.pop("probe_range", None)
    if probe_range is not None and _span(probe_range) != s.get("count_lengths"):
        s["probe_range"] = _span(probe_range)
    # Schema 1's true was the default, simulation wherever valgrind is.
    if isinstance(s.get("simulation"), bool):
        s["simulation"] = "auto" if s["simulation"] else "none"
    return s


# --- the probe, in either shape ---------------------------------------------

def _point(raw: dict, repeat: int | None):
    """((W, k), ratios) of one probe point, or None where it is not one."""
    try:
        ns = raw["ns_per_string"]
        k = int(raw["k"]) * int(raw.get("copies", 1))
        w = raw.get("repeat", repeat)
        ratios = tuple(float(g) / float(s) for g, s in zip(ns["generated"], ns["sorted"])
                       if float(s) > 0)
        return (None if w is None else int(w), k), ratios
    except (KeyError, TypeError, ValueError, AttributeError):
        return None


def _capacity(raw: dict) -> Capacity | None:
    try:
        def count(name):
            return None if raw.get(name) is None else int(raw[name])
        settled = raw.get("settled")
        return Capacity(int(raw["repeat"]), count("learned_strings"),
                        count("not_learned_strings"), None if settled is None else bool(settled))
    except (KeyError, TypeError, ValueError, AttributeError):
        return None


def read_probe(raw) -> Probe | None:
    """A build's probe figures: a list of k points (schema 1, and schema 2
    before the capacity search), or a dict of capacities, each with its
    points; None where it was unavailable or is of a shape unknown here."""
    probe = Probe()
    if isinstance(raw, list):
        points = [_point(p, None) for p in raw if isinstance(p, dict)]
    elif isinstance(raw, dict) and isinstance(raw.get("capacities"), list):
        points = []
        for c in raw["capacities"]:
            cap = _capacity(c) if isinstance(c, dict) else None
            if cap is None:
                continue
            probe.capacities[cap.repeat] = cap
            points += [_point(p, cap.repeat) for p in c.get("points") or []
                       if isinstance(p, dict)]
    else:
        return None
    probe.points = {key: ratios for key, ratios in filter(None, points)}
    return probe


# --- the ratio of two ratios ------------------------------------------------

@dataclass(frozen=True)
class Shift:
    """How many times the first run's ratio a later run's is."""
    estimate: float | None  # None where either run has no round
    low: float | None  # None where the rounds are too few for an interval
    high: float | None
    method: str  # "exact", "normal approximation", "too few rounds" or "no rounds"
    confidence: float | None
    rounds: tuple[int, int]


def mann_whitney_counts(m: int, n: int) -> list[int]:
    """How many of the C(m+n, m) equally likely orderings of two samples,
    m and n long, give each Mann-Whitney U from 0 to mn: the coefficients
    of the Gaussian binomial [m+n, m], built one factor at a time."""
    c = [1] + [0] * (m * n)
    for i in range(1, m + 1):
        for d in range(m * n, n + i - 1, -1):  # times 1 - q^(n+i)
            c[d] -= c[d - n - i]
        for d in range(i, m * n + 1):  # over 1 - q^i
            c[d] += c[d - i]
    return c


def rank_bound(m: int, n: int, confidence: float = stats.CONFIDENCE):
    """(k, coverage, method): the k-th smallest and the k-th largest of the
    m*n pairwise differences bound the shift with that coverage; None
    where even the smallest and largest fall short of the confidence."""
    alpha = (1.0 - confidence) / 2.0
    if min(m, n) <= EXACT_UP_TO:
        counts, total = mann_whitney_counts(m, n), math.comb(m + n, m)
        below = k = 0  # below: orderings with U < k
        while below + counts[k] <= alpha * total:
            below += counts[k]
            k += 1
        return (k, 1.0 - 2.0 * below / total, "exact") if k else None
    # Ties between the runs' log-ratios are rare enough to ignore here.
    sd = math.sqrt(m * n * (m + n + 1) / 12.0)
    z = statistics.NormalDist().inv_cdf(1.0 - alpha)
    k = math.floor(m * n / 2.0 + 0.5 - z * sd)
    return (k, confidence, "normal approximation") if k >= 1 else None


def shift(first: tuple[float, ...], other: tuple[float, ...]) -> Shift:
    """The Hodges-Lehmann shift between two runs' round-by-round
    log-ratios, the median of every difference other - first, with the
    distribution-free interval of the Mann-Whitney rank bounds; both
    exponentiated, so a ratio of the two ratios."""
    xs, ys = [math.log(r) for r in first], [math.log(r) for r in other]
    m, n = len(xs), len(ys)
    if not m or not n:
        return Shift(None, None, None, "no rounds", None, (m, n))
    diffs = sorted(y - x for y in ys for x in xs)
    estimate = math.exp(statistics.median(diffs))
    bound = rank_bound(m, n)
    if bound is None:
        return Shift(estimate, None, None, "too few rounds", None, (m, n))
    k, coverage, method = bound
    return Shift(estimate, math.exp(diffs[k - 1]), math.exp(diffs[m * n - k]), method,
                 coverage, (m, n))


# --- matching ---------------------------------------------------------------

def holders(runs: list[Results]) -> list[dict[str, RunCell]]:
    """Every cell, once, with the runs that have it: run letter -> its cell;
    in the order the runs name them, the first run's first."""
    groups: list[dict[str, RunCell]] = []
    for run in runs:
        for cell in run.cells:
            for g in groups:
                if run.letter not in g and next(iter(g.values())).same_strings(cell):
                    g[run.letter] = cell
                    break
            else:
                groups.append({run.letter: cell})
    return groups


def _letters(letters: list[str]) -> str:
    return letters[0] if len(letters) == 1 else ", ".join(letters[:-1]) + " and " + letters[-1]


def unshared(runs: list[Results], groups: list[dict[str, RunCell]]) -> list[str]:
    """A line per set of runs that alone have some cells, naming the cells:
    "only in A: ...", "only in B and C: ..."."""
    by: dict[tuple[str, ...], list[str]] = {}
    for g in groups:
        if len(g) < len(runs):
            by.setdefault(tuple(g), []).append(next(iter(g.values())).name)
    return [f"only in {_letters(list(who))}: {'; '.join(names)}" for who, names in by.items()]


def settings_differences(runs: list[Results]) -> list[str]:
    """A line per setting recorded differently, with every run's value."""
    keys = list(dict.fromkeys(k for r in runs for k in r.settings))
    lines = []
    for key in keys:
        values = [r.settings.get(key, NOT_RECORDED) for r in runs]
        if len({json.dumps(v, sort_keys=True) for v in values}) > 1:
            shown = "; ".join(f"{r.letter} {_setting(key, v)}" for r, v in zip(runs, values))
            lines.append(f"{key}: {shown}")
    return lines


NOT_RECORDED = "not recorded"


def _setting(key: str, value) -> str:
    if value is None:
        return "none"
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, list):
        return (" " if key == "command" else ",").join(str(v) for v in value) or "none"
    if isinstance(value, dict):
        return ", ".join(f"{k} {v}" for k, v in value.items())
    return str(value)


# --- what is shown ------------------------------------------------------------

@dataclass
class Table:
    title: str
    legend: list[str]
    head: list[str]
    rows: list[list[str]]
    notes: list[str] = field(default_factory=list)  # sentences under the table


@dataclass
class Comparison:
    title: str
    about: list[str]  # a line per run
    differences: list[str]  # a line per setting that differs
    tables: list[Table]
    csv_rows: list[dict]


def processor(context: dict) -> str:
    """The processor as the run recorded it, as the report names it."""
    return machine.cpu_line(context)


def about(run: Results) -> str:
    builds = "; ".join(f"{b.get('label') or b.get('path')} ({b.get('build_type', 'unknown')})"
                       for b in run.builds)
    return (f"{run.letter}: {run.source} (schema {run.schema}"
            f"{', partial: the run was interrupted' if run.partial else ''}), "
            f"{run.context.get('date', 'undated')}, {processor(run.context)}; "
            f"builds: {builds or 'none'}")


def _ratio(ratios: tuple[float, ...]) -> str:
    iv = stats.median_interval(list(ratios))
    if iv is None:
        return "no rounds"
    if iv.n < 2:
        return f"{iv.median:.2f} (one round)"
    return f"{iv.median:.2f} ({iv.low:.2f}-{iv.high:.2f})"


def _shift(s: Shift) -> str:
    if s.estimate is None:
        return "no rounds"
    if s.low is None:
        return f"{s.estimate:.3f} (too few rounds)"
    return f"{s.estimate:.3f} ({s.low:.3f}-{s.high:.3f})"


def _methods(shifts: list[Shift]) -> str:
    used = sorted({f"{s.method} ({s.confidence:.1%})" if s.method == "exact"
                   else s.method for s in shifts if s.low is not None})
    return ", ".join(used) if used else "none"


def shared(runs: list[Results], groups: list[dict[str, RunCell]]):
    """The cells of the first run that a later run has too."""
    first = runs[0].letter
    return [g for g in groups if first in g and len(g) > 1]


def cell_table(runs: list[Results], groups: list[dict[str, RunCell]]) -> Table:
    first = runs[0]
    head = ["build", "range", "strings", f"{first.letter} gen/sorted"]
    for r in runs[1:]:
        head += [f"{r.letter} gen/sorted", f"{r.letter}/{first.letter}"]
    rows, shifts = [], []
    for g in shared(runs, groups):
        base = g[first.letter]
        row = [base.kind, base.range, f"{base.strings:,}", _ratio(base.ratios)]
        for r in runs[1:]:
            cell = g.get(r.letter)
            if cell is None:
                row += [NOT_IN_RUN, "-"]
                continue
            shifts.append(shift(base.ratios, cell.ratios))
            row += [_ratio(cell.ratios), _shift(shifts[-1])]
        rows.append(row)
    others = ", ".join(f"{r.letter}/{first.letter}" for r in runs[1:])
    legend = [
        "build: compiler and loop form; a cell is matched by it, its range and its count "
        "(and the file's sha256 where both runs recorded one)",
        "gen/sorted: each run's median of its round-by-round ratios, with its interval: order "
        "statistic at 95% from six rounds, the range of the ratios below six",
        f"{others}: the later run's ratio over {first.letter}'s: the Hodges-Lehmann shift "
        "between the runs' round-by-round log(generated/sorted) (rounds where both orders "
        "ran, warm-up left out), exponentiated, with its distribution-free "
        "95% interval from the Mann-Whitney rank bounds on the pairwise differences: exact "
        f"where either run has at most {EXACT_UP_TO} rounds, else the normal approximation "
        f"with a continuity correction; here {_methods(shifts)}; 'too few rounds' where the "
        "two runs' rounds can't give a 95% interval (3 and 4 can't, 4 and 4 can)",
    ]
    title = ("Generated/sorted in every cell the runs share, and each run's over "
             f"{first.letter}'s")
    notes = unshared(runs, groups)
    return Table(title, legend, head, rows, notes or ["every run has every cell"])


def _count(value: int | None) -> str:
    return "none" if value is None else f"{value:,}"


def _capacity_text(c: Capacity | None) -> str:
    if c is None:
        return NOT_IN_RUN
    return (f"{_count(c.learned)} / {_count(c.not_learned)}"
            + (" (unsettled)" if c.settled is False else ""))


def probe_tables(runs: list[Results]) -> list[Table]:
    """The probe's capacities per build kind and W where the first run and
    a later one have them; for the other kinds, generated/sorted at each
    walk they share."""
    first, later = runs[0], runs[1:]
    capacities, points = [], []
    for kind, probe in first.probes.items():
        others = [r.probes.get(kind) or Probe() for r in later]
        ws = [w for w in probe.capacities if any(w in o.capacities for o in others)]
        for w in ws:
            capacities.append([kind, f"{w:,}"] + [_capacity_text(p.capacities.get(w))
                                                   for p in [probe] + others])
        if ws:
            continue
        for (w, k), ratios in probe.points.items():
            if any((w, k) in o.points for o in others):
                points.append([kind, "-" if w is None else f"{w:,}", f"{k:,}", _ratio(ratios)]
                              + [_ratio(o.points[w, k]) if (w, k) in o.points else NOT_IN_RUN
                                 for o in others])
    letters = [r.letter for r in runs]
    tables = []
    if capacities:
        tables.append(Table(
            "The probe's capacity after W repetitions",
            ["W: untimed walks of the same strings before each timed one",
             "learned / not learned: the largest walk found learned and the smallest found not "
             "learned (the capacity lies between); unsettled where the search didn't close"],
            ["build", "W"] + [f"{x} learned / not learned" for x in letters], capacities))
    if points:
        legend = ["W: untimed walks before each timed one, '-' where the run didn't record it",
                  "gen/sorted: the median of the pair-by-pair ratios, with its interval"]
        head = ["build", "W", "k"] + [f"{x} gen/sorted" for x in letters]
        if all(row[1] == "-" for row in points):
            # Runs from before the probe repeated its walks.
            legend, head = legend[1:], head[:1] + head[2:]
            points = [row[:1] + row[2:] for row in points]
        tables.append(Table("The probe's walks: the same k strings walked again and again",
                            legend, head, points))
    if not tables:
        tables.append(Table("The probe", [], [], [],
                            ["no probe figures that the first run and a later one share"]))
    return tables


def _rows_csv(runs: list[Results], groups: list[dict[str, RunCell]]) -> list[dict]:
    rows = []
    first = runs[0]
    for g in shared(runs, groups):
        base = g[first.letter]
        for r in runs:
            cell = g.get(r.letter)
            if cell is None:
                continue
            row = {"build": cell.kind, "range": cell.range, "strings": cell.strings,
                   "run": r.letter, "results": r.source, "rounds": len(cell.ratios),
                   **_interval_csv(stats.median_interval(list(cell.ratios))),
                   "over": first.letter}
            if r is first:
                row |= dict(zip(SHIFT_FIELDS, ("1", "1", "1", "baseline")))
            else:
                row |= _shift_csv(shift(base.ratios, cell.ratios))
            rows.append(row)
    return rows


SHIFT_FIELDS = ["ratio_of_ratios", "ratio_of_ratios_ci_low", "ratio_of_ratios_ci_high",
                "ratio_of_ratios_ci_method"]
CSV_FIELDS = ["build", "range", "strings", "run", "results", "rounds", "ratio_median",
              "ratio_ci_low", "ratio_ci_high", "ratio_ci_method", "over", *SHIFT_FIELDS]


def _interval_csv(iv) -> dict:
    if iv is None:
        return {"ratio_median": UNAVAILABLE, "ratio_ci_low": UNAVAILABLE,
                "ratio_ci_high": UNAVAILABLE, "ratio_ci_method": "no rounds"}
    if iv.n < 2:
        return {"ratio_median": f"{iv.median:.6f}", "ratio_ci_low": UNAVAILABLE,
                "ratio_ci_high": UNAVAILABLE, "ratio_ci_method": "single round"}
    return {"ratio_median": f"{iv.median:.6f}", "ratio_ci_low": f"{iv.low:.6f}",
            "ratio_ci_high": f"{iv.high:.6f}",
            "ratio_ci_method": f"{iv.method} ({iv.confidence:.0%})"}


def _shift_csv(s: Shift) -> dict:
    if s.estimate is None:
        return dict(zip(SHIFT_FIELDS, (UNAVAILABLE, UNAVAILABLE, UNAVAILABLE, "no rounds")))
    if s.low is None:
        return dict(zip(SHIFT_FIELDS, (f"{s.estimate:.6f}", UNAVAILABLE, UNAVAILABLE,
                                       "too few rounds ({} and {})".format(*s.rounds))))
    return dict(zip(SHIFT_FIELDS, (f"{s.estimate:.6f}", f"{s.low:.6f}", f"{s.high:.6f}",
                                   f"{s.method} ({s.confidence:.1%})")))


def build(runs: list[Results]) -> Comparison:
    groups = holders(runs)
    title = ("Two runs side by side" if len(runs) == 2
             else f"{len(runs)} runs side by side, each over the first")
    return Comparison(title, [about(r) for r in runs], settings_differences(runs),
                      [cell_table(runs, groups), *probe_tables(runs)], _rows_csv(runs, groups))


# --- rendering ----------------------------------------------------------------

def render_text(c: Comparison) -> str:
    out = [c.title]
    for line in c.about:
        out += report.wrap(line, "  ")
    out += ["", "Settings that differ:" if c.differences else "Settings: recorded alike."]
    for line in c.differences:
        out += report.wrap(line, "  ")
    for t in c.tables:
        out += [""] + report.wrap(t.title + ":")
        for line in t.legend:
            out += report.wrap(line, "  ")
        if t.rows:
            out += report.fixed(t.rows, t.head)
        elif t.head:
            out.append("  no rows")
        for note in t.notes:
            out += report.wrap(note)
    return "\n".join(out) + "\n"


def render_markdown(c: Comparison) -> str:
    out = [f"# {c.title}", ""] + [f"- {line}" for line in c.about]
    out += ["", "## Settings that differ", ""]
    out += [f"- {line}" for line in c.differences] or ["Recorded alike in every run."]
    for t in c.tables:
        out += ["", f"## {t.title}", ""]
        if t.legend:
            out += [f"- {line}" for line in t.legend] + [""]
        if t.rows:
            out += report.md_table(t.head, t.rows) + [""]
        out += [f"- {note}" for note in t.notes]
    return "\n".join(out).rstrip("\n") + "\n"


def render_csv(c: Comparison) -> str:
    f = io.StringIO()
    w = csv.DictWriter(f, fieldnames=CSV_FIELDS, lineterminator="\n")
    w.writeheader()
    w.writerows(c.csv_rows)
    return f.getvalue()


# --- the command --------------------------------------------------------------

DESCRIPTION = """\
Shows two runs of the order experiment side by side, or more, each over the
first: for every cell they share (the same range and count, and build kind:
compiler and loop form), each run's generated/sorted ratio and each later
run's ratio over the first's, with its 95% interval; the probe's figures
they share; and what differs in their settings. Each run is a results
folder or its results.json, of schema 1 or 2. The cells only some runs
have are named under the table.

As the first argument, compare names this command: to time an executable
named compare, give it as ./compare."""

EPILOG = """\
With --out, writes compare.md and compare.csv there too. Exit status: 0; 1
when a file can't be written; 2 for a bad option, fewer than two runs, or a
path with no results.json it can read."""


def parser(prog: str) -> argparse.ArgumentParser:
    ap = argparse.ArgumentParser(prog=f"{prog} compare", description=DESCRIPTION,
                                 epilog=EPILOG, usage="%(prog)s [-h] [--out DIR] A B [C ...]",
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("results", nargs="*", metavar="RESULTS",
                    help="a run's results folder or its results.json; the first is A")
    ap.add_argument("--out", type=Path, metavar="DIR",
                    help="folder to write compare.md and compare.csv in")
    return ap


def write(c: Comparison, out: Path) -> tuple[list[Path], list[str]]:
    """Each file whole or not at all, as the run's own are written."""
    return exports.write_in_place(out, {
        "compare.md": lambda path: path.write_text(render_markdown(c), encoding="utf-8"),
        "compare.csv": lambda path: path.write_text(render_csv(c), encoding="utf-8")})


def main(argv: list[str], prog: str) -> int:
    ap = parser(prog)
    a = ap.parse_args(argv)
    if not 2 <= len(a.results) <= len(string.ascii_uppercase):
        ap.error("give two runs or more, up to 26: each a results folder or its results.json")
    runs = []
    for letter, arg in zip(string.ascii_uppercase, a.results):
        try:
            runs.append(load(arg, letter))
        except Unreadable as e:
            print(f"{prog}: compare: {arg}: {e}", file=sys.stderr)
            return 2
    try:
        if a.out is not None:
            usable_out(a.out)
    except UsageError as e:
        print(f"{prog}: compare: {e}", file=sys.stderr)
        return 2
    c = build(runs)
    sys.stdout.write(render_text(c))
    if a.out is None:
        return 0
    written, problems = write(c, a.out)
    print(f"\nwrote in {a.out}: {', '.join(p.name for p in written) or 'nothing'}")
    sys.stdout.flush()
    for problem in problems:
        print(f"{prog}: compare: {problem}", file=sys.stderr)
    return 1 if problems else 0
