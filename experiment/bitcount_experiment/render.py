"""Every file of a run, drawn from its record: the run's results.json read
back (recorded), judged again by the run's own functions, and rendered as
the plots, the report, the CSV files and results.json itself. A run that
has just ended and `bitcount-experiment report DIR` long after take this
one route, so the two can't drift apart."""
from __future__ import annotations

import dataclasses
import json
import shutil
import textwrap
from dataclasses import dataclass
from pathlib import Path

from . import baseline, exports, judged, outfolder, plots, recorded, report
from .report.render_html import render_html
from .report.render_markdown import render_markdown
from .run_data import Experiment


@dataclass(frozen=True)
class Rendered:
    report: report.Report
    files: list[Path]  # the results files written
    pictures: list[Path]
    problems: list[str]  # a line for each file that couldn't be written


# Every name a run may write in --out.
OWN = exports.OWN_FILES + plots.PICTURES + baseline.NAMES


def record_of(exp: Experiment) -> Experiment:
    """What a run measured, as its results.json records it and reads back."""
    return recorded.experiment(json.loads(json.dumps(exports.document(judged.judge(exp)),
                                                     default=str)))


def render(judged_record: judged.Judged, folder: Path, warn, sites_explained: bool,
           step=None, shown: Path | None = None, fail=None,
           against: baseline.Against | None = None) -> Rendered:
    """The plots, the report and the results files of a judged record in folder
    (named `shown` in what went wrong), with the comparison against its
    baseline where there is one. The plots' warnings go to
    warn(record, text), and the pictures a full disk cost to
    fail(record, text) (warn where not given), which add them to the
    record, before the report and results.json are written; step(name) is
    told as each part begins."""
    tell = step or (lambda name: None)
    # Every form below reads these figures and judges nothing.
    j = dataclasses.replace(judged_record, baseline=against)
    record = j.record
    tell("drawing the plots")
    svg: dict[str, plots.Shown] = {}
    pictures = plots.draw(j, folder, lambda text: warn(record, text), sites_explained, svg,
                          lambda text: (fail or warn)(record, text))
    tell("writing the report")
    built = report.build(j)
    tell("writing the results files")
    written, problems = exports.write(j, folder, render_markdown(built), shown=shown,
                                      page=render_html(built, svg))
    if against is not None:
        try:
            written.append(baseline.write(against, folder))
        except OSError as e:
            problems.append(f"can't write {(shown or folder) / baseline.RECORD}: "
                            f"{e.strerror or e}")
    return Rendered(built, written, pictures, problems)


@dataclass(frozen=True)
class Placed:
    report: report.Report
    folder: Path  # where the files are: --out, or a folder beside the earlier run
    files: list[Path]
    problems: list[str]


def write_run(record: Experiment, claim: outfolder.Claim, warn, sites_explained: bool,
              step=None, fail=None, keep_baseline: bool = True,
              source: Path | None = None) -> Placed:
    """Every file of record, rendered in a staging folder of claim's --out
    and put in place as a run puts its files: switched in for the earlier
    run, or beside it where some couldn't be written or an interrupted run
    would replace a complete one. Its baseline goes in with it: the run
    in place where that is one (keep_baseline false: none), or, for a run
    drawn again from source, source's as it was. Where no staging folder
    can be made, the report alone, and nothing written."""
    # Judged once: the report, the baseline's record and every file read it.
    j = judged.judge(record)
    out, own = claim.out, OWN
    earlier = " (the earlier run in it is kept)" if outfolder.earlier_run(out, own) else ""
    try:
        staged = outfolder.staging(claim)
    except OSError as e:
        return Placed(report.build(j), out, [], [
            f"can't write in {out}: {e.strerror or e}; nothing written{earlier}"])
    try:
        if source is not None:
            against = baseline.carried(source, staged)
        else:
            doc = json.loads(json.dumps(exports.document(j), default=str))
            against = baseline.prepare(out, own, staged, doc, keep_baseline)
    except (OSError, baseline.Unrecorded) as e:
        against = None
        # Kept whole or not at all.
        shutil.rmtree(staged / baseline.FOLDER, ignore_errors=True)
        warn(record, f"the baseline couldn't be kept ({getattr(e, 'strerror', None) or e}): "
                     "not compared")
    done = render(j, staged, warn, sites_explained, step, shown=out, fail=fail,
                  against=against)
    kept = [staged / baseline.FOLDER] if (staged / baseline.FOLDER).is_dir() else []
    folder, placed, problems = outfolder.place(claim, staged, own, done.files + kept,
                                               done.pictures, done.problems, record.partial)
    return Placed(done.report, folder, placed, problems)


def wrote(folder: Path, files: list[Path], width: int = 100) -> str:
    """The line that says where the files went, wrapped as the report is."""
    listed = ", ".join(p.name for p in files)
    return "\n".join(textwrap.wrap(f"wrote in {folder}: {listed or 'nothing'}", width,
                                   subsequent_indent="    ", break_on_hyphens=False))


def said_once(record: Experiment, say):
    """The warn of a recorded run drawn again: a warning it recorded is
    neither said nor added again; a new one is both."""
    given = set(record.warnings)

    def warn(into: Experiment, text: str) -> None:
        if text not in given:
            into.warnings.append(text)
            say(text)
    return warn


def rebuild(source: Path, folder: Path, say) -> Rendered:
    """A recorded run's files again, from source's results.json, in folder."""
    record = recorded.read(source)
    warn = said_once(record, say)
    try:
        against = baseline.recorded(source)
    except baseline.Unrecorded as e:
        against = None
        warn(record, f"the baseline couldn't be kept ({e}): not compared")
    return render(judged.judge(record), folder, warn, sites_explained=True, against=against)
