"""Making the orders of one set of strings: generated (as `generate`
wrote them, or a user's file as given), sorted, reversed (sorted,
descending) and shuffled (the sorted file in a seeded random order: the
control, or for a user's file the random baseline). A user's file is read
by the tool's own rules, so every order holds exactly the strings that
bitcount measure counts in it."""
from __future__ import annotations

import hashlib
import random
from pathlib import Path

from . import facts, tool
from .model import Dataset
from .options import UsageError

ORDER_FILES = ("generated", "sorted", "reversed", "shuffled")


def _read(path: Path, shown: str) -> bytes:
    try:
        return path.read_bytes()
    except OSError as e:
        raise UsageError(f"--file {shown}: can't be read: {e.strerror or e}") from None


def pieces_of(data: bytes, shown: str) -> list[bytes]:
    """The strings bitcount reads from a user's file; UsageError when it
    holds none."""
    pieces = facts.read_pieces(data)
    if not pieces:
        raise UsageError(f"--file {shown}: no lines to count (the file is empty, or holds "
                         "only empty lines)")
    return pieces


def file_dataset(shown: str) -> Dataset:
    """A dataset for a user's file, its size and lengths from its strings;
    UsageError when it can't be read or holds none."""
    path = Path(shown)
    data = _read(path, shown)
    lengths = list(map(len, pieces_of(data, shown)))
    return Dataset(min(lengths), max(lengths), len(lengths), axes={"file"}, label=shown,
                   source=path.absolute(), counted_bytes=sum(lengths),
                   sha256=hashlib.sha256(data).hexdigest())


def _write(path: Path, pieces: list[bytes]) -> None:
    path.write_bytes(b"".join(p + b"\n" for p in pieces))


def _write_orders(stem: Path, given: list[bytes], seed: int) -> dict[str, Path]:
    files = {o: Path(f"{stem}-{o}.txt") for o in ORDER_FILES}
    ordered = sorted(given)  # bytes compare as unsigned values, as strcmp does
    shuffled = list(ordered)
    random.Random(seed).shuffle(shuffled)
    for order, pieces in (("generated", given), ("sorted", ordered),
                          ("reversed", ordered[::-1]), ("shuffled", shuffled)):
        _write(files[order], pieces)
    return files


def make_file(dataset: Dataset, scratch: Path, seed: int, simulate_lines: int) -> None:
    """The four orders of a user's file; where it holds more strings than
    the simulator is given, the orders of its first ones for the simulator."""
    given = pieces_of(_read(dataset.source, dataset.label), dataset.label)
    stem = scratch / f"file-{dataset.sha256[:12]}-{id(dataset)}"
    dataset.files = _write_orders(stem, given, seed)
    dataset.bytes = dataset.files["generated"].stat().st_size
    dataset.counted_bytes = sum(map(len, given))
    dataset.counter = int.from_bytes(b"".join(given), "little").bit_count()
    in_order = sum(a <= b for a, b in zip(given, given[1:]))
    # Every neighbouring pair in order is the sorted order itself.
    dataset.already_sorted = in_order == len(given) - 1
    dataset.sortedness = in_order / (len(given) - 1) if len(given) > 1 else 1.0
    if len(given) > simulate_lines:
        dataset.simulated_files = _write_orders(Path(f"{stem}-sim"), given[:simulate_lines],
                                                seed)
        dataset.simulated_strings = simulate_lines


def make(exe: Path, dataset: Dataset, scratch: Path, seed: int) -> None:
    stem = scratch / f"{dataset.lo}-{dataset.hi}-{dataset.strings}"
    files = {o: Path(f"{stem}-{o}.txt") for o in ("generated", "sorted", "reversed", "shuffled")}
    tool.write_output(exe, ["generate", str(dataset.strings), str(dataset.lo), str(dataset.hi)],
                      files["generated"])
    tool.write_output(exe, ["sort", str(files["generated"])], files["sorted"])
    lines = files["sorted"].read_bytes().splitlines(keepends=True)
    files["reversed"].write_bytes(b"".join(reversed(lines)))
    shuffled = list(lines)
    random.Random(seed).shuffle(shuffled)
    files["shuffled"].write_bytes(b"".join(shuffled))
    dataset.files = files
    dataset.bytes = files["generated"].stat().st_size
    # Every line holds at least one byte and ends in a newline, which the
    # reader removes before counting; a newline has two bits set.
    dataset.counted_bytes = dataset.bytes - len(lines)
    data = files["generated"].read_bytes()
    dataset.counter = int.from_bytes(data, "little").bit_count() - 2 * len(lines)
