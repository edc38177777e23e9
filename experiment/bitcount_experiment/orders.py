"""Making the orders of one set of strings: generated (as `generate`
wrote them), sorted, reversed (sorted, descending) and shuffled (the sorted
file in a seeded random order, the control)."""
from __future__ import annotations

import random
from pathlib import Path

from . import tool
from .model import Dataset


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
