"""The entry: parse the options, run the stages, and write what was
measured, whatever happened. The one place an interrupt becomes the
partial results and exit status 128 + the signal."""
from __future__ import annotations

import contextlib
import os
import shutil
import signal
import sys
import tempfile
import time
from pathlib import Path

from . import (compare_cli, machine, options, outfolder, render,
               report_cli, run, runner, terminal)
from .run_data import Experiment
from .options import UsageError
from .progress import Progress
from .report.render_text import on_terminal
from .run import PROG

INTERRUPTS = (KeyboardInterrupt, runner.Interrupted)
OUT_OF_MEMORY = (MemoryError, runner.OutOfMemory)
# Ctrl-C, SIGTERM (what timeout and kill send) and SIGHUP (a closing
# terminal or SSH session) stop a run alike: what was measured is written,
# and the exit status is 128 + the signal's number.
STOPPING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class _Stop:
    """The first stopping signal, whether the results are being written,
    and whether memory ran out; the run's own process."""
    signum: int | None = None
    finishing = False
    short_of_memory = False
    pid: int | None = None


def _stopped(signum, frame):
    if _Stop.pid is not None and os.getpid() != _Stop.pid:
        # A child forked to start a program, before it runs it (a Ctrl-C
        # reaches the whole group): it ends as the program would have, and
        # neither stops the run's children nor prints a traceback.
        signal.signal(signum, signal.SIG_DFL)
        os.kill(os.getpid(), signum)
        return
    # Every running child ends at once, so nothing waits on one. While the
    # run measures, the first signal interrupts it; once its results are
    # being written, a signal only counts, so that they are written whole.
    first = _Stop.signum is None
    if first:
        _Stop.signum = signum
    runner.stop_all()
    if first and not _Stop.finishing:
        raise KeyboardInterrupt


def _status(code: int) -> int:
    return 128 + _Stop.signum if _Stop.signum is not None else code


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


def _fill_closed_fds() -> None:
    """/dev/null on a closed standard descriptor (`>&-`), so that no file
    the run opens takes its number and a child's output with it."""
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            os.open(os.devnull, os.O_RDWR)  # the lowest free number: this one


SCRATCH = "bitcount-experiment-"


def _scratch() -> tempfile.TemporaryDirectory:
    """The run's scratch folder, made and written to once before anything
    is timed; UsageError (exit 2) naming the folder when it can't be."""
    # In TMPDIR when it is set, where valgrind and the other children put
    # theirs, not wherever else Python finds room.
    folder = os.environ.get("TMPDIR")
    named = " (TMPDIR)" if folder else ""
    if not folder:
        try:
            folder = tempfile.gettempdir()
        except OSError:
            folder = "/tmp"  # where none could take a file: the write below says why
    made = None
    # What a killed run left, the lock on it no longer held.
    runner.remove_orphaned_scratch(Path(folder), SCRATCH)
    try:
        made = tempfile.TemporaryDirectory(prefix=SCRATCH, dir=folder)
        made.owner = runner.hold_scratch(Path(made.name))
        # A file-size limit lets a folder be made but no byte be written in it.
        probe = Path(made.name, "probe")
        probe.write_bytes(b"\n" * 4096)
        probe.unlink()
    except OSError as e:
        if made is not None:
            made.cleanup()
        raise UsageError(f"no usable temporary folder: can't write in {folder}{named}: "
                         f"{e.strerror or e}") from None
    return made


def main(argv: list[str]) -> int:
    _fill_closed_fds()
    # A bitcount named compare or report is given as ./compare or ./report.
    if argv[:1] == ["compare"]:
        return compare_cli.main(argv[1:], PROG, _invoked_as())
    if argv[:1] == ["report"]:
        return report_cli.main(argv[1:], PROG)
    started = time.monotonic()
    _Stop.signum, _Stop.finishing, _Stop.short_of_memory = None, False, False
    _Stop.pid = os.getpid()
    runner.one_malloc_arena()
    for signum in STOPPING:
        signal.signal(signum, _stopped)
    try:
        # A run pinned to some CPUs records how to pin its rerun the same way.
        settings = options.parse(argv, PROG, (*machine.pinning(), _invoked_as(), *sys.argv[1:]))
    except UsageError as e:
        terminal.say(f"{PROG}: {e}")
        return 2
    progress = Progress(quick=settings.quick)
    exp = claim = made = None
    try:
        try:
            exp = run.prepare(settings, machine.context(), progress.reading)
            progress.clear()  # a file's reading line, before anything else is said
            # Made and locked only once the builds are known good, so a typo
            # leaves no folder; held until every file is in place.
            claim = outfolder.claim(settings.out, render.OWN)
            for note in claim.notes:
                terminal.say(f"{PROG}: {note}")
            log = run.begin(exp, progress)
            made = _scratch()
            run.measure_all(exp, log, Path(made.name))
            _Stop.finishing = True
        except UsageError as e:
            progress.clear()
            terminal.say(f"{PROG}: {e}")
            return 2
        except (*INTERRUPTS, *OUT_OF_MEMORY) as e:
            _Stop.finishing = True
            _Stop.short_of_memory = isinstance(e, OUT_OF_MEMORY)
            why = "out of memory" if _Stop.short_of_memory else "interrupted"
            if exp is None or not exp.started:
                # Nothing has been measured yet: the folder stays as it was.
                progress.clear()
                terminal.say(f"{PROG}: {why} before the first timing: nothing written")
                return 1 if _Stop.short_of_memory else _status(130)
            exp.partial = True
            progress.note(f"{PROG}: {why}: writing the rounds completed so far")
        finally:
            _remove(made)
        return _write(exp, log, progress, started, claim)
    finally:
        if claim is not None:
            claim.release()


def _remove(made: tempfile.TemporaryDirectory | None) -> None:
    # A job left stuck in its thread may still be writing there: once more.
    if made is None:
        return
    for _ in range(3):
        shutil.rmtree(made.name, ignore_errors=True)
    with contextlib.suppress(OSError):
        made.cleanup()
    with contextlib.suppress(AttributeError, OSError):
        os.close(made.owner)


def _write(exp: Experiment, log: run.Log, progress: Progress, started: float,
           claim: outfolder.Claim) -> int:
    """The results, with what memory there is; the exit status: 1 short
    of memory, 128 + the signal that stopped the run, else _finish's."""
    try:
        code = _finish(exp, log, progress, started, claim)
    except OUT_OF_MEMORY:
        terminal.say(f"{PROG}: out of memory writing the results")
        return 1
    return 1 if _Stop.short_of_memory else _status(code)


def _finish(exp: Experiment, log: run.Log, progress: Progress, started: float,
            claim: outfolder.Claim) -> int:
    # What was measured is written whatever happens now: a signal ends a
    # running gnuplot, and waits until the files are in place.
    _Stop.finishing = True
    exp.context.setdefault("load_after", machine.load_average())
    # The timing loop itself keeps about one process running.
    run.warn_busy(exp, log, "after", own=1.0)
    run.flag_outliers(exp, log)
    exp.context["wall_s"] = round(time.monotonic() - started, 1)
    exp.context["phase_s"] = progress.seconds()
    # The files first: a terminal that can't take the report loses nothing.
    # Everything shown is drawn from the record, as `report DIR` draws it.
    def warn(into, text: str) -> None:
        into.warnings.append(text)
        log.warn(text)

    def fail(into, text: str) -> None:
        into.failures.append(text)
        log.fail(text)
    done = render.write_run(render.record_of(exp), claim, warn, log.sites_explained,
                            lambda step: run.writing(log, step), fail,
                            keep_baseline=exp.settings.baseline)
    built, folder, files, problems = done.report, done.folder, done.files, done.problems
    progress.clear()
    width = terminal.columns()
    unshown = terminal.show(on_terminal(built, width, render.wrote(folder, files, width), folder,
                                        files))
    for problem in problems:
        terminal.say(f"{PROG}: {problem}")
    if unshown:
        terminal.say(f"{PROG}: can't write the report on standard output ({unshown}); "
             + (f"the files are in {folder}" if files else "no file was written"))
    if exp.partial:
        return 130
    return 1 if exp.failures or problems or unshown else 0
