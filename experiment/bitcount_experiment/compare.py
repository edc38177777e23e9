"""Two runs side by side, or more: which cells the runs share, and what
is shown of them: the generated/sorted ratio of every shared cell of
generated strings, a user's file's given/shuffled and shuffled/sorted, and
each later run's ratio over the first's, the probe's figures, and what differs
between the runs' settings and machines. Each run is read as the report
reads it, by recorded and judged's judges, from a results.json that
results_file checked (and brought into today's shape, where older): a
figure shown here is the one the run's report shows. Drawing the
comparison is compare_render's."""
from __future__ import annotations

import hashlib
import json
import string
from dataclasses import dataclass, field, replace
from pathlib import Path

from . import UNAVAILABLE, judged, machine, names, recorded, results_file, stats
from .figures import CellFigures
from .run_data import Cell, Interval
from .tables import interval_columns, interval_text

NOT_IN_RUN = "not in this run"
NOT_RECORDED = "not recorded"
# The runs' warnings that say its timings were disturbed.
DISTURBED = {"the machine was busy": "a busy machine", "outlier": "outliers"}
# The ratios shown of a cell, by name: the order over the other, by the
# orders' own names (a file's given is its "generated").
RATIOS = {"generated/sorted": ("generated", "sorted"),
          "given/shuffled": ("generated", "shuffled"), "shuffled/sorted": ("shuffled", "sorted")}
FILE_RATIOS = results_file.RATIOS


# --- a run, read ----------------------------------------------------------------

@dataclass(frozen=True)
class ProbeFigures:
    """A build's probe as compared: by W, (learned, not learned, settled);
    by (W, k), generated/sorted pair by pair."""
    capacities: results_file.Capacities = field(default_factory=dict)
    points: results_file.Points = field(default_factory=dict)


@dataclass(frozen=True)
class Side:
    """One run of those compared: its judged record and what names it."""
    letter: str  # A, B, ... in the order given
    source: str  # as the command line named it
    schema: int
    judged: judged.Judged
    settings: dict  # as recorded, under schema 2's names
    probes: dict[str, ProbeFigures]  # by build kind
    path: Path | None = None  # the results.json read
    digest: str = ""  # of its bytes, or of its document

    @property
    def cells(self) -> list[Cell]:
        return self.judged.record.cells

    @property
    def partial(self) -> bool:
        return self.judged.partial

    @property
    def context(self) -> dict:
        return self.judged.record.context

    @property
    def disturbed(self) -> list[str]:
        """What its warnings said of its timings."""
        return [said for start, said in DISTURBED.items()
                if any(w.startswith(start) for w in self.judged.record.warnings)]

    def figures(self, cell: Cell) -> CellFigures | None:
        """The cell's judged figures; None where it has no complete round."""
        return next((cf for cf in self.judged.cells if cf.cell is cell), None)


def _probes(doc: dict, j: judged.Judged) -> dict[str, ProbeFigures]:
    """Each build's probe by its kind: as judged from its walks, or where an
    older file recorded walks today's judges can't read, as recorded."""
    by_shown = {b.shown: b for b in j.record.builds}
    older = results_file.older_probes(doc)
    probes = {}
    for shown in doc.get("memorisation", {}):
        build = by_shown.get(shown)
        kind = build.label if build else shown
        if shown in older:
            probes[kind] = ProbeFigures(*older[shown])
        elif build is not None and str(build.path) in j.record.probe:
            run = j.record.probe[str(build.path)]
            probes[kind] = ProbeFigures(
                {c.repeat: (c.learned, c.not_learned, c.settled) for c in run.capacities},
                {(c.repeat, p.k * p.copies): tuple(p.ratios())
                 for c in run.capacities for p in c.points})
    return probes


def read(doc: dict, source: str, letter: str, path: Path | None = None,
         digest: str | None = None) -> Side:
    """The run recorded in doc, a parsed results.json, named source and
    shown as letter; Unreadable naming what can't be used."""
    results_file.check(doc)
    try:
        record = recorded.experiment(results_file.upgraded(doc))
    except (KeyError, TypeError, ValueError, AttributeError) as e:
        raise results_file.Unreadable(f"not a results.json it can read ({type(e).__name__} "
                                      f"{e})") from None
    j = judged.judge(record)
    settings = results_file.recorded_settings(dict(doc.get("settings", {})))
    if digest is None:
        digest = hashlib.sha256(json.dumps(doc, sort_keys=True).encode()).hexdigest()
    return Side(letter, source, doc["schema_version"], j, settings, _probes(doc, j), path,
                digest)


def load(arg: str, letter: str) -> Side:
    """The run at arg, a folder or its results.json, as read above."""
    doc, path, digest = results_file.load(arg)
    return read(doc, arg, letter, path, digest)


# --- matching ---------------------------------------------------------------

def cell_kind(cell: Cell) -> str:
    """Compiler and loop form, told apart as the run told its builds apart."""
    return cell.build.label


def cell_key(cell: Cell) -> tuple:
    # A file by its name, generated strings by their lengths and count.
    d = cell.dataset
    return (cell_kind(cell), d.label) if d.is_file else (cell_kind(cell), d.range, d.strings)


def cell_name(cell: Cell) -> str:
    return f"{cell.dataset.name} ({cell_kind(cell)})"


def is_file(cell: Cell) -> bool:
    return cell.dataset.is_file


def same(a: Cell, b: Cell) -> bool:
    """The same strings: a user's file by its content where both runs
    recorded its sha256, whatever its path; else by its path (or the
    generated strings by their lengths and count) and the build kind."""
    x, y = a.dataset.sha256, b.dataset.sha256
    if is_file(a) and is_file(b) and x and y:
        return cell_kind(a) == cell_kind(b) and x == y
    # Where both runs hashed their file, the content must agree too.
    return cell_key(a) == cell_key(b) and (not x or not y or x == y)


def round_ratios(cell: Cell, ratio: str) -> tuple[float, ...]:
    """The ratio's round by round, as the run's judges pair the rounds."""
    over, under = RATIOS[ratio]
    return tuple(cell.paired_ratios(over, over=under))


def interval(run: Side, cell: Cell, ratio: str) -> Interval | None:
    """The ratio's median and interval as the run's report shows it."""
    cf = run.figures(cell)
    if cf is None:
        return None
    if ratio == "given/shuffled":
        return cf.own_order
    return cf.orders[RATIOS[ratio][0]].ratio


def turned(iv: Interval | None) -> Interval | None:
    """den/num of an interval of num/den, as the report turns one over:
    the reciprocals of its median and bounds."""
    if iv is None or iv.median <= 0 or iv.low <= 0:
        return iv
    return replace(iv, median=1 / iv.median, low=1 / iv.high, high=1 / iv.low)


def holders(runs: list[Side]) -> list[dict[str, Cell]]:
    """Every cell, once, with the runs that have it: run letter -> its cell;
    in the order the runs name them, the first run's first."""
    groups: list[dict[str, Cell]] = []
    for run in runs:
        for cell in run.cells:
            for g in groups:
                if run.letter not in g and same(next(iter(g.values())), cell):
                    g[run.letter] = cell
                    break
            else:
                groups.append({run.letter: cell})
    return groups


def of_files(groups: list[dict[str, Cell]], files: bool) -> list[dict[str, Cell]]:
    """The groups of users' files, or of generated strings."""
    return [g for g in groups if is_file(next(iter(g.values()))) == files]


def shared(runs: list[Side], groups: list[dict[str, Cell]]):
    """The cells of the first run that a later run has too."""
    first = runs[0].letter
    return [g for g in groups if first in g and len(g) > 1]


def _letters(letters: list[str]) -> str:
    return letters[0] if len(letters) == 1 else ", ".join(letters[:-1]) + " and " + letters[-1]


def unshared(runs: list[Side], groups: list[dict[str, Cell]]) -> list[str]:
    """A line per set of runs that alone have some cells, naming the cells:
    "only in A: ...", "only in B and C: ..."."""
    by: dict[tuple[str, ...], list[str]] = {}
    keys = [cell_key(next(iter(g.values()))) for g in groups]
    for g, key in zip(groups, keys):
        if len(g) < len(runs):
            cell = next(iter(g.values()))
            # The same file named in two runs, edited between them.
            changed = is_file(cell) and keys.count(key) > 1
            by.setdefault(tuple(g), []).append(
                cell_name(cell) + (", its content not the same in every run" if changed else ""))
    return [f"only in {_letters(list(who))}: {'; '.join(names)}" for who, names in by.items()]


def settings_differences(runs: list[Side]) -> list[str]:
    """A line per setting recorded differently, with every run's value."""
    keys = list(dict.fromkeys(k for r in runs for k in r.settings))
    lines = []
    for key in keys:
        values = [r.settings.get(key, NOT_RECORDED) for r in runs]
        if len({json.dumps(v, sort_keys=True) for v in values}) > 1:
            shown = "; ".join(f"{r.letter} {_setting(key, v)}" for r, v in zip(runs, values))
            lines.append(f"{key}: {shown}")
    return lines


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


def repeated(runs: list[Side]) -> list[str]:
    """A line per run that is an earlier one again: the same results.json
    named twice (or its folder), or a copy of its bytes."""
    lines = []
    for n, run in enumerate(runs):
        for earlier in runs[:n]:
            same_file = (run.path is not None and earlier.path is not None
                         and run.path.resolve() == earlier.path.resolve())
            if same_file or (run.digest and run.digest == earlier.digest):
                how = "the same results.json" if same_file else "a copy of its results.json"
                lines.append(f"{run.letter} is {earlier.letter} again ({how}): a run compared "
                             "with itself")
                break
    return lines


# --- what is shown ------------------------------------------------------------

@dataclass
class Table:
    title: str
    legend: list[str]
    head: list[str]
    rows: list[list[str]]
    notes: list[str] = field(default_factory=list)  # sentences under the table
    empty: str = "no rows"  # said in place of a table with no rows


@dataclass
class Comparison:
    title: str
    about: list[str]  # a line per run
    differences: list[str]  # a line per setting that differs
    tables: list[Table]
    csv_rows: list[dict]

    @property
    def compared(self) -> bool:
        """Whether the runs shared anything at all: a cell, a file or a
        figure of the probe."""
        return any(t.rows for t in self.tables)


def processor(context: dict) -> str:
    """The processor as the run recorded it, as the report names it."""
    return machine.cpu_line(context)


def about(run: Side) -> str:
    builds = "; ".join(f"{names.middle(b.label, 40)} ({b.build_type})"
                       for b in run.judged.record.builds)
    return (f"{run.letter}: {names.middle(run.source, 60)} (schema {run.schema}"
            f"{', partial: the run was interrupted' if run.partial else ''}), "
            f"{run.context.get('date', 'undated')}, {processor(run.context)}; "
            f"builds: {builds or 'none'}")


def ratio_text(ratios: tuple[float, ...]) -> str:
    return interval_text(stats.median_interval(list(ratios)), "no rounds")


def interval_shown(iv: Interval | None) -> str:
    return interval_text(iv, "no rounds")


def _shift(s: stats.Shift) -> str:
    if s.estimate is None:
        return "no rounds"
    if s.low is None:
        return f"{s.estimate:.3f} (too few rounds)"
    return f"{s.estimate:.3f} ({s.low:.3f}-{s.high:.3f})"


def _methods(shifts: list[stats.Shift]) -> str:
    used = sorted({f"{s.method} ({s.confidence:.1%})" if s.method == "exact"
                   else s.method for s in shifts if s.low is not None})
    return ", ".join(used) if used else "none"


def _disturbed(runs: list[Side], over: str) -> list[str]:
    """Where the first run and a later one both warned that their timings
    were disturbed, a sentence saying what the differences may be."""
    first, notes = runs[0], []
    for r in runs[1:]:
        if not (first.disturbed and r.disturbed) or (r.digest and r.digest == first.digest):
            continue
        mine, theirs = " and ".join(first.disturbed), " and ".join(r.disturbed)
        said = (f"{first.letter} and {r.letter} both warned of {mine}" if mine == theirs
                else f"{first.letter} warned of {mine}, {r.letter} of {theirs}")
        notes.append(f"{said}: the differences in {r.letter} against {over} may be the load's, "
                     "not the runs'")
    return notes


def _no_match(runs: list[Side], files: bool, prog: str) -> str:
    """Why the runs share no cell (files: no user's file): which run has
    none of them, else which timed another build, else that their cells
    differ; and how two builds are set side by side."""
    what = "no file the runs share" if files else "no cell the runs share"
    lacking = [r.letter for r in runs
               if not any(is_file(c) == files for c in r.cells)]
    if lacking:
        has = "has" if len(lacking) == 1 else "have"
        return (f"{what}: {_letters(lacking)} {has} "
                + ("no file of yours (no --file)" if files
                   else "no sweeps (a run of --file alone)"))
    kinds = [{cell_kind(c) for c in r.cells if is_file(c) == files} for r in runs]
    if not set.intersection(*kinds):
        paths = list(dict.fromkeys(b.shown for r in runs for b in r.judged.record.builds))
        builds = names.shell_line(paths) if 2 <= len(paths) <= 4 else "BUILD_A BUILD_B"
        timed = "; ".join(f"{r.letter} timed {', '.join(sorted(k))}" for r, k in zip(runs, kinds))
        return (f"{what}: {timed}; cells match only with the same compiler and loop form; "
                f"to set two builds side by side, time them in one run ({prog} {builds})")
    if files:
        return (f"{what}: no file of the same content (sha256), or of the same path where a "
                "run recorded no sha256")
    return f"{what}: the runs timed no range and count in common"


def _shift_legend(runs: list[Side], shifts: list[stats.Shift], *ratios: str) -> str:
    first = runs[0]
    others = ", ".join(f"{r.letter} against {first.letter}" for r in runs[1:])
    logs = " and ".join(f"log({ratio})" for ratio in ratios)
    return (f"{others}: how many times {first.letter}'s ratio the later run's is (above 1, "
            f"the later run's is the larger): the Hodges-Lehmann shift "
            f"between the runs' round-by-round {logs} (rounds where every order "
            "ran, warm-up left out), exponentiated, with its distribution-free "
            "95% interval from the Mann-Whitney rank bounds on the pairwise differences: exact "
            f"where either run has at most {stats.EXACT_UP_TO} rounds, else the normal "
            f"approximation with a continuity correction; here {_methods(shifts)}; 'too few "
            "rounds' where the two runs' rounds can't give a 95% interval (3 and 4 can't, 4 and 4 "
            "can)")


def _figures(runs: list[Side], g: dict[str, Cell], ratio: str, shifts: list,
             invert: bool = False) -> list[str]:
    """Each run's ratio in its cell as its report shows it (turned over
    where invert) and each later run's over the first's."""
    def of(cell: Cell) -> tuple[float, ...]:
        xs = round_ratios(cell, ratio)
        return tuple(1 / x for x in xs if x > 0) if invert else xs

    def shown(run: Side, cell: Cell) -> str:
        return interval_shown(turned(interval(run, cell, ratio)) if invert
                              else interval(run, cell, ratio))
    first = runs[0]
    base = of(g[first.letter])
    row = [shown(first, g[first.letter])]
    for r in runs[1:]:
        cell = g.get(r.letter)
        if cell is None:
            row += [NOT_IN_RUN, "-"]
            continue
        shifts.append(stats.hodges_lehmann(base, of(cell)))
        row += [shown(r, cell), _shift(shifts[-1])]
    return row


def cell_table(runs: list[Side], groups: list[dict[str, Cell]],
               prog: str = "bitcount-experiment") -> Table:
    """The generated strings' cells; a user's files have tables of their own."""
    first = runs[0]
    groups = of_files(groups, False)
    head = ["build", "range", "strings", f"{first.letter} gen/sorted"]
    for r in runs[1:]:
        head += [f"{r.letter} gen/sorted", f"{r.letter} against {first.letter}"]
    rows, shifts = [], []
    for g in shared(runs, groups):
        base = g[first.letter]
        d = base.dataset
        rows.append([cell_kind(base), d.range, f"{d.strings:,}"]
                    + _figures(runs, g, "generated/sorted", shifts))
    legend = [
        "build: compiler and loop form; a cell is matched by it, its range and its count "
        "(and the file's sha256 where both runs recorded one)",
        "gen/sorted: each run's median of its round-by-round ratios, with its interval: order "
        "statistic at 95% from six rounds, the range of the ratios below six",
        _shift_legend(runs, shifts, "generated/sorted"),
    ]
    title = ("Generated/sorted in every cell the runs share, and each run's over "
             f"{first.letter}'s")
    notes = (_disturbed(runs, first.letter) if rows else []) + (
        unshared(runs, groups) or ["every run has every cell"])
    return Table(title, legend, head, rows, notes, _no_match(runs, False, prog))


FILE_LEGEND = [
    "file: the shortest end of its path that tells it from the others; a file is matched by "
    "its sha256 where both runs recorded one, whatever its path, else by its path as the "
    "run's command line gave it; and by the build's compiler and loop form",
    "orders: X/Y, the way the run's report says it: above 1, Y ran that many times faster "
    "than X (shuffled/given 1.72: given ran 1.72 times faster than shuffled); each run's "
    "median of its round-by-round ratios, with its interval: order statistic at 95% from six "
    "rounds, the range of the ratios below six; shuffled/sorted is what sorting would gain",
]


def _oriented(name: str, first: Interval | None) -> tuple[str, bool]:
    """A ratio's name the way the report says it, from the first run's
    median: num/den, or den/num where num ran faster (inverted)."""
    num, den = FILE_RATIOS[name]
    if first is not None and first.median < 1.0:
        return f"{den}/{num}", True
    return name, False


def _file_rows(runs: list[Side], g: dict[str, Cell], shown: dict[str, str],
               shifts: list) -> tuple[list[list[str]], list[str]]:
    """A file's two rows, its name on the first, and a note for each run
    that named it otherwise."""
    base = g[runs[0].letter]
    file = base.dataset.label
    rows = []
    for ratio in FILE_RATIOS:
        label, invert = _oriented(ratio, interval(runs[0], base, ratio))
        # Readable here, not after: a \\xNN is four columns wide in the table.
        name = "" if rows else names.readable(names.one_line(shown[file]))
        rows.append([name, label] + _figures(runs, g, ratio, shifts, invert))
    notes = [f"{r.letter} named {names.readable(names.one_line(shown[file]))} "
             f"{names.readable(names.one_line(g[r.letter].dataset.label))}, the same content"
             for r in runs[1:] if r.letter in g and g[r.letter].dataset.label != file]
    return rows, notes


def file_tables(runs: list[Side], groups: list[dict[str, Cell]],
                prog: str = "bitcount-experiment") -> list[Table]:
    """A table per build kind of the files the runs share, its figures the
    two a run's report answers with; none where no run timed a file."""
    groups = of_files(groups, True)
    if not groups:
        return []
    first = runs[0].letter
    head = ["file", "orders", first] + [x for r in runs[1:] for x in (
        r.letter, f"{r.letter} against {first}")]
    shown = names.tails(c.dataset.label for g in groups for c in g.values())
    by_kind: dict[str, list] = {}
    for g in shared(runs, groups):
        by_kind.setdefault(cell_kind(g[first]), []).append(g)
    tables = []
    for kind, kept in by_kind.items():
        shifts: list[stats.Shift] = []
        rows, notes = [], []
        for g in kept:
            two, named = _file_rows(runs, g, shown, shifts)
            rows += two
            notes += named
        tables.append(Table(
            f"Your files, {kind}: each file's two ratios the way its report says them, in "
            f"every file the runs share, and each run's against {first}'s", FILE_LEGEND
            + [_shift_legend(runs, shifts, "X/Y")],
            head, rows, _disturbed(runs, first) + notes))
    if not tables:
        tables.append(Table("Your files", FILE_LEGEND, head, [], [], _no_match(runs, True, prog)))
    tables[-1].notes += unshared(runs, groups) or ["every run has every file"]
    return tables


def _count(value: int | None) -> str:
    return "none" if value is None else f"{value:,}"


def _capacity_text(c: tuple[int | None, int | None, bool | None] | None) -> str:
    if c is None:
        return NOT_IN_RUN
    learned, not_learned, settled = c
    return (f"{_count(learned)} / {_count(not_learned)}"
            + (" (unsettled)" if settled is False else ""))


def _probe_rows(runs: list[Side]) -> tuple[list[list[str]], list[list[str]]]:
    """Rows of capacities per build kind and W where the first run and a
    later one have them; for the other kinds, of generated/sorted at each
    walk they share."""
    first, later = runs[0], runs[1:]
    capacities, points = [], []
    for kind, probe in first.probes.items():
        others = [r.probes.get(kind) or ProbeFigures() for r in later]
        ws = [w for w in probe.capacities if any(w in o.capacities for o in others)]
        for w in ws:
            capacities.append([kind, f"{w:,}"] + [_capacity_text(p.capacities.get(w))
                                                   for p in [probe] + others])
        if ws:
            continue
        for (w, k), ratios in probe.points.items():
            if any((w, k) in o.points for o in others):
                points.append([kind, "-" if w is None else f"{w:,}", f"{k:,}",
                               ratio_text(ratios)]
                              + [ratio_text(o.points[w, k]) if (w, k) in o.points
                                 else NOT_IN_RUN for o in others])
    return capacities, points


def probe_tables(runs: list[Side]) -> list[Table]:
    """The probe's capacities where the runs share them, else the walks."""
    capacities, points = _probe_rows(runs)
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


SHIFT_FIELDS = ["ratio_of_ratios", "ratio_of_ratios_ci_low", "ratio_of_ratios_ci_high",
                "ratio_of_ratios_ci_method"]
# file and ratio last, so that a reader of the columns before them reads on.
CSV_FIELDS = ["build", "range", "strings", "run", "results", "rounds", "ratio_median",
              "ratio_ci_low", "ratio_ci_high", "ratio_ci_method", "over", *SHIFT_FIELDS,
              "file", "ratio"]


def _shift_csv(s: stats.Shift) -> dict:
    if s.estimate is None:
        return dict(zip(SHIFT_FIELDS, (UNAVAILABLE, UNAVAILABLE, UNAVAILABLE, "no rounds")))
    if s.low is None:
        return dict(zip(SHIFT_FIELDS, (f"{s.estimate:.6f}", UNAVAILABLE, UNAVAILABLE,
                                       "too few rounds ({} and {})".format(*s.rounds))))
    return dict(zip(SHIFT_FIELDS, (f"{s.estimate:.6f}", f"{s.low:.6f}", f"{s.high:.6f}",
                                   f"{s.method} ({s.confidence:.1%})")))


def _shown_of(cell: Cell) -> list[str]:
    """The ratios a cell's rows show, by name: a file's its answer's two."""
    return list(FILE_RATIOS) if is_file(cell) else ["generated/sorted"]


def csv_rows(runs: list[Side], groups: list[dict[str, Cell]]) -> list[dict]:
    """A row per shared cell, run that has it and ratio shown: the
    generated cells' first, then the files'."""
    rows = []
    first = runs[0]
    for g in shared(runs, of_files(groups, False) + of_files(groups, True)):
        base = g[first.letter]
        for r in runs:
            cell = g.get(r.letter)
            if cell is None:
                continue
            d = cell.dataset
            for ratio in _shown_of(cell):
                ratios = round_ratios(cell, ratio)
                row = {"build": cell_kind(cell), "range": d.range, "strings": d.strings,
                       "run": r.letter, "results": r.source, "rounds": len(ratios),
                       **interval_columns(interval(r, cell, ratio), "single round",
                                          "no rounds", "ratio_ci_method"),
                       "over": first.letter}
                if r is first:
                    row |= dict(zip(SHIFT_FIELDS, ("1", "1", "1", "baseline")))
                else:
                    row |= _shift_csv(stats.hodges_lehmann(round_ratios(base, ratio), ratios))
                rows.append(row | {"file": d.label or "", "ratio": ratio})
    return rows


def build(runs: list[Side], prog: str = "bitcount-experiment") -> Comparison:
    """The comparison of runs, each over the first; prog is how to run the
    experiment, for the line that suggests it."""
    groups = holders(runs)
    title = ("Two runs side by side" if len(runs) == 2
             else f"{len(runs)} runs side by side, each over the first")
    files = file_tables(runs, groups, prog)
    # Runs of users' files alone have no generated cells to say are missing.
    cells = [cell_table(runs, groups, prog)] if of_files(groups, False) or not files else []
    return Comparison(title, [about(r) for r in runs] + repeated(runs),
                      settings_differences(runs), [*cells, *files, *probe_tables(runs)],
                      csv_rows(runs, groups))


def of_documents(runs: list[tuple[dict, str]], prog: str = "bitcount-experiment") -> Comparison:
    """The comparison of runs each given as a parsed results.json and the
    name it is shown by, lettered A, B, ... in that order; Unreadable naming
    the first that can't be used."""
    return build([read(doc, source, letter)
                  for (doc, source), letter in zip(runs, string.ascii_uppercase)], prog)
