"""Making the orders of one set of strings: generated (as `generate`
wrote them, or a user's file as given), sorted, reversed (sorted,
descending) and shuffled (the sorted file in a seeded random order: the
control, or for a user's file the random baseline).

A user's file is read once, when the run is set up, by the tool's own
rules, into the run's own copy: every order, count and fact comes from
that copy, so a file that changes, or a pipe that can be read only once,
gives one set of strings throughout. The sorted order is `bitcount sort`'s
own; reversed and shuffled are written through an index of the sorted
file's lines, so no order is ever held as a list of strings."""
from __future__ import annotations

import errno
import hashlib
import itertools
import mmap
import os
import random
import shutil
import stat
import tempfile
from array import array
from pathlib import Path
from typing import BinaryIO

from . import facts, tool
from .durable import NO_SPACE
from .run_data import Dataset
from .options import UsageError

ORDER_FILES = ("generated", "sorted", "reversed", "shuffled")
LINES_AT_ONCE = 1 << 16  # lines gathered into one write


def _no_room(e: OSError) -> str:
    if e.errno == errno.ENOSPC:
        return f"{NO_SPACE}{tempfile.gettempdir()}"
    return f"the scratch folder can't hold its files: {e.strerror or e}"


class _Copy:
    """The run's copy of a user's file, in an unnamed file that goes with
    the process whatever ends it; where it can't be kept, why not (the file
    is still read to its end, and its dataset fails when it is made)."""

    def __init__(self):
        self.problem: str | None = None
        try:
            self.file: BinaryIO | None = tempfile.TemporaryFile()
        except OSError as e:
            self.file, self.problem = None, _no_room(e)

    def keep(self, strings: bytes) -> None:
        if self.file is None or not strings:
            return
        try:
            self.file.write(strings)
            self.file.flush()  # a full disk is said here, not when it is read
        except OSError as e:
            self.file.close()
            self.file, self.problem = None, _no_room(e)

    def close(self) -> None:
        if self.file is not None:
            self.file.close()


# A --file that isn't a regular file (a pipe, /dev/urandom) has no end it
# tells in advance: it is read up to this many bytes unless told otherwise.
FILE_LIMIT = 4 << 30


def _copy(shown: str, reader: facts.Reader, digest, limit: int, told) -> _Copy:
    copy = _Copy()
    try:
        with open(shown, "rb") as f:
            st = os.fstat(f.fileno())
            regular = stat.S_ISREG(st.st_mode)
            read = 0
            while chunk := f.read(facts.CHUNK):
                read += len(chunk)
                told(read, st.st_size if regular else None)
                if not regular and read > limit:
                    raise UsageError(f"--file {shown}: more than {limit:,} bytes, and it isn't "
                                     "a regular file: give --file-limit for more")
                digest.update(chunk)
                copy.keep(reader.feed(chunk))
                if not regular and copy.problem:
                    # What can't be read again can't be timed without its copy.
                    raise UsageError(f"--file {shown}: the run's copy of it can't be written "
                                     f"in {tempfile.gettempdir()}: {copy.problem}")
        copy.keep(reader.end())
    except OSError as e:
        copy.close()
        raise UsageError(f"--file {shown}: can't be read: {e.strerror or e}") from None
    except BaseException:
        copy.close()
        raise
    return copy


def file_dataset(shown: str, limit: int = FILE_LIMIT, told=None) -> Dataset:
    """A dataset for a user's file, read once into the run's own copy, its
    size, lengths, counter, order and what the reading did worked out as it
    is read; UsageError when it can't be read or holds no string.
    told(bytes read, size or None) hears of each piece read: a pipe or a
    device has no end it tells, and a big file takes a while."""
    reader = facts.Reader()
    digest = hashlib.sha256()
    copy = _copy(shown, reader, digest, limit, told or (lambda read, size: None))
    r = reader.reading
    if not r.strings:
        copy.close()
        why = ("each of its lines begins with a NUL byte, which ends a line where it stands"
               if r.nul_cut_strings or r.nul_dropped_bytes else
               "the file is empty, or holds only empty lines")
        raise UsageError(f"--file {shown}: no lines to count ({why})")
    return Dataset(reader.shortest, reader.longest, r.strings, axes={"file"}, label=shown,
                   source=Path(shown).absolute(), bytes=r.counted_bytes + r.strings,
                   counted_bytes=r.counted_bytes, counter=reader.counter,
                   sha256=digest.hexdigest(), already_sorted=reader.descending == 0,
                   sortedness=reader.sortedness, equal_neighbours=reader.equal_neighbours,
                   reading=r, given_copy=copy.file, copy_problem=copy.problem)


def _write_lines(lines: mmap.mmap, offsets: array, indices, path: Path) -> None:
    """The lines of a file (its bytes and where each line starts) in the
    order of `indices`."""
    at, after = offsets.__getitem__, (1).__add__
    with path.open("wb") as out:
        pending = iter(indices)
        while block := list(itertools.islice(pending, LINES_AT_ONCE)):
            ends = map(at, map(after, block))
            out.write(b"".join(map(lines.__getitem__, map(slice, map(at, block), ends))))


def _write_reversed(source: Path, path: Path) -> None:
    """The lines of a file, last first, read from its end a chunk at a time."""
    with source.open("rb") as f, path.open("wb") as out:
        end = f.seek(0, 2)
        head = b""  # a line begun in the chunk before this one
        while end > 0:
            start = max(0, end - facts.CHUNK)
            f.seek(start)
            chunk = f.read(end - start) + head
            end = start
            # The chunk's first line may begin before it: kept for the next.
            cut = chunk.find(b"\n") + 1 if start else 0
            if start and not cut:
                head = chunk
                continue
            head, chunk = chunk[:cut], chunk[cut:]
            lines = chunk.split(b"\n")
            lines.pop()  # after the last newline
            lines.reverse()
            if lines:
                out.write(b"\n".join(lines) + b"\n")


def _sort_and_shuffle(exe: Path, files: dict[str, Path], seed: int) -> int:
    """The sorted, reversed and shuffled orders of files["generated"], as
    the first three of ORDER_FILES name them; returns the lines."""
    tool.write_output(exe, ["sort", str(files["generated"])], files["sorted"])
    # Where each line starts: four bytes a line where the file allows.
    size = files["sorted"].stat().st_size
    with files["sorted"].open("rb") as f:
        offsets = array("I" if size < 1 << 32 else "Q", [0])
        offsets.extend(itertools.accumulate(map(len, f)))
    n = len(offsets) - 1
    if n == 0:
        files["reversed"].write_bytes(b"")
        files["shuffled"].write_bytes(b"")
        return 0
    # Shuffling the line numbers permutes them as shuffling the lines would.
    shuffled = array("I" if n < 1 << 32 else "Q", range(n))
    random.Random(seed).shuffle(shuffled)
    with files["sorted"].open("rb") as f, mmap.mmap(f.fileno(), 0,
                                                    access=mmap.ACCESS_READ) as lines:
        _write_lines(lines, offsets, shuffled, files["shuffled"])
    _write_reversed(files["sorted"], files["reversed"])
    return n


def _names(stem: Path) -> dict[str, Path]:
    return {o: Path(f"{stem}-{o}.txt") for o in ORDER_FILES}


def make_file(dataset: Dataset, exe: Path, scratch: Path, seed: int,
              simulate_lines: int | None) -> None:
    """The four orders of a user's file, from the run's copy; where it holds
    more strings than the simulator is given (None: nothing is simulated),
    the orders of its first ones for the simulator."""
    stem = scratch / f"file-{dataset.sha256[:12]}-{id(dataset)}"
    files = _names(stem)
    copy, dataset.given_copy = dataset.given_copy, None
    if copy is None:
        raise UsageError(dataset.copy_problem or "the run's copy of it is gone")
    with copy, files["generated"].open("wb") as out:
        copy.seek(0)
        shutil.copyfileobj(copy, out, facts.CHUNK)
    _sort_and_shuffle(exe, files, seed)
    dataset.files = files
    if simulate_lines is not None and dataset.strings > simulate_lines:
        first = _names(Path(f"{stem}-sim"))
        with files["generated"].open("rb") as f, first["generated"].open("wb") as out:
            out.writelines(itertools.islice(f, simulate_lines))
        _sort_and_shuffle(exe, first, seed)
        dataset.simulated_files = first
        dataset.simulated_strings = simulate_lines


def make(exe: Path, dataset: Dataset, scratch: Path, seed: int) -> None:
    files = _names(scratch / f"{dataset.lo}-{dataset.hi}-{dataset.strings}")
    tool.write_output(exe, ["generate", str(dataset.strings), str(dataset.lo), str(dataset.hi)],
                      files["generated"])
    lines = _sort_and_shuffle(exe, files, seed)
    dataset.files = files
    dataset.bytes = files["generated"].stat().st_size
    # Every line holds at least one byte and ends in a newline, which the
    # reader removes before counting; a newline has two bits set.
    dataset.counted_bytes = dataset.bytes - lines
    with files["generated"].open("rb") as f:
        ones = sum(int.from_bytes(c, "little").bit_count()
                   for c in iter(lambda: f.read(facts.CHUNK), b""))
    dataset.counter = ones - 2 * lines
