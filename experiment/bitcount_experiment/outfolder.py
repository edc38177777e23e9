"""The --out folder holds one run, whole. A run locks the folder for as long
as it runs, so a second run into it stops before timing anything; it
writes its files in a staging folder inside, and only when every one was
written does it swap them in for the earlier run's, whose leftovers go.
A run that can't write every file leaves an earlier run as it was and its
own files in a folder beside it; so does an interrupted run, beside an
earlier one that was complete."""
from __future__ import annotations

import contextlib
import fcntl
import json
import os
import shutil
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

from .options import UsageError, usable_out

LOCK = ".bitcount-experiment.lock"
STAGING = ".bitcount-experiment-new-"
INCOMPLETE = "incomplete-run-"  # some file couldn't be written
PARTIAL = "partial-run-"  # interrupted, beside an earlier complete run
RESULTS = "results.json"


@dataclass
class Claim:
    """A folder locked for one run."""
    out: Path
    fd: int
    made: list[Path] = field(default_factory=list)  # folders the run made, deepest first
    wrote: bool = False

    def release(self) -> None:
        """Unlocks the folder; one the run made and wrote nothing in goes."""
        # Removed before it is unlocked, so a run that locks it next finds a fresh one.
        with contextlib.suppress(OSError):
            (self.out / LOCK).unlink()
        os.close(self.fd)
        if not self.wrote:
            for folder in self.made:
                with contextlib.suppress(OSError):
                    folder.rmdir()


def _missing(out: Path) -> list[Path]:
    made = []
    for folder in (out, *out.absolute().parents):
        if folder.exists():
            break
        made.append(folder)
    return made


def _holder(fd: int) -> str:
    try:
        pid = os.pread(fd, 32, 0).decode().strip()
    except (OSError, UnicodeDecodeError):
        pid = ""
    return f" (process {pid})" if pid.isdigit() else ""


def claim(out: Path) -> Claim:
    """Makes the folder and locks it for this run; UsageError (exit 2) when
    it can't be used or another run holds it."""
    made = _missing(out)
    usable_out(out)
    path = out / LOCK
    while True:
        try:
            fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        except OSError as e:
            raise UsageError(f"--out {out} can't be written: {e.strerror}") from None
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            holder = _holder(fd)
            os.close(fd)
            raise UsageError(f"--out {out} is in use by another run{holder}: wait for it to "
                             "end, or give another --out") from None
        except OSError:
            pass  # a file system without locks: the run goes on unguarded
        # The run before may have removed the file between its open and its lock.
        try:
            same = os.stat(path).st_ino == os.fstat(fd).st_ino
        except FileNotFoundError:
            same = False
        if same:
            break
        os.close(fd)
    # Who holds it, for the message of a run that finds it held.
    with contextlib.suppress(OSError):
        os.ftruncate(fd, 0)
        os.pwrite(fd, f"{os.getpid()}\n".encode(), 0)
    return Claim(out, fd, made)


def staging(c: Claim) -> Path:
    """A fresh folder inside the run's folder for its new files (OSError
    when none can be made)."""
    # The folder may have gone during the run.
    c.out.mkdir(parents=True, exist_ok=True)
    c.wrote = True
    staged = Path(tempfile.mkdtemp(prefix=STAGING, dir=c.out))
    # As any folder the user makes, should it be set aside for them.
    mask = os.umask(0)
    os.umask(mask)
    staged.chmod(0o777 & ~mask)
    return staged


def earlier_run(out: Path, names) -> list[Path]:
    """The files of a run already in the folder."""
    return [out / n for n in names if (out / n).is_file()]


def earlier_complete(out: Path, names) -> bool:
    """Whether the folder holds an earlier run that wasn't interrupted: any
    earlier run but one whose results say it is partial, since what can't
    be read can't be shown to be worth less than an interrupted run."""
    if not earlier_run(out, names):
        return False
    try:
        doc = json.loads((out / RESULTS).read_bytes())
    except (OSError, ValueError, RecursionError):
        return True
    return not (isinstance(doc, dict) and doc.get("partial") is True)


def swap_in(c: Claim, staged: Path, names, written: list[Path]
            ) -> tuple[list[Path], dict[str, str]]:
    """Moves the new files in place of the earlier run's and removes the
    earlier run's files the new one hasn't. Returns the files in place and,
    by name, why each that couldn't be moved wasn't (it stays in staged)."""
    placed, failed = [], {}
    for path in written:
        target = c.out / path.name
        try:
            path.replace(target)
        except OSError as e:
            failed[path.name] = e.strerror or str(e)
            continue
        placed.append(target)
    mine = {p.name for p in placed} | set(failed)
    for old in earlier_run(c.out, names):
        if old.name not in mine:
            with contextlib.suppress(OSError):
                old.unlink()
    # Staging folders of runs that were killed while writing go too.
    for folder in c.out.glob(STAGING + "*"):
        if folder != staged or not failed:
            shutil.rmtree(folder, ignore_errors=True)
    return placed, failed


def set_aside(c: Claim, staged: Path, prefix: str = INCOMPLETE) -> Path:
    """The staging folder under a name that says what it holds (prefix,
    then the date and time), beside the earlier run it didn't replace."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    for n in range(100):
        aside = c.out / (prefix + stamp + (f"-{n}" if n else ""))
        if not aside.exists():
            try:
                staged.rename(aside)
            except OSError:
                return staged
            return aside
    return staged
