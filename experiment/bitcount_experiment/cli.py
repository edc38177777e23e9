"""The entry: parse the options, run the stages, and write what was
measured, whatever happened. The one place an interrupt becomes the
partial results and exit status 130."""
from __future__ import annotations

import os
import shutil
import signal
import sys
import tempfile
import textwrap
import time
from pathlib import Path

from . import compare, exports, machine, options, plots, report, run, runner
from .model import Experiment
from .options import UsageError
from .progress import Progress
from .run import PROG

INTERRUPTS = (KeyboardInterrupt, runner.Interrupted)


def _terminated(signum, frame):
    # SIGTERM (what timeout and kill send) stops the run as Ctrl-C does:
    # what was measured is written.
    raise KeyboardInterrupt


def _invoked_as() -> str:
    """The command that runs this again: the name where PATH finds this very
    entry, else the path it was started by."""
    if os.environ.get("BITCOUNT_EXPERIMENT_AS"):
        return os.environ["BITCOUNT_EXPERIMENT_AS"]
    typed = sys.argv[0]
    found = shutil.which(PROG)
    if found and Path(found).resolve() == Path(typed).resolve():
        return PROG
    return typed


def _busy(exp: Experiment, log: run.Log, when: str, own: float = 0.0) -> None:
    load = exp.context[f"load_{when}"]
    if machine.busy(load, own):
        log.warn(f"the machine was busy {'before' if when == 'before' else 'during'} the run "
                 f"(load {load[0]} on {os.cpu_count()} CPUs): timings may be noisy")


def main(argv: list[str]) -> int:
    # A bitcount named compare is given as ./compare.
    if argv[:1] == ["compare"]:
        return compare.main(argv[1:], PROG)
    started = time.monotonic()
    signal.signal(signal.SIGTERM, _terminated)
    try:
        # A run pinned to some CPUs records how to pin its rerun the same way.
        settings = options.parse(argv, PROG, (*machine.pinning(), _invoked_as(), *sys.argv[1:]))
    except UsageError as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 2
    progress = Progress(quick=settings.quick)
    exp = None
    try:
        exp = run.prepare(settings, machine.context())
        # Made only once the builds are known good, so a typo leaves no folder.
        options.usable_out(settings.out)
        log = run.Log(exp, progress)
        run.plan(exp, progress)
        run.warn_unreadable(exp, log)
        exp.context["load_before"] = machine.load_average()
        _busy(exp, log, "before")
        with tempfile.TemporaryDirectory(prefix="bitcount-experiment-") as scratch:
            run.measure_all(exp, log, Path(scratch))
    except UsageError as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 2
    except INTERRUPTS:
        if exp is None or not exp.started:
            # Nothing has been measured yet, so there is nothing to write.
            progress.clear()
            print(f"{PROG}: interrupted before the first timing: nothing written",
                  file=sys.stderr)
            return 130
        exp.partial = True
        progress.note(f"{PROG}: interrupted: writing the rounds completed so far")
    return _finish(exp, log, progress, started)


def _finish(exp: Experiment, log: run.Log, progress: Progress, started: float) -> int:
    # What was measured is written whatever happens now: a second Ctrl-C
    # waits until the files are in place.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    exp.context.setdefault("load_after", machine.load_average())
    # The timing loop itself keeps about one process running.
    _busy(exp, log, "after", own=1.0)
    run.flag_outliers(exp, log)
    exp.context["wall_s"] = round(time.monotonic() - started, 1)
    exp.context["phase_s"] = progress.seconds()
    progress.clear()
    out = exp.settings.out
    try:
        # The folder may have gone during the run.
        out.mkdir(parents=True, exist_ok=True)
    except OSError:
        pass  # each file says why it can't be written
    # The plots first: their warnings belong in the report, built once.
    pictures = plots.draw(exp, out, log.warn, log.sites_explained)
    built = report.build(exp)
    sys.stdout.write(built.text())
    written, unwritten = exports.write(exp, out, built.markdown())
    print()
    names = ", ".join(p.name for p in written + pictures)
    print("\n".join(textwrap.wrap(f"wrote in {out}: {names or 'nothing'}", 100,
                                   subsequent_indent="    ", break_on_hyphens=False)))
    sys.stdout.flush()
    for problem in unwritten:
        print(f"{PROG}: {problem}", file=sys.stderr)
    if exp.partial:
        return 130
    return 1 if exp.failures or unwritten else 0
