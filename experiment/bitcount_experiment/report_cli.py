"""The report command: every file of a recorded run drawn again from its
results.json, by the route the run itself took, then the report shown."""
from __future__ import annotations

import argparse
from pathlib import Path

from . import names, outfolder, recorded, render, terminal
from .options import UsageError
from .report.render_text import on_terminal

DESCRIPTION = """\
Draws every file of a run of the order experiment again from its
results.json: the report (results.md, and results.html, the page with the
plots inline), the CSV files, the plots (with gnuplot) and results.json
itself, as the run wrote them, then shows the report. A run's files are
drawn from its record this way as it ends, so the files of a folder and
those drawn again from it are the same, byte for byte, with the same
version of this program and of gnuplot.

As the first argument, report names this command: to time an executable
named report, give it as ./report."""

EPILOG = """\
Exit status: 0; 1 when a file or the report can't be written; 2 for a bad
option, a folder with no results.json this version reads, or an --out in
use by a run."""


def parser(prog: str) -> argparse.ArgumentParser:
    ap = argparse.ArgumentParser(prog=f"{prog} report", description=DESCRIPTION,
                                 epilog=EPILOG,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("results", metavar="DIR", type=Path, help="a run's results folder")
    ap.add_argument("--out", type=Path, metavar="OUT",
                    help="folder to write the files in (default DIR itself)")
    return ap


def main(argv: list[str], prog: str) -> int:
    a = parser(prog).parse_args(argv)
    out = a.out or a.results

    def say(text: str) -> None:
        terminal.say(names.readable(f"{prog}: report: {text}"))
    record_file = a.results / "results.json"
    try:
        if not record_file.is_file():
            raise UsageError(f"{a.results}: no results.json here")
        claim = outfolder.claim(out, render.OWN)
    except UsageError as e:
        say(str(e))
        return 2
    try:
        for note in claim.notes:
            say(note)
        try:
            record = recorded.read(a.results)
        except (ValueError, KeyError, TypeError) as e:
            say(f"{record_file}: not a record this version reads ({type(e).__name__}: {e})")
            return 2
        # Drawn as a run draws its files, and put in place the same way.
        done = render.write_run(record, claim, render.said_once(record, lambda text: say(
            f"warning: {text}")), sites_explained=True, source=a.results)
    except OSError as e:
        say(f"{out}: {e.strerror or e}")
        return 1
    finally:
        claim.release()
    folder, files, problems = done.folder, done.files, done.problems
    width = terminal.columns()
    unshown = terminal.show(on_terminal(done.report, width, render.wrote(folder, files, width),
                                        folder, files))
    for problem in problems:
        say(problem)
    if unshown:
        say(f"can't write the report on standard output ({unshown})")
    return 1 if problems or unshown else 0
