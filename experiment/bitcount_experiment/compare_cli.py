"""The compare command: reads the runs, sets them side by side, writes
compare.md and compare.csv where asked, then shows the comparison."""
from __future__ import annotations

import argparse
import string
from pathlib import Path

from . import compare, compare_render, exports, names, results_file, tables, terminal
from .errors import UsageError
from .options import HelpFormatter, paragraphs
from .outfolder import usable_out

DESCRIPTION = paragraphs(
    """Shows two runs of the order experiment side by side, or more, each over
    the first: for every cell they share (the same range and count, and build
    kind: compiler and loop form), each run's generated/sorted ratio (how many
    times faster sorted ran) and each later run's against the first's, with
    its 95% interval; for a user's file (--file), matched by its sha256, else
    its path, how many times faster its faster order ran, as the run's report
    says it; the probe's figures they share; and what differs in their
    settings. Each run is a results folder or its results.json, of schema 1
    or 2. The cells only some runs have are named under the table, and where
    the runs share none it says why: which run has no sweeps or no files, or
    timed another build. Two builds are set side by side in one run of the
    experiment, not here.""",
    """As the first argument, compare names this command: to time an
    executable named compare, give it as ./compare.""")

EPILOG = paragraphs(
    """With --out, writes compare.md and compare.csv there too. Exit status:
    0; 1 when the runs share nothing at all to compare, or a file or the
    comparison itself can't be written; 2 for a bad option, fewer than two
    runs, or a path with no results.json it can use.""")


def parser(prog: str) -> argparse.ArgumentParser:
    ap = argparse.ArgumentParser(prog=f"{prog} compare", description=DESCRIPTION,
                                 epilog=EPILOG, usage="%(prog)s [-h] [--out DIR] A B [C ...]",
                                 formatter_class=HelpFormatter)
    ap.add_argument("results", nargs="*", metavar="RESULTS",
                    help="a run's results folder or its results.json; the first is A")
    ap.add_argument("--out", type=Path, metavar="DIR",
                    help="folder to write compare.md and compare.csv in")
    return ap


def write(c: compare.Comparison, out: Path) -> tuple[list[Path], list[str]]:
    """Each file whole or not at all, as the run's own are written: a
    name's byte that isn't UTF-8 as \\xNN in compare.md, as itself in
    compare.csv."""
    return exports.write_in_place(out, {
        "compare.md": lambda path: path.write_text(
            names.readable(compare_render.render_markdown(c)), encoding="utf-8"),
        "compare.csv": lambda path: path.write_text(
            compare_render.render_csv(c), encoding="utf-8", errors="surrogateescape")})


def _load(args: list[str], prog: str) -> list[compare.Side] | None:
    runs = []
    for letter, arg in zip(string.ascii_uppercase, args):
        try:
            runs.append(compare.load(arg, letter))
        except results_file.Unreadable as e:
            terminal.say(names.readable(f"{prog}: compare: {arg}: {e}"))
            return None
    return runs


def main(argv: list[str], prog: str, command: str | None = None) -> int:
    """The command's run; `command` is how to run the experiment itself,
    for the one line that suggests it (default prog)."""
    ap = parser(prog)
    a = ap.parse_args(argv)
    if not 2 <= len(a.results) <= len(string.ascii_uppercase):
        ap.error("give two runs or more, up to 26: each a results folder or its results.json")
    runs = _load(a.results, prog)
    if runs is None:
        return 2
    try:
        if a.out is not None:
            usable_out(a.out)
    except UsageError as e:
        terminal.say(f"{prog}: compare: {e}")
        return 2
    c = compare.build(runs, command or prog)
    # The files first: a terminal that can't take the comparison loses none.
    written, problems = write(c, a.out) if a.out is not None else ([], [])
    width = terminal.columns()
    text = compare_render.render_text(c, width)
    if a.out is not None:
        text += "\n" + "\n".join(tables.wrap(
            f"wrote in {a.out}: {', '.join(p.name for p in written) or 'nothing'}", "", width)) + "\n"
    unshown = terminal.show(names.readable(text))
    if unshown:
        terminal.say(f"{prog}: compare: can't write the comparison on standard output: "
                     f"{unshown}")
    for problem in problems:
        terminal.say(f"{prog}: compare: {problem}")
    if not c.compared:
        terminal.say(f"{prog}: compare: nothing compared: the runs share no cell, no file "
                     "and no figure of the probe (the tables say why)")
    return 1 if problems or unshown or not c.compared else 0
