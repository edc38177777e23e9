"""This run against its baseline, right after the answer: each headline
ratio beside the baseline's, with compare's shift and interval and
criterion's words for it; or why the run before isn't a baseline. Reads
the comparison judged when the run ended, and judges nothing."""
from __future__ import annotations

from .. import baseline, names
from ..baseline import Against, Headline
from ..judged import Judged
from .document import Section
from .phrases import ratio_text

TITLE = "Against the baseline"
HEAD = ["build", "strings", "ratio", "baseline", "this run", "this run / baseline", "verdict"]


def _figure(iv) -> str:
    return "no rounds" if iv is None else ratio_text(iv) if iv.n > 1 else f"{iv.median:.2f}"


def _shift(row: Headline) -> str:
    s = row.shift
    if s.estimate is None:
        return "no rounds"
    if s.low is None:
        return f"{s.estimate:.3f} (too few rounds)"
    return f"{s.estimate:.3f} ({s.low:.3f}-{s.high:.3f})"


def rule(a: Against) -> str:
    """The threshold that decides, as every form says it."""
    t = a.threshold_pct
    return (f"improved where the shift's 95% interval lies wholly below 1 - {t:g}%, "
            f"regressed wholly above 1 + {t:g}%, else no change detected; {t:g}% is "
            f"{a.threshold_is}")


def _counts(rows: list[Headline]) -> str:
    said = [f"{sum(r.verdict == v for r in rows)} {v}" for v in
            (baseline.IMPROVED, baseline.REGRESSED, baseline.NO_CHANGE)]
    return ", ".join(said)


def sentences(a: Against) -> list[str]:
    out = []
    if a.why_not:
        before = f" ({a.before_date})" if a.before_date else ""
        out.append(f"The run before{before} isn't a baseline for this one: "
                   + "; ".join(a.why_not) + ".")
        out.append(f"{baseline.FOLDER}/ is kept as it was: "
                   + (f"the run of {a.kept_date}" if a.kept_date else
                      f"one whose results.json can't be read ({a.kept_unread})"
                      if a.kept_unread else "there was none")
                   + (", of these settings, so this run is compared with it" if a.compared
                      else "" if not a.kept_date else ", not of these settings either") + ".")
    if a.compared and a.rows:
        which = "the run before" if a.compared == baseline.BEFORE else "kept from before it"
        out.append(f"Against the baseline, {which} ({a.baseline_date}), "
                   f"of {len(a.rows)} headline ratio{'s' if len(a.rows) > 1 else ''}: "
                   f"{_counts(a.rows)} (a verdict only where the shift's 95% interval lies "
                   f"wholly beyond {a.threshold_pct:g}% either side of 1).")
        for r in a.rows:
            if r.verdict != baseline.NO_CHANGE:
                out.append(f"{r.build}, {names.readable(names.one_line(r.strings))}: "
                           f"{r.ratio} {r.verdict}, {_figure(r.baseline)} to "
                           f"{_figure(r.this)}, {_shift(r)} times the baseline's.")
    elif a.compared:
        out.append("The baseline shares no headline ratio's strings with this run.")
    return out


def short(a: Against | None) -> list[str]:
    """The comparison in a line, for the end of the terminal's report."""
    if a is None:
        return []
    if a.compared and a.rows:
        return [f"against the baseline ({a.baseline_date}): {_counts(a.rows)} "
                f"(a verdict where the shift lies beyond {a.threshold_pct:g}% either side of 1)"]
    if a.why_not:
        return ["the run before isn't a baseline: " + "; ".join(a.why_not)]
    return []


LEGEND = [
    "ratio: a headline ratio of the answer, X/Y, how many times longer X took than Y",
    "baseline, this run: each run's median of its round-by-round ratios, with its 95% interval",
    "this run / baseline: how many times the baseline's ratio this run's is, as compare says "
    "it: the Hodges-Lehmann shift between the runs' round-by-round log ratios, exponentiated, "
    "with its distribution-free 95% interval from the Mann-Whitney rank bounds",
]


def sections(j: Judged) -> list[Section]:
    a = j.baseline
    if a is None:
        return []
    if not (a.compared and a.rows):
        return [Section(TITLE, sentences=sentences(a))]
    rows = [[r.build, names.readable(names.one_line(r.strings)), r.ratio, _figure(r.baseline),
             _figure(r.this), _shift(r), r.verdict] for r in a.rows]
    head = HEAD
    # One build: named in the title, its column left out.
    title = TITLE
    if len({r.build for r in a.rows}) == 1:
        title, head, rows = f"{TITLE}, {a.rows[0].build}", HEAD[1:], [r[1:] for r in rows]
    return [Section(title, legend=LEGEND + [f"verdict: {rule(a)}"], head=head,
                    groups=[rows], sentences=sentences(a))]
