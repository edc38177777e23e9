"""Facts of a file's data that explain its timing, computed from the lines
themselves: how often each bit is set, how well each bit can be told from
the bit tested just before it, and, per order, how much each line has in
common with the line before it. They depend on the data alone, not on the
build.

The per-line figures are worked out over whole files at once: the lines
are laid out as records of one width and compared with the record before
them as big integers, so that a million lines cost a few big-integer
operations rather than a Python loop over their bytes."""
from __future__ import annotations

import math
from collections import Counter
from dataclasses import dataclass
from pathlib import Path

from .model import BitFacts, DataFacts, OrderFacts

PIECE = 1023  # the tool reads a line in pieces of at most this many bytes
BITS = range(8)


def read_pieces(data: bytes) -> list[bytes]:
    """The strings bitcount reads from a file: split at newlines only,
    each line in pieces of at most 1,023 bytes, a piece cut at its first
    NUL, empty pieces skipped."""
    pieces = []
    for line in data.split(b"\n"):
        for start in range(0, len(line), PIECE):
            piece = line[start:start + PIECE].split(b"\0", 1)[0]
            if piece:
                pieces.append(piece)
    return pieces


def _mask(n: int, byte: int) -> int:
    return int.from_bytes(bytes([byte]) * n, "big")


def _two_bit_counter_miss(p: float) -> float:
    """The long-run miss rate of a saturating two-bit counter (taken from
    state 2 up) fed outcomes that are taken with chance p, independently:
    its states are weighted (p / (1 - p))^s."""
    if p <= 0.0 or p >= 1.0:
        return 0.0
    r = p / (1.0 - p)
    weights = [r ** s for s in range(4)]
    total = sum(weights)
    return ((weights[0] + weights[1]) * p + (weights[2] + weights[3]) * (1.0 - p)) / total


def _entropy(p: float) -> float:
    return 0.0 if p <= 0.0 or p >= 1.0 else -(p * math.log2(p) + (1 - p) * math.log2(1 - p))


def _conditioned(pairs: dict[tuple[int, int], int]) -> tuple[float, float]:
    """Counter miss rate and conditional entropy of an outcome given a
    context bit, from the counts of (context, outcome)."""
    total = sum(pairs.values())
    miss = entropy = 0.0
    for c in (0, 1):
        n = pairs[(c, 0)] + pairs[(c, 1)]
        if n:
            p = pairs[(c, 1)] / n
            miss += n / total * _two_bit_counter_miss(p)
            entropy += n / total * _entropy(p)
    return miss, entropy


def bit_facts(pieces: list[bytes]) -> BitFacts:
    data = b"".join(pieces)
    n = len(data)
    if n == 0:
        return BitFacts(0, [0.0] * 8, [0.0] * 8, [0.0] * 8)
    x = int.from_bytes(data, "big")
    ones = [(x & _mask(n, 1 << i)).bit_count() for i in BITS]
    miss, entropy = [], []
    for i in BITS:
        if i > 0:
            # Bit i of a byte beside bit i-1 of the same byte.
            both = ((x >> 1) & x & _mask(n, 1 << (i - 1))).bit_count()
            ctx_ones, out_ones, pairs_n = ones[i - 1], ones[i], n
        else:
            # Bit 0 of a byte beside bit 7 of the byte before it.
            both = ((x >> 15) & x & _mask(n, 1)).bit_count()
            last = data[-1] >> 7
            first = data[0] & 1
            ctx_ones, out_ones, pairs_n = ones[7] - last, ones[0] - first, n - 1
        if pairs_n == 0:
            miss.append(_two_bit_counter_miss(ones[i] / n))
            entropy.append(_entropy(ones[i] / n))
            continue
        pairs = {(1, 1): both, (1, 0): ctx_ones - both, (0, 1): out_ones - both}
        pairs[(0, 0)] = pairs_n - pairs[(1, 1)] - pairs[(1, 0)] - pairs[(0, 1)]
        m, h = _conditioned(pairs)
        miss.append(m)
        entropy.append(h)
    return BitFacts(n, [c / n for c in ones], miss, entropy)


_VALID = bytes([0] + [0xFF] * 255)  # a real byte is never NUL
_EQUAL = bytes([0xFF] + [0] * 255)  # an XOR of 0 is an equal byte


def order_facts(pieces: list[bytes]) -> OrderFacts:
    lines = len(pieces)
    if lines < 2:
        return OrderFacts(lines, [0.0] * 8, 0.0, 0.0)
    width = max(map(len, pieces))
    records = b"".join(p.ljust(width, b"\0") for p in pieces)
    size = len(records)
    stride = 8 * width
    cur = int.from_bytes(records, "big")
    prev = cur >> stride  # each record beside the one before it
    # Only records 1 onwards have one before them.
    head = (1 << (8 * (size - width))) - 1
    valid = int.from_bytes(records.translate(_VALID), "big")
    both = valid & (valid >> stride) & head
    diff = (cur ^ prev) & both
    compared = (both & _mask(size, 1)).bit_count()
    same = [1.0 - (diff & _mask(size, 1 << i)).bit_count() / compared if compared else 0.0
            for i in BITS]
    equal = int.from_bytes(diff.to_bytes(size, "big").translate(_EQUAL), "big") & both
    lengths = list(map(len, pieces))
    return OrderFacts(lines, same, _shared_prefix(equal, width, size) / (lines - 1),
                      sum(a == b for a, b in zip(lengths, lengths[1:])) / (lines - 1))


def _shared_prefix(equal: int, width: int, size: int) -> int:
    """The bytes of all records' shared prefixes: a record's prefix goes on
    at column j while its bytes 0..j all equal the record before's."""
    column = int.from_bytes((b"\xff" + b"\0" * (width - 1)) * (size // width), "big")
    run = equal & column
    total = 0
    for _ in range(width):
        if not run:
            break
        total += run.bit_count() // 8
        # Column j + 1 of the same record, never column 0 of the next.
        column >>= 8
        run = (run >> 8) & equal & column
    return total


def of_files(files: dict[str, Path]) -> DataFacts:
    """The facts of one set of strings from its files, one per order."""
    pieces = {order: read_pieces(path.read_bytes()) for order, path in files.items()}
    first = next(iter(pieces.values()))
    return DataFacts(bit_facts(first), {o: order_facts(p) for o, p in pieces.items()})


@dataclass
class MissFloor:
    """The fewest misses a string that any predictor could make on a walk
    it can't learn: on the bit tests, knowing the bits of the byte tested
    before each, and at the loop exit, knowing how many bytes came before."""
    strings: int
    bytes: int
    bits: float  # per string
    exit: float  # per string

    @property
    def per_byte(self) -> float:
        return self.bits * self.strings / self.bytes if self.bytes else 0.0


def miss_floor(pieces: list[bytes]) -> MissFloor:
    """From the strings' bytes and lengths: each bit's outcome, given the
    earlier bits of its byte, is missed at least as often as its rarer
    value comes; each exit test, given the bytes so far, likewise."""
    values = Counter(b for p in pieces for b in p)
    missed = 0
    for i in BITS:
        context: dict[int, list[int]] = {}
        for v, n in values.items():
            context.setdefault(v & ((1 << i) - 1), [0, 0])[(v >> i) & 1] += n
        missed += sum(min(c) for c in context.values())
    lengths = Counter(map(len, pieces))
    exits, reached = 0, len(pieces)
    for n in sorted(lengths):
        exits += min(lengths[n], reached - lengths[n])
        reached -= lengths[n]
    count = len(pieces) or 1
    return MissFloor(len(pieces), sum(values.values()), missed / count, exits / count)
