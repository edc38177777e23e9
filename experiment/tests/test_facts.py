"""Data facts against figures worked out by hand on a few bytes or lines,
where the answer can be read off the input."""
import random
import unittest
from pathlib import Path

from bitcount_experiment import facts
from tests.support import scratch

# H(1/4) = 1/4 log2 4 + 3/4 log2 (4/3)
H_QUARTER = 0.5 + 0.75 * 0.4150374992788438
# A two-bit counter fed outcomes taken with chance 1/4: its states weigh
# 1, 1/3, 1/9, 1/27 (of 40/27); it misses the taken ones from the two low
# states and the rest from the two high: (4/3 * 1/4 + 4/27 * 3/4) * 27/40.
MISS_QUARTER = 0.3


class Bits(unittest.TestCase):
    def check(self, data: bytes, bit: int, share: float, miss: float, entropy: float):
        b = facts.bit_facts([data])
        self.assertEqual(b.bytes, len(data))
        self.assertAlmostEqual(b.set_share[bit], share, msg="set share")
        self.assertAlmostEqual(b.counter_miss[bit], miss, msg="counter miss")
        self.assertAlmostEqual(b.entropy[bit], entropy, msg="entropy")

    def test_each_bit_against_the_bit_tested_before_it(self):
        cases = [
            # Bit 1 copies bit 0 of its byte: told apart with no miss; bit 2
            # never varies, so bit 1 can't be told from it.
            ("bit 1 is bit 0", bytes([0x03, 0x00] * 4 + [0x00, 0x04] * 4), 1, 0.25, 0.0, 0.0),
            # Bit 1 is set once in four whatever bit 0 is.
            ("bit 1 taken once in four", bytes([0, 0, 0, 2, 1, 1, 1, 3] * 3), 1, 0.25,
             MISS_QUARTER, H_QUARTER),
            # ... and three times in four: the counter misses as often.
            ("bit 1 taken three times in four", bytes([2, 2, 2, 0, 3, 3, 3, 1] * 3), 1, 0.75,
             MISS_QUARTER, H_QUARTER),
            # After bit 0 clear (six bytes) bit 1 is clear; after bit 0 set
            # (two bytes) it is set half the time: 2/8 of a coin's 0.5 misses.
            ("contexts weighed by their bytes", bytes([0, 0, 0, 0, 0, 0, 1, 3] * 2), 1,
             0.125, 0.125, 0.25),
            # Bit 0 follows bit 7 of the byte before it, while bit 7 of its own
            # byte says nothing of it. The first byte has none before it: its
            # bit 0, set, is no outcome.
            ("bit 0 is the previous byte's bit 7", bytes([0x81, 0x01, 0x00, 0x80] * 4), 0, 0.5,
             0.0, 0.0),
            # Bit 3 against bit 2: set in three bytes of four, but always when
            # bit 2 is and never when it isn't.
            ("bit 3 is bit 2", bytes([0x0C, 0x0C, 0x0C, 0x00] * 2), 3, 0.75, 0.0, 0.0),
        ]
        for name, data, bit, share, miss, entropy in cases:
            with self.subTest(name):
                self.check(data, bit, share, miss, entropy)

    def test_the_bytes_of_every_string_in_a_row(self):
        # Bit 0 of a string's first byte is told from bit 7 of the string
        # before it, as the loop tests them.
        split = facts.bit_facts([bytes([0x80]), bytes([0x81, 0x01, 0x00]), bytes([0x80] * 1)])
        whole = facts.bit_facts([bytes([0x80, 0x81, 0x01, 0x00, 0x80])])
        self.assertEqual(split, whole)
        self.assertEqual(split.counter_miss[0], 0.0)

    def test_a_lone_byte_and_nothing(self):
        b = facts.bit_facts([b"\x01"])
        self.assertEqual((b.bytes, b.set_share[0], b.counter_miss[0]), (1, 1.0, 0.0))
        self.assertEqual(facts.bit_facts([]).bytes, 0)


def counted(counts, data, pieces: int = 1):
    """counts fed data in `pieces` near-equal pieces, and its facts."""
    step = -(-len(data) // pieces) or 1
    for start in range(0, len(data), step):
        counts.feed(data[start:start + step])
    return counts.facts()


def reference_bits(data: bytes) -> facts.BitFacts:
    """BitFacts counted pair by pair: bit i against bit i-1 of its byte,
    bit 0 against bit 7 of the byte before."""
    n = len(data)
    if n == 0:
        return facts.BitFacts(0, [0.0] * 8, [0.0] * 8, [0.0] * 8)
    share, miss, entropy = [], [], []
    for i in range(8):
        if i:
            pairs = [((b >> (i - 1)) & 1, (b >> i) & 1) for b in data]
        else:
            pairs = [(a >> 7, b & 1) for a, b in zip(data, data[1:])]
        ones = sum((b >> i) & 1 for b in data)
        share.append(ones / n)
        if not pairs:
            miss.append(facts._two_bit_counter_miss(ones / n))
            entropy.append(facts._entropy(ones / n))
            continue
        m, h = facts._conditioned({(c, o): pairs.count((c, o)) for c in (0, 1) for o in (0, 1)})
        miss.append(m)
        entropy.append(h)
    return facts.BitFacts(n, share, miss, entropy)


def reference_lines(lines: list[bytes]) -> facts.OrderFacts:
    """OrderFacts counted line against line, byte by byte."""
    pairs = list(zip(lines, lines[1:]))
    if not pairs:
        return facts.OrderFacts(len(lines), [0.0] * 8, 0.0, 0.0)
    compared, differ, prefix = 0, [0] * 8, 0
    for a, b in pairs:
        compared += min(len(a), len(b))
        for x, y in zip(a, b):
            for i in range(8):
                differ[i] += ((x ^ y) >> i) & 1
        prefix += next((k for k, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return facts.OrderFacts(len(lines), [1.0 - d / compared for d in differ],
                            prefix / len(pairs), sum(len(a) == len(b) for a, b in pairs) / len(pairs))


class Blocks(unittest.TestCase):
    """Facts gathered a block at a time give what the whole data gives,
    whatever the block size, at the joins too."""

    def assertFactsEqual(self, got, want, msg=""):
        self.assertEqual(type(got), type(want))
        for name, value in vars(want).items():
            other = getattr(got, name)
            if isinstance(value, list):
                for k, (x, y) in enumerate(zip(other, value)):
                    self.assertAlmostEqual(x, y, msg=f"{msg} {name}[{k}]")
            else:
                self.assertAlmostEqual(other, value, msg=f"{msg} {name}")

    def test_bit_0_against_bit_7_of_the_byte_before_across_blocks(self):
        # Bit 0 of each byte is bit 7 of the byte before, so told from it
        # with no miss. In blocks of 4, byte 4 (0x81) opens the second
        # block after 0x80: its bit 0 is set, where that block's last byte
        # (0x80) has it clear. Bit 7 of the last byte (set) is no context,
        # as bit 0 of the first (set) is no outcome: 4 contexts set of the 8
        # pairs, 4 outcomes set, all 4 together. Counted from the wrong
        # byte, either comes to 3 of 4 or 4 of 5, and the counter misses.
        data = bytes([0x01, 0x80, 0x01, 0x80, 0x81, 0x01, 0x00, 0x80, 0x81])
        for block in (4, 1, 2, 3, 5, 8, 9, facts.BIT_BLOCK):
            for pieces in (1, 2, 9):
                with self.subTest(block=block, pieces=pieces):
                    b = counted(facts.BitCounts(block), data, pieces)
                    self.assertEqual(b.bytes, 9)
                    self.assertAlmostEqual(b.set_share[0], 5 / 9)
                    self.assertAlmostEqual(b.set_share[7], 5 / 9)
                    self.assertEqual(b.counter_miss[0], 0.0)
                    self.assertEqual(b.entropy[0], 0.0)

    def test_lines_against_the_line_before_across_blocks(self):
        # ab ac bc bd: prefixes 1, 0, 1; b^c differs in bit 0, a^b in bits
        # 0 and 1, c^d in bits 0 to 2, of six bytes compared. Records of
        # three bytes: blocks of 6 hold two lines, so bc is compared with
        # ac from the block before.
        lines = [b"ab", b"ac", b"bc", b"bd"]
        for block in (6, 1, 3, 9, 12, facts.ORDER_BLOCK):
            for split in (1, 2, 3):
                with self.subTest(block=block, split=split):
                    counts = facts.OrderCounts(block)
                    counts.feed(lines[:split])
                    counts.feed(lines[split:])
                    f = counts.facts()
                    self.assertEqual(f.lines, 4)
                    self.assertAlmostEqual(f.mean_shared_prefix, 2 / 3)
                    self.assertAlmostEqual(f.equal_length_share, 1.0)
                    for bit, same in enumerate([3 / 6, 4 / 6, 5 / 6] + [1.0] * 5):
                        self.assertAlmostEqual(f.same_as_previous_line[bit], same,
                                               msg=f"bit {bit}")

    def test_any_block_size_gives_the_pairwise_count(self):
        rng = random.Random(20270103)
        for trial in range(12):
            data = bytes(rng.choice([0x00, 0x01, 0x80, 0x81, rng.randrange(256)])
                         for _ in range(rng.randrange(1, 14)))
            want = reference_bits(data)
            for block in range(1, len(data) + 2):
                with self.subTest(data=data.hex(), block=block):
                    self.assertFactsEqual(counted(facts.BitCounts(block), data,
                                                  rng.randrange(1, 4)), want)
            lines = [bytes(rng.choice(b"ab\x01\xff") for _ in range(rng.randrange(1, 5)))
                     for _ in range(rng.randrange(1, 9))]
            want = reference_lines(lines)
            for block in range(1, 6 * len(lines) + 2):
                with self.subTest(lines=lines, block=block):
                    counts = facts.OrderCounts(block)
                    split = rng.randrange(len(lines) + 1)
                    counts.feed(lines[:split])
                    counts.feed(lines[split:])
                    self.assertFactsEqual(counts.facts(), want)


def lines_of(*lines: bytes):
    return facts.order_facts(list(lines))


class LineBeside(unittest.TestCase):
    def test_bits_equal_to_the_line_befores_at_the_same_place(self):
        # 03 07 07 after 01 03: 03^01 differs in bit 1, 07^03 in bit 2, and
        # the third byte has nothing above it. 06 after 03 07 07: 06^03
        # differs in bits 0 and 2. Three bytes compared.
        f = lines_of(b"\x01\x03", b"\x03\x07\x07", b"\x06")
        self.assertEqual(f.lines, 3)
        for bit, same in enumerate([2 / 3, 2 / 3, 1 / 3] + [1.0] * 5):
            self.assertAlmostEqual(f.same_as_previous_line[bit], same, msg=f"bit {bit}")

    def test_shared_prefix_and_equal_lengths(self):
        cases = [
            # Prefixes 2, 3, 0, 1 over four pairs; lengths 3 3 4 1 3, one pair equal.
            ("a mix", [b"abc", b"abd", b"abdx", b"b", b"bcd"], 6 / 4, 1 / 4),
            ("the same line twice", [b"same", b"same"], 4.0, 1.0),
            ("a line that is the prefix of the next", [b"ab", b"abc"], 2.0, 0.0),
            ("a longer line before a prefix of it", [b"abc", b"ab"], 2.0, 0.0),
            ("nothing in common", [b"xy", b"ab", b"xy"], 0.0, 1.0),
        ]
        for name, lines, prefix, equal in cases:
            with self.subTest(name):
                f = lines_of(*lines)
                self.assertAlmostEqual(f.mean_shared_prefix, prefix)
                self.assertAlmostEqual(f.equal_length_share, equal)

    def test_one_line_has_none_before_it(self):
        f = lines_of(b"only")
        self.assertEqual((f.lines, f.mean_shared_prefix, f.equal_length_share), (1, 0.0, 0.0))


class OfFiles(unittest.TestCase):
    def test_bits_from_the_first_order_lines_from_each_without_newlines(self):
        with scratch() as d:
            files = {"generated": Path(d, "g"), "sorted": Path(d, "s")}
            # A newline (0x0A, bits 1 and 3) is no byte of a string.
            files["generated"].write_bytes(b"\x05\x05\n\x01\n\x05\n")
            files["sorted"].write_bytes(b"\x01\n\x05\n\x05\x05\n")
            f = facts.of_files(files)
        self.assertEqual(f.bits.bytes, 4)
        self.assertEqual(f.bits.set_share[:4], [1.0, 0.0, 0.75, 0.0])
        self.assertEqual(f.orders["generated"].mean_shared_prefix, 0.0)
        self.assertEqual(f.orders["sorted"].mean_shared_prefix, 0.5)
        self.assertEqual(f.orders["sorted"].same_as_previous_line[2], 0.5)
        self.assertEqual(f.orders["generated"].same_as_previous_line[2], 0.0)

if __name__ == "__main__":
    unittest.main()
