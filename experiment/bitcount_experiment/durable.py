"""Files that reach the disk whole, and never through a link.

write_atomically writes a file under a temporary name beside it, syncs it
and renames it into place, then syncs the folder: a reader, a crash or a
power loss sees the earlier file or the new one, never half of one.
open_regular and read_regular open a file without following a symbolic
link and refuse anything but a regular file (a FIFO, a device, a
folder), so that a planted name can neither hang a run nor feed it
without end. rename_new renames without replacing, and replace_link
points a symbolic link elsewhere in one step. full tells a disk with
next to no room left, the cause of a file another program couldn't write
or cut short."""
from __future__ import annotations

import contextlib
import ctypes
import errno
import os
import stat
from collections.abc import Callable
from pathlib import Path


# Under this much room left, a file cut short or missing was cut by the
# full disk.
FULL_BYTES = 1 << 20


# How a failure a full disk caused begins: a failed step, not a figure a
# program couldn't give.
NO_SPACE = "no space left on the disk of "


def out_of_room(folder: Path | str, e: BaseException) -> str | None:
    """The full disk of folder, named, where that is why e happened: a
    write of this process's, or a program that said so on its standard
    error (runner.ProgramFailed's stderr)."""
    if (isinstance(e, OSError) and e.errno == errno.ENOSPC) or \
            os.strerror(errno.ENOSPC) in getattr(e, "stderr", ""):
        return f"{NO_SPACE}{folder}"
    return None


def full(folder: Path | str) -> bool:
    """Whether the disk holding folder has (next to) no room left."""
    try:
        st = os.statvfs(folder)
    except OSError:
        return False
    return st.f_bavail * st.f_frsize < FULL_BYTES


class NotRegular(OSError):
    """A name that is a symbolic link, a FIFO, a device or a folder where a
    regular file was expected; str() says which, in a few words."""


def kind(mode: int) -> str:
    """What a file of this st_mode is, as a message names it."""
    for test, name in ((stat.S_ISLNK, "a symbolic link"), (stat.S_ISFIFO, "a FIFO"),
                       (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
                       (stat.S_ISSOCK, "a socket"), (stat.S_ISDIR, "a folder")):
        if test(mode):
            return name
    return "a regular file"


def open_regular(path: Path | str, flags: int = os.O_RDONLY, mode: int = 0o644,
                 dir_fd: int | None = None) -> int:
    """A descriptor of path, opened without following a link in its last
    part and without blocking on a FIFO; NotRegular when it is anything
    but a regular file, OSError when it can't be opened."""
    try:
        fd = os.open(path, flags | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, mode,
                     dir_fd=dir_fd)
    except OSError as e:
        if e.errno == errno.ELOOP:
            raise NotRegular(errno.ELOOP, "a symbolic link", str(path)) from None
        raise
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise NotRegular(errno.EINVAL, kind(st.st_mode), str(path))
        os.set_blocking(fd, True)
    except BaseException:
        os.close(fd)
        raise
    return fd


def read_regular(path: Path | str, limit: int, dir_fd: int | None = None) -> bytes:
    """The bytes of a regular file of at most limit bytes; NotRegular for
    any other kind, OSError (EFBIG) for a longer one."""
    fd = open_regular(path, dir_fd=dir_fd)
    with os.fdopen(fd, "rb") as f:
        data = f.read(limit + 1)
    if len(data) > limit:
        raise OSError(errno.EFBIG, f"longer than {limit:,} bytes", str(path))
    return data


def sync_folder(folder: Path | str) -> None:
    """Makes the folder's entries (a new, renamed or removed name) durable."""
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.fsync(fd)
    except OSError as e:
        # A file system that can't sync a folder (some network ones) has
        # nothing more to give.
        if e.errno not in (errno.EINVAL, errno.ENOTSUP):
            raise
    finally:
        os.close(fd)


def write_atomically(path: Path | str, data: bytes | str | Callable[[Path], None]) -> None:
    """Puts data at path, whole or not at all: bytes, text (UTF-8, an
    undecodable name's escapes as the bytes they stand for), or a function
    that writes the file at the Path it is given. The temporary file is
    made afresh (never through a link), synced, renamed over path, and
    path's folder synced. On any failure the temporary file goes and the
    exception goes on; path is as it was."""
    path = Path(path)
    part = path.with_name(f".{path.name}.{os.getpid()}.part")
    fd = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                 0o666)
    try:
        if callable(data):
            os.close(fd)
            fd = -1
            data(part)
            fd = open_regular(part, os.O_RDWR)
        else:
            if isinstance(data, str):
                data = data.encode("utf-8", "surrogateescape")
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]
        os.fsync(fd)
        os.close(fd)
        fd = -1
        os.rename(part, path)
    except BaseException:
        if fd >= 0:
            os.close(fd)
        with contextlib.suppress(OSError):
            os.unlink(part)
        raise
    sync_folder(path.parent)


def sync_tree(folder: Path | str) -> None:
    """Syncs every regular file directly in folder, then the folder."""
    for entry in os.scandir(folder):
        if entry.is_file(follow_symlinks=False):
            fd = open_regular(entry.path)
            try:
                os.fsync(fd)
            finally:
                os.close(fd)
    sync_folder(folder)


_RENAME_NOREPLACE = 1
_AT_FDCWD = -100


def _renameat2(source: str, target: str, flags: int) -> bool:
    """renameat2(2) where the C library has it: True once done, False where
    there is no such call; OSError when it fails."""
    try:
        call = ctypes.CDLL(None, use_errno=True).renameat2
    except (AttributeError, OSError):
        return False
    if call(_AT_FDCWD, os.fsencode(source), _AT_FDCWD, os.fsencode(target), flags) == 0:
        return True
    code = ctypes.get_errno()
    if code in (errno.ENOSYS, errno.EINVAL):
        return False  # the kernel or the file system doesn't have it
    raise OSError(code, os.strerror(code), target)


def rename_new(source: Path | str, target: Path | str) -> None:
    """Renames source to target only where target doesn't exist:
    FileExistsError otherwise. (A plain rename replaces an empty folder.)"""
    if _renameat2(str(source), str(target), _RENAME_NOREPLACE):
        return
    # Without renameat2: a link can't replace anything, for files; for a
    # folder, a check just before the rename.
    if os.path.lexists(target):
        raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), str(target))
    os.rename(source, target)


def replace_link(link: Path | str, target: str) -> None:
    """Makes link a symbolic link to target in one step: a new link under
    a temporary name renamed over it (a name that is no link is replaced
    too: the caller checks it is its own). The folder is synced."""
    link = Path(link)
    part = link.with_name(f".{link.name}.{os.getpid()}.link")
    with contextlib.suppress(FileNotFoundError):
        os.unlink(part)
    os.symlink(target, part)
    try:
        os.rename(part, link)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(part)
        raise
    sync_folder(link.parent)
