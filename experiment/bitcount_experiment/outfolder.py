"""The --out folder holds one run, whole, switched in for the earlier one
in a single step.

A run locks the folder for as long as it runs, so a second run into it
stops before timing anything. It writes its files, each synced, in a
folder of its own inside (RUN_FOLDER...), with a manifest of them; the
folder's link CURRENT names the run in place, and each of the run's
files in --out (those its manifest names) is a link through it (results.json ->
.bitcount-experiment-current/results.json). Replacing CURRENT, one
rename, switches every file at once: a reader sees the earlier run or
the new one, never a mix, whatever stops the run or the machine.

Nothing in the folder is followed or taken that isn't the run's: the lock
is opened without following a link and must be a regular file of one
name; the names the run may write must be absent, its own links, or the
files of a run of an earlier version (its results.json says so), else the
run stops before timing, naming them. A run that can't write every file
leaves an earlier run as it was and its own files in a folder beside it;
so does an interrupted run, beside an earlier one that was complete."""
from __future__ import annotations

import contextlib
import errno
import fcntl
import json
import os
import re
import shutil
import stat
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

from . import durable
from .errors import UsageError

LOCK = ".bitcount-experiment.lock"
CURRENT = ".bitcount-experiment-current"  # the link naming the run in place
PENDING = CURRENT + ".new"  # that link made, not yet renamed over CURRENT
RUN_FOLDER = ".bitcount-experiment-run-"  # a run's own folder, staged or in place
STAGING = RUN_FOLDER
MARK = ".bitcount-experiment-staging"  # in a run folder this program made
MANIFEST = ".bitcount-experiment-manifest.json"  # the files of the run, in its folder
INCOMPLETE = "incomplete-run-"  # some file couldn't be written
PARTIAL = "partial-run-"  # interrupted, beside an earlier complete run
RESULTS = "results.json"
_OWN_NAME = re.compile(r"[A-Za-z0-9_.-]+")
_HEAD = 4096  # where results.json says what it is


@dataclass
class Claim:
    """A folder locked for one run."""
    out: Path
    fd: int
    made: list[Path] = field(default_factory=list)  # folders the run made, deepest first
    wrote: bool = False
    notes: list[str] = field(default_factory=list)  # what the run found and set right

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
        if os.path.lexists(folder):
            break
        made.append(folder)
    return made


def _holder(fd: int) -> str:
    try:
        pid = os.pread(fd, 32, 0).decode().strip()
    except (OSError, UnicodeDecodeError):
        pid = ""
    return f" (process {pid})" if pid.isdigit() else ""


def _open_lock(out: Path) -> int:
    path = out / LOCK
    try:
        fd = durable.open_regular(path, os.O_RDWR | os.O_CREAT)
    except durable.NotRegular as e:
        raise UsageError(f"--out {out}: {LOCK} is {e.strerror}, not a lock of this program's: "
                         "remove it, or give another --out") from None
    except OSError as e:
        raise UsageError(f"--out {out} can't be written: {e.strerror}") from None
    if os.fstat(fd).st_nlink != 1:
        os.close(fd)
        raise UsageError(f"--out {out}: {LOCK} has another name (a hard link), so it isn't "
                         "a lock of this program's: remove it, or give another --out")
    return fd


def usable_out(out: Path) -> None:
    """Makes the folder, or says why it can't be used (UsageError, exit 2)."""
    if out.is_symlink() and not out.exists():
        raise UsageError(f"--out {out} is a symbolic link to {os.readlink(out)}, which "
                         "doesn't exist")
    if out.exists() and not out.is_dir():
        raise UsageError(f"--out {out} is not a folder")
    try:
        out.mkdir(parents=True, exist_ok=True)
        # Made afresh, never through a link someone left under its name.
        probe = out / f".bitcount-experiment-write-test-{os.getpid()}"
        os.close(os.open(probe, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600))
        probe.unlink()
    except OSError as e:
        raise UsageError(f"--out {out} can't be written: {e.strerror}") from None


def claim(out: Path, names=()) -> Claim:
    """Makes the folder and locks it for this run, sets right a switch an
    earlier run left half done, and checks that every one of `names` (the
    files the run may write) is free or the earlier runs' own. UsageError
    (exit 2) when the folder can't be used, another run holds it, or a
    name is taken by a file that isn't the run's."""
    made = _missing(out)
    usable_out(out)
    path = out / LOCK
    while True:
        fd = _open_lock(out)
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
            same = os.lstat(path).st_ino == os.fstat(fd).st_ino
        except FileNotFoundError:
            same = False
        if same:
            break
        os.close(fd)
    # Who holds it, for the message of a run that finds it held; never in
    # a file someone else made.
    if os.fstat(fd).st_uid == os.geteuid():
        with contextlib.suppress(OSError):
            os.ftruncate(fd, 0)
            os.pwrite(fd, f"{os.getpid()}\n".encode(), 0)
    c = Claim(out, fd, made)
    try:
        _recover(c)
        _check_names(out, names)
    except BaseException:
        c.release()
        raise
    return c


def _ours(out: Path, entry: str) -> bool:
    """Whether out/entry is a folder this program made: a real folder of
    this user's with its mark."""
    try:
        st = os.lstat(out / entry)
        return (stat.S_ISDIR(st.st_mode) and st.st_uid == os.geteuid()
                and stat.S_ISREG(os.lstat(out / entry / MARK).st_mode))
    except OSError:
        return False


def current(out: Path) -> str | None:
    """The name of the run folder CURRENT points to, when it is a link to a
    run folder of this program's; None when there is none."""
    try:
        target = os.readlink(out / CURRENT)
    except OSError:
        return None
    if not target.startswith(RUN_FOLDER) or not _OWN_NAME.fullmatch(target):
        return None
    return target if _ours(out, target) else None


def _manifest(folder: Path) -> list[str] | None:
    try:
        doc = json.loads(durable.read_regular(folder / MANIFEST, 1 << 20))
    except (OSError, ValueError, RecursionError):
        return None
    files = doc.get("files") if isinstance(doc, dict) else None
    if not isinstance(files, list):
        return None
    return [n for n in files if isinstance(n, str) and _OWN_NAME.fullmatch(n)
            and not n.startswith(".")]


def _link_of(name: str) -> str:
    return f"{CURRENT}/{name}"


def _is_our_link(out: Path, name: str) -> bool:
    try:
        return os.readlink(out / name) == _link_of(name)
    except OSError:
        return False


def _legacy(out: Path) -> bool:
    """Whether out holds the plain files of a run of an earlier version,
    from before the runs had folders of their own: a results.json that
    says it is one."""
    if os.path.lexists(out / CURRENT):
        return False
    try:
        head = _head(out / RESULTS)
    except OSError:
        return False
    return head.lstrip().startswith(b"{") and b'"schema_version"' in head


def _head(path: Path) -> bytes:
    fd = durable.open_regular(path)
    try:
        return os.pread(fd, _HEAD, 0)
    finally:
        os.close(fd)


def _recover(c: Claim) -> None:
    """Completes a switch an earlier run began and didn't end (the link
    made, not renamed; links missing or left over), or undoes one whose new
    run isn't whole, saying which; removes run folders left behind."""
    out = c.out
    pending = None
    with contextlib.suppress(OSError):
        pending = os.readlink(out / PENDING)
    if pending is not None:
        if _OWN_NAME.fullmatch(pending) and _ours(out, pending) \
                and _manifest(out / pending) is not None:
            os.rename(out / PENDING, out / CURRENT)
            durable.sync_folder(out)
            c.notes.append(f"--out {out} held a switch to a new run that a stopped run left "
                           "half done: completed it, the new run is in place")
        else:
            os.unlink(out / PENDING)
            c.notes.append(f"--out {out} held a switch to a run that wasn't whole: undone, "
                           "the earlier run is kept")
    run = current(out)
    if run is not None:
        if _set_links(out, _manifest(out / run) or []):
            c.notes.append(f"--out {out}: the links of the run in place were half made by a "
                           "stopped run: completed")
    for entry in os.listdir(out):
        if entry.startswith(RUN_FOLDER) and entry != run and _ours(out, entry):
            shutil.rmtree(out / entry, ignore_errors=True)


def _set_links(out: Path, files: list[str]) -> bool:
    """Makes out/NAME a link through CURRENT for each file and removes the
    links of names not among them; whether anything had to change. A name
    held by something else is left alone."""
    changed = False
    for name in files:
        if not os.path.lexists(out / name):
            durable.replace_link(out / name, _link_of(name))
            changed = True
    for entry in os.listdir(out):
        if entry not in files and _is_our_link(out, entry):
            os.unlink(out / entry)
            changed = True
    return changed


def _check_names(out: Path, names) -> None:
    legacy = _legacy(out)
    taken = []
    for name in (*names, CURRENT):
        try:
            st = os.lstat(out / name)
        except FileNotFoundError:
            continue
        if name == CURRENT and current(out) is not None:
            continue
        if _is_our_link(out, name) or (legacy and stat.S_ISREG(st.st_mode)):
            continue
        taken.append(f"{name} ({durable.kind(st.st_mode)})")
    if taken:
        raise UsageError(f"--out {out} holds {', '.join(taken)}, which no earlier run of this "
                         "program wrote: move it away, or give another --out")


def staging(c: Claim) -> Path:
    """A fresh folder inside the run's folder for its new files (OSError
    when none can be made)."""
    # The folder may have gone during the run.
    c.out.mkdir(parents=True, exist_ok=True)
    c.wrote = True
    staged = Path(tempfile.mkdtemp(prefix=RUN_FOLDER, dir=c.out))
    durable.write_atomically(staged / MARK, f"{os.getpid()}\n")
    # As any folder the user makes, should it be set aside for them.
    mask = os.umask(0)
    os.umask(mask)
    staged.chmod(0o777 & ~mask)
    return staged


def earlier_run(out: Path, names) -> list[Path]:
    """The files of a run already in the folder: those its manifest names,
    or, from an earlier version, its plain files."""
    run = current(out)
    if run is not None:
        return [out / n for n in _manifest(out / run) or [] if _is_our_link(out, n)]
    if _legacy(out):
        return [out / n for n in names if stat.S_ISREG(_lmode(out / n))]
    return []


def in_place(out: Path, names) -> tuple[Path, list[str]] | None:
    """The run in place in out: the folder its files are in and their
    names, by its manifest (its run folder), or, from an earlier version,
    out itself and its plain files; None where there is none."""
    run = current(out)
    if run is not None:
        return out / run, _manifest(out / run) or []
    if _legacy(out):
        return out, [n for n in names if stat.S_ISREG(_lmode(out / n))]
    return None


def copy_run(source: Path, files: list[str], into: Path) -> None:
    """A run's files (and folders) in a new folder `into`: each a second
    name of the same file where the file system allows (no file of a run
    changes once written), else a copy; a link or anything else that isn't
    a regular file or folder is left out, never followed."""
    into.mkdir()
    for name in files:
        mode = _lmode(source / name)
        if stat.S_ISDIR(mode):
            copy_run(source / name, sorted(os.listdir(source / name)), into / name)
        elif stat.S_ISREG(mode):
            try:
                os.link(source / name, into / name, follow_symlinks=False)
            except OSError:
                shutil.copyfile(source / name, into / name, follow_symlinks=False)


def _lmode(path: Path) -> int:
    try:
        return os.lstat(path).st_mode
    except OSError:
        return 0


def earlier_complete(out: Path, names) -> bool:
    """Whether the folder holds an earlier run that wasn't interrupted: any
    earlier run but one whose results say it is partial, since what can't
    be read can't be shown to be worth less than an interrupted run."""
    if not earlier_run(out, names):
        return False
    run = current(out)
    try:
        head = _head(out / run / RESULTS if run else out / RESULTS)
    except OSError:
        return True
    said = re.search(rb'"partial":\s*(true|false)', head)
    return not (said and said.group(1) == b"true")


def _sync_all(folder: Path) -> None:
    """Syncs every file and folder under folder (a baseline is a folder of
    the run's), the deepest first, then folder."""
    for entry in os.scandir(folder):
        if entry.is_dir(follow_symlinks=False):
            _sync_all(Path(entry.path))
    durable.sync_tree(folder)


def swap_in(c: Claim, staged: Path, names, written: list[Path]
            ) -> tuple[list[Path], dict[str, str]]:
    """Switches the new run in for the earlier one in one step: its
    manifest written and every file synced, CURRENT replaced, then the
    links made and the earlier run's files the new one hasn't removed.
    Returns the files in place and, by name, why each that couldn't be put
    in place wasn't (a file that isn't the run's came to hold its name)."""
    out = c.out
    earlier = {p.name for p in earlier_run(out, names)}
    legacy = _legacy(out)
    mine, failed = [], {}
    for path in written:
        if not os.path.lexists(out / path.name) or path.name in earlier \
                or _is_our_link(out, path.name):
            mine.append(path.name)
        else:
            failed[path.name] = (f"{durable.kind(os.lstat(out / path.name).st_mode)} that "
                                 f"isn't this run's is in its place (it is in {path})")
    durable.write_atomically(staged / MANIFEST, json.dumps({"files": mine}) + "\n")
    _sync_all(staged)
    old = current(out)
    # The one step: every link through CURRENT now reads the new run.
    durable.replace_link(out / PENDING, staged.name)
    os.rename(out / PENDING, out / CURRENT)
    durable.sync_folder(out)
    for name in mine:
        if not _is_our_link(out, name):
            durable.replace_link(out / name, _link_of(name))
    for name in earlier - set(mine):
        if legacy or _is_our_link(out, name):
            with contextlib.suppress(OSError):
                os.unlink(out / name)
    if old is not None:
        shutil.rmtree(out / old, ignore_errors=True)
    durable.sync_folder(out)
    return [out / n for n in mine], failed


def place(c: Claim, staged: Path, names, files: list[Path], pictures: list[Path],
          problems: list[str], partial: bool) -> tuple[Path, list[Path], list[str]]:
    """A run's files, written in staged (`problems` for those that
    couldn't be), put where they belong: switched in for the earlier run,
    or beside it where some file couldn't be written or an interrupted run
    would replace a complete one. Returns the folder they are in, the files
    and what went wrong."""
    out = c.out
    if problems and earlier_run(out, names):
        if not files:
            shutil.rmtree(staged, ignore_errors=True)
            return out, [], problems + [f"none of this run's results could be "
                                        f"written; the earlier run in {out} is kept"]
        aside = set_aside(c, staged)
        return aside, [aside / p.name for p in files + pictures], problems + [
            f"the earlier run in {out} is kept whole; this run's other files are in {aside}"]
    if partial and earlier_complete(out, names):
        # An interrupted run is worth less than a complete one: it goes beside it.
        aside = set_aside(c, staged, PARTIAL)
        return aside, [aside / p.name for p in files + pictures], problems + [
            f"the earlier complete run in {out} is kept; this interrupted run's rounds so far "
            f"are in {aside}"]
    placed, failed = swap_in(c, staged, names, files + pictures)
    return out, placed, problems + [f"can't write {out / name}: {why}"
                                    for name, why in failed.items()]


def set_aside(c: Claim, staged: Path, prefix: str = INCOMPLETE) -> Path:
    """The staged folder under a name of its own that says what it holds
    (prefix, then the date and time, then -1, -2... where that is taken),
    beside the earlier run it didn't replace; no longer a run folder, it is
    never removed by a later run."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    with contextlib.suppress(FileNotFoundError):
        (staged / MARK).unlink()
    n = 0
    while True:
        aside = c.out / (prefix + stamp + (f"-{n}" if n else ""))
        try:
            durable.rename_new(staged, aside)
        except FileExistsError:
            n += 1
            continue
        except OSError as e:
            if e.errno in (errno.ENOTEMPTY, errno.EISDIR):
                n += 1
                continue
            return staged
        with contextlib.suppress(OSError):
            durable.sync_folder(c.out)
        return aside
