"""Facts of a file's data that explain its timing, computed from the lines
themselves: how often each bit is set, how well each bit can be told from
the bit tested just before it, and, per order, how much each line has in
common with the line before it. They depend on the data alone, not on the
build. Also the tool's reading rules, applied to a user's file as it is
read, and what they did to it.

Every figure is gathered in bounded blocks: a block of bytes, or of lines
laid out as records of the block's own width, is compared with itself
shifted as one big integer, so that a million lines cost a few big-integer
operations rather than a Python loop over their bytes, and a file of any
size costs a few blocks' memory."""
from __future__ import annotations

import itertools
import math
import operator
from collections import Counter
from dataclasses import dataclass
from pathlib import Path

from .run_data import BitFacts, DataFacts, OrderFacts, Reading

PIECE = 1023  # the tool reads a line in pieces of at most this many bytes
BITS = range(8)
CHUNK = 1 << 18  # bytes read from a file at a time
BIT_BLOCK = 1 << 20  # bytes of strings counted as one integer
ORDER_BLOCK = 1 << 20  # bytes of padded records compared as one integer
# A line this long without its newline yet has its whole pieces given at
# once, so that a file without newlines is read in bounded memory too.
LONG_TAIL = 64 * PIECE
# A share of a file's bytes that the reading dropped or split, worth saying.
NOTABLE_SHARE = 0.01


class Reader:
    """bitcount's reading rules over a file fed in chunks of any size: split
    at newlines only, each line in pieces of at most 1,023 bytes, a piece
    cut at its first NUL, empty pieces skipped. Each chunk gives back the
    strings it completes, a newline after each; `reading` keeps what the
    rules did, and the strings' set bits, lengths and neighbours are kept
    as they pass."""

    def __init__(self):
        self.reading = Reading()
        self.tail = b""  # the line so far, its newline not yet read
        self.given = 0  # bytes of that line already given as whole pieces
        self.last: bytes | None = None
        self.ascending = self.equal = self.descending = 0
        self.shortest, self.longest, self.counter = PIECE, 0, 0

    def feed(self, chunk: bytes) -> bytes:
        self.reading.file_bytes += len(chunk)
        data = self.tail + chunk
        end = data.rfind(b"\n") + 1
        self.tail = data[end:]
        pieces = self._lines(data[:end]) if end else []
        if len(self.tail) > LONG_TAIL:
            whole = len(self.tail) // PIECE * PIECE
            for start in range(0, whole, PIECE):
                self._piece(self.tail[start:start + PIECE], pieces)
            self.tail, self.given = self.tail[whole:], self.given + whole
        return self._count(pieces)

    def end(self) -> bytes:
        """The strings of a last line without a newline."""
        pieces: list[bytes] = []
        if self.tail or self.given:
            self._line(self.tail, pieces, self.given)
        self.tail, self.given = b"", 0
        return self._count(pieces)

    def _lines(self, block: bytes) -> list[bytes]:
        lines = block.split(b"\n")
        lines.pop()
        self.reading.newlines += len(lines)
        pieces: list[bytes] = []
        if self.given:
            # The first line goes on from pieces already given.
            self._line(lines[0], pieces, self.given)
            self.given, lines = 0, lines[1:]
        if b"\0" in block or max(map(len, lines), default=0) > PIECE:
            for line in lines:
                self._line(line, pieces)
        else:
            pieces += filter(None, lines)  # each line is a piece of its own
        return pieces

    def _line(self, line: bytes, pieces: list[bytes], given: int = 0) -> None:
        if given + len(line) > PIECE:
            self.reading.split_lines += 1
            self.reading.split_bytes += given + len(line)
        for start in range(0, len(line), PIECE):
            self._piece(line[start:start + PIECE], pieces)

    def _piece(self, piece: bytes, pieces: list[bytes]) -> None:
        cut = piece.find(b"\0")
        if cut >= 0:
            self.reading.nul_dropped_bytes += len(piece) - cut
            self.reading.nul_cut_strings += 1
            piece = piece[:cut]
        if piece:
            pieces.append(piece)

    def _count(self, pieces: list[bytes]) -> bytes:
        if not pieces:
            return b""
        r = self.reading
        out = b"\n".join(pieces) + b"\n"
        r.strings += len(pieces)
        r.counted_bytes += len(out) - len(pieces)
        r.cr_strings += pieces.count(b"\r")
        # A newline has two bits set.
        self.counter += int.from_bytes(out, "little").bit_count() - 2 * len(pieces)
        lengths = list(map(len, pieces))
        self.shortest = min(self.shortest, min(lengths))
        self.longest = max(self.longest, max(lengths))
        self.ascending += sum(map(operator.lt, *self._pairs(pieces)))
        self.equal += sum(map(operator.eq, *self._pairs(pieces)))
        self.descending = r.strings - 1 - self.ascending - self.equal
        self.last = pieces[-1]
        return out

    def _pairs(self, pieces: list[bytes]):
        """Each string beside the one before it, the last one given before
        included."""
        later = iter(pieces)
        if self.last is None:
            next(later)
            return iter(pieces), later
        return itertools.chain((self.last,), pieces), later

    @property
    def sortedness(self) -> float:
        """Of the neighbouring strings that differ, the share in byte order."""
        differ = self.ascending + self.descending
        return self.ascending / differ if differ else 1.0

    @property
    def equal_neighbours(self) -> float:
        pairs = self.reading.strings - 1
        return self.equal / pairs if pairs > 0 else 0.0


def read_pieces(data: bytes) -> list[bytes]:
    """The strings bitcount reads from a file's bytes."""
    r = Reader()
    return (r.feed(data) + r.end()).split(b"\n")[:-1]


def reading_notes(r: Reading) -> dict[str, tuple[int, float]]:
    """What the reading rules did to a file that a reader should be told,
    each as (how many, share): `nul_dropped_bytes` and `split_bytes`, shares
    of the file's bytes, where at least NOTABLE_SHARE; `cr_strings`, a share
    of the strings, where there is any."""
    notes = {}
    for name in ("nul_dropped_bytes", "split_bytes"):
        count = getattr(r, name)
        if r.file_bytes and count / r.file_bytes >= NOTABLE_SHARE:
            notes[name] = (count, count / r.file_bytes)
    if r.cr_strings:
        notes["cr_strings"] = (r.cr_strings, r.cr_strings / r.strings)
    return notes


_masks: list[int] = []


def masks(n: int) -> list[int]:
    """Per bit, an integer of at least n bytes with that bit of every byte
    set (the same both ways round), made once: an AND with a shorter
    integer is as long as the shorter one."""
    if not _masks or _masks[0].bit_length() < 8 * n - 7:
        size = max(n, BIT_BLOCK, ORDER_BLOCK + PIECE + 1)
        _masks[:] = [int.from_bytes(bytes([1 << i]) * size, "big") for i in BITS]
    return _masks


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


class BitCounts:
    """Per bit, over bytes fed in any pieces: how often it is set, and how
    often together with the bit tested before it (bit i-1 of the byte; for
    bit 0, bit 7 of the byte before), counted `block` bytes at a time."""

    def __init__(self, block: int = BIT_BLOCK):
        self.block = block
        self.n = 0
        self.ones = [0] * 8
        self.both = [0] * 8
        self.first: int | None = None
        self.last: int | None = None
        self.pending = bytearray()

    def feed(self, data: bytes) -> None:
        self.pending += data
        while len(self.pending) >= self.block:
            self._block(bytes(self.pending[:self.block]))
            del self.pending[:self.block]

    def _block(self, data: bytes) -> None:
        n = len(data)
        x = int.from_bytes(data, "big")
        bit = masks(n)
        for i in BITS:
            self.ones[i] += (x & bit[i]).bit_count()
        # Bit i of a byte beside bit i-1 of the same byte; bit 0 of a byte
        # beside bit 7 of the byte before, across the blocks too.
        y = (x >> 1) & x
        for i in range(1, 8):
            self.both[i] += (y & bit[i - 1]).bit_count()
        self.both[0] += ((x >> 15) & x & bit[0]).bit_count()
        if self.last is not None:
            self.both[0] += (self.last >> 7) & data[0] & 1
        if self.first is None:
            self.first = data[0]
        self.last = data[-1]
        self.n += n

    def facts(self) -> BitFacts:
        if self.pending:
            self._block(bytes(self.pending))
            self.pending.clear()
        n = self.n
        if n == 0:
            return BitFacts(0, [0.0] * 8, [0.0] * 8, [0.0] * 8)
        miss, entropy = [], []
        for i in BITS:
            if i > 0:
                ctx_ones, out_ones, pairs_n = self.ones[i - 1], self.ones[i], n
            else:
                ctx_ones = self.ones[7] - (self.last >> 7)
                out_ones, pairs_n = self.ones[0] - (self.first & 1), n - 1
            if pairs_n == 0:
                miss.append(_two_bit_counter_miss(self.ones[i] / n))
                entropy.append(_entropy(self.ones[i] / n))
                continue
            both = self.both[i]
            pairs = {(1, 1): both, (1, 0): ctx_ones - both, (0, 1): out_ones - both}
            pairs[(0, 0)] = pairs_n - both - pairs[(1, 0)] - pairs[(0, 1)]
            m, h = _conditioned(pairs)
            miss.append(m)
            entropy.append(h)
        return BitFacts(n, [c / n for c in self.ones], miss, entropy)


_VALID = bytes([0] + [0xFF] * 255)  # a real byte is never NUL
_EQUAL = bytes([0xFF] + [0] * 255)  # an XOR of 0 is an equal byte


class OrderCounts:
    """Each line against the line before it, over lines fed in blocks of
    any size: the bits equal at the positions both have, the shared
    prefix, and equal lengths; a block holds about `block` bytes of
    records."""

    def __init__(self, block: int = ORDER_BLOCK):
        self.block = block
        self.lines = self.compared = self.prefix = self.equal_lengths = 0
        self.differ = [0] * 8
        self.last: bytes | None = None

    def feed(self, lines: list[bytes]) -> None:
        if not lines:
            return
        self.lines += len(lines)
        # Records of one block are as wide as its longest line (the line
        # before it included), and a block holds about self.block bytes of
        # them, whatever its lines' lengths.
        widest = max(max(map(len, lines)), len(self.last or b"")) + 1
        per = max(1, self.block // widest)
        for start in range(0, len(lines), per):
            block = lines[start:start + per]
            self._block(block if self.last is None else [self.last, *block])
            self.last = block[-1]

    def _block(self, recs: list[bytes]) -> None:
        """Records 1 onwards against the record before; record 0 is only a
        line before."""
        count = len(recs)
        if count < 2:
            return
        # A NUL column past the longest line ends every record's prefix.
        width = max(map(len, recs)) + 1
        size, stride = count * width, 8 * width
        records = b"".join(map(operator.methodcaller("ljust", width, b"\0"), recs))
        # Little-endian: a record's column 0 is its lowest byte, and the
        # record before sits just below it.
        cur = int.from_bytes(records, "little")
        valid = int.from_bytes(records.translate(_VALID), "little")
        both = valid & (valid << stride) & ((1 << (8 * size)) - 1)
        diff = (cur ^ (cur << stride)) & both
        self.compared += both.bit_count() // 8
        bit = masks(size)
        for i in BITS:
            self.differ[i] += (diff & bit[i]).bit_count()
        equal = int.from_bytes(diff.to_bytes(size, "little").translate(_EQUAL), "little") & both
        # Adding 1 at each record's column 0 flips its run of equal bytes
        # and the first byte after it, never more (the NUL column stops it):
        # 8 bits a byte of prefix and one more a record.
        starts = int.from_bytes((b"\x01" + bytes(width - 1)) * count, "little")
        self.prefix += ((equal ^ (equal + starts)).bit_count() - count) // 8
        lengths = list(map(len, recs))
        self.equal_lengths += sum(map(operator.eq, lengths, lengths[1:]))

    def facts(self) -> OrderFacts:
        pairs = self.lines - 1
        if pairs < 1:
            return OrderFacts(self.lines, [0.0] * 8, 0.0, 0.0)
        same = [1.0 - d / self.compared if self.compared else 0.0 for d in self.differ]
        return OrderFacts(self.lines, same, self.prefix / pairs, self.equal_lengths / pairs)


def bit_facts(pieces: list[bytes]) -> BitFacts:
    counts = BitCounts()
    counts.feed(b"".join(pieces))
    return counts.facts()


def order_facts(pieces: list[bytes]) -> OrderFacts:
    counts = OrderCounts()
    counts.feed(pieces)
    return counts.facts()


def line_blocks(path: Path):
    """A file of strings, a newline after each, as lists of its lines, a
    chunk's worth at a time."""
    with path.open("rb") as f:
        tail = b""
        while chunk := f.read(CHUNK):
            data = tail + chunk
            end = data.rfind(b"\n") + 1
            tail = data[end:]
            if end:
                yield data[:end - 1].split(b"\n")
        if tail:
            yield [tail]


def of_files(files: dict[str, Path]) -> DataFacts:
    """The facts of one set of strings from its files, one per order, the
    first order's bits. Reversed is sorted read backwards: each pair of
    neighbours is sorted's, the other way round, and every fact of a pair
    is the same both ways, so it is sorted's facts."""
    bits = BitCounts()
    first = next(iter(files))
    found = {}
    for order, path in files.items():
        if order == "reversed" and "sorted" in files:
            continue
        counts = OrderCounts()
        for lines in line_blocks(path):
            counts.feed(lines)
            if order == first:
                bits.feed(b"".join(lines))
        found[order] = counts.facts()
    if "reversed" in files and "sorted" in files:
        found["reversed"] = found["sorted"]
    return DataFacts(bits.facts(), {o: found[o] for o in files})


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
