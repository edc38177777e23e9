"""The four orders of one set of strings, as orders.make writes them."""
import os
import re
import subprocess
import threading
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import facts, orders
from bitcount_experiment.run_data import Dataset
from bitcount_experiment.options import UsageError
from tests.support import built_bitcount, scratch

BITCOUNT = built_bitcount()


def make(directory: str, lo: int, hi: int, strings: int, seed: int) -> Dataset:
    d = Dataset(lo, hi, strings)
    orders.make(BITCOUNT, d, Path(directory), seed)
    return d


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class Orders(unittest.TestCase):
    def test_the_four_orders_hold_the_same_lines(self):
        # 1-1 repeats strings many times over; 3-7 has lengths off 1.
        for lo, hi, strings in ((1, 1, 500), (3, 7, 1500)):
            with self.subTest(f"{lo}-{hi}, {strings}"), scratch() as tmp:
                d = make(tmp, lo, hi, strings, seed=5)
                data = {o: p.read_bytes() for o, p in d.files.items()}
                generated = subprocess.run(
                    [str(BITCOUNT), "generate", str(strings), str(lo), str(hi)],
                    capture_output=True, check=True).stdout
                self.assertEqual(data["generated"], generated)
                lines = generated.splitlines()
                self.assertEqual(len(lines), strings)
                # Python orders bytes as strcmp does: unsigned, a prefix first.
                by_bytes = sorted(lines)
                self.assertEqual(data["sorted"], b"".join(x + b"\n" for x in by_bytes))
                self.assertEqual(data["reversed"],
                                 b"".join(x + b"\n" for x in reversed(by_bytes)))
                shuffled = data["shuffled"].splitlines()
                self.assertTrue(data["shuffled"].endswith(b"\n"))
                self.assertEqual(sorted(shuffled), by_bytes)
                self.assertNotEqual(shuffled, lines)
                self.assertNotEqual(shuffled, by_bytes)
                self.assertNotEqual(shuffled, by_bytes[::-1])
                self.assertEqual(d.bytes, len(generated))
                self.assertEqual(d.counted_bytes, len(generated) - strings)
                self.assertEqual(d.counted_bytes, sum(len(x) for x in lines))
                for o, p in d.files.items():
                    self.assertEqual(p.stat().st_size, d.bytes, o)

    def test_the_shuffled_order_follows_its_seed(self):
        with scratch() as a, scratch() as b, scratch() as c:
            first = make(a, 1, 5, 1000, seed=7).files["shuffled"].read_bytes()
            again = make(b, 1, 5, 1000, seed=7).files["shuffled"].read_bytes()
            other = make(c, 1, 5, 1000, seed=8).files["shuffled"].read_bytes()
        self.assertEqual(first, again)
        self.assertNotEqual(first, other)


def newline_lines(data: bytes) -> list[bytes]:
    """Lines ended by a newline alone: a carriage return is a byte of its line."""
    return [line + b"\n" for line in data.split(b"\n")[:-1]]


def measured(path: Path) -> int:
    """The counter bitcount measure reports for a file."""
    out = subprocess.run([str(BITCOUNT), "measure", str(path)], capture_output=True,
                         check=True).stdout.decode()
    return int(out.split("counter = ")[1].split()[0])


# Files shaped as real ones are: CRLF lines, a lone carriage return, NUL
# bytes, lines past 1,023 bytes, bytes above 127, no final newline, blank
# lines, lines all equal, a file already sorted.
SHAPES = {
    "crlf and a lone cr": b"b line\r\na\rline\r\n\r\nzz\r\n",
    "nul bytes": b"keep\0drop\n\0all dropped\nnext\n",
    "long lines": b"y" * 1023 + b"\n" + b"x" * 2500 + b"\nshort\n",
    "high bytes": "caf\u00e9\n\u00fcber\nnaive\n".encode() + bytes([0xFF, 0x80, 10]),
    "no final newline": b"one\ntwo\nthree",
    "all equal": b"same\n" * 40,
    "already sorted": b"a\nab\nb\nba\n",
}


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class UsersFiles(unittest.TestCase):
    def orders_of(self, directory: str, content: bytes) -> Dataset:
        path = Path(directory, "input.txt")
        path.write_bytes(content)
        d = orders.file_dataset(str(path))
        orders.make_file(d, BITCOUNT, Path(directory), seed=3, simulate_lines=1_000_000)
        return d

    def check_against_the_tool(self, path: Path, d: Dataset) -> None:
        """The orders are the tool's own strings: sorted as bitcount sort
        prints them, and every order counted as measure counts the file."""
        sort = subprocess.run([str(BITCOUNT), "sort", str(path)], capture_output=True,
                              check=True).stdout
        self.assertEqual(d.files["sorted"].read_bytes(), sort)
        self.assertEqual(d.counter, measured(path))
        lines = newline_lines(sort)
        for order, file in d.files.items():
            with self.subTest(order=order):
                self.assertEqual(measured(file), d.counter)
                # Sorted as strings, without the newline, a prefix first.
                self.assertEqual(sorted(file.read_bytes().split(b"\n")[:-1]),
                                 [line[:-1] for line in lines])
        self.assertEqual(d.files["reversed"].read_bytes(), b"".join(reversed(lines)))

    def test_the_orders_follow_the_tools_reading(self):
        for name, content in SHAPES.items():
            with self.subTest(name), scratch() as tmp:
                d = self.orders_of(tmp, content)
                self.check_against_the_tool(Path(tmp, "input.txt"), d)
                # The given order keeps the file's own: the pieces as they come.
                expected = [p + b"\n" for p in facts.read_pieces(content)]
                self.assertEqual(d.files["generated"].read_bytes(), b"".join(expected))
        with scratch() as tmp:
            d = self.orders_of(tmp, SHAPES["already sorted"])
            self.assertTrue(d.already_sorted)
            self.assertEqual(d.sortedness, 1.0)
            d = self.orders_of(tmp, SHAPES["no final newline"])
            self.assertFalse(d.already_sorted)
            self.assertEqual(d.sortedness, 0.5)  # one->two in order, two->three not

    def test_a_file_with_nothing_to_count_is_misuse(self):
        for name, content in (("empty", b""), ("empty lines", b"\n\n\n"),
                              ("only NULs", b"\0\n\0\0\n")):
            with self.subTest(name), scratch() as tmp:
                path = Path(tmp, "input.txt")
                path.write_bytes(content)
                with self.assertRaisesRegex(UsageError, rf"--file {re.escape(str(path))}: no "
                                                        "lines to count"):
                    orders.file_dataset(str(path))
        with self.assertRaisesRegex(UsageError, "--file /nonexistent/file: can't be read"):
            orders.file_dataset("/nonexistent/file")

    def test_a_large_file_is_simulated_over_its_first_strings(self):
        with scratch() as tmp:
            path = Path(tmp, "input.txt")
            path.write_bytes(b"".join(b"%d\n" % n for n in range(50, 0, -1)))
            d = orders.file_dataset(str(path))
            orders.make_file(d, BITCOUNT, Path(tmp), seed=3, simulate_lines=10)
            self.assertEqual(d.simulated_strings, 10)
            first = [b"%d\n" % n for n in range(50, 40, -1)]
            self.assertEqual(d.simulated_files["generated"].read_bytes(), b"".join(first))
            self.assertEqual(d.simulated_files["sorted"].read_bytes(), b"".join(sorted(first)))

    def test_the_simulator_gets_the_first_strings_only_past_its_limit(self):
        with scratch() as tmp:
            path = Path(tmp, "input.txt")
            path.write_bytes(b"".join(b"%d\n" % n for n in range(20, 0, -1)))
            for limit, simulated in ((21, None), (20, None), (19, 19), (1, 1)):
                with self.subTest(limit=limit):
                    d = orders.file_dataset(str(path))
                    orders.make_file(d, BITCOUNT, Path(tmp), seed=3, simulate_lines=limit)
                    self.assertEqual(d.simulated_strings, simulated)
                    if simulated is None:
                        self.assertEqual(d.simulated_files, {})
                    else:
                        lines = d.simulated_files["generated"].read_bytes().splitlines()
                        self.assertEqual(lines, [b"%d" % n for n in range(20, 20 - limit, -1)])

    def test_the_share_of_neighbours_in_byte_order(self):
        # Equal neighbours are in order; a prefix comes first.
        cases = [("one line", b"only\n", True, 1.0),
                 ("all equal", b"same\n" * 5, True, 1.0),
                 ("a prefix first", b"ab\nabc\n", True, 1.0),
                 ("a prefix last", b"abc\nab\n", False, 0.0),
                 ("descending", b"c\nb\na\n", False, 0.0),
                 ("one pair of four out", b"a\nb\nd\nc\ne\n", False, 0.75),
                 ("upper case first", b"B\na\n", True, 1.0)]
        for name, content, already, share in cases:
            with self.subTest(name), scratch() as tmp:
                d = self.orders_of(tmp, content)
                self.assertEqual((d.already_sorted, d.sortedness), (already, share))

    def test_real_files_no_one_here_wrote(self):
        # A word list, a C header, a log and a binary, where the system has them.
        candidates = ["/usr/share/dict/words", "/usr/include/stdio.h",
                      "/var/log/dpkg.log", "/var/log/apt/history.log", "/bin/ls"]
        found = [p for p in map(Path, candidates) if p.is_file()]
        if not found:
            self.skipTest("none of " + ", ".join(candidates) + " is here")
        for path in found:
            with self.subTest(str(path)), scratch() as tmp:
                d = orders.file_dataset(str(path))
                orders.make_file(d, BITCOUNT, Path(tmp), seed=3, simulate_lines=1_000_000)
                self.check_against_the_tool(path, d)

    def test_an_input_with_no_end_is_read_up_to_the_limit_then_refused(self):
        limit = 1 << 20
        with scratch() as d:
            fifo = Path(d, "pipe")
            os.mkfifo(fifo)

            def feed(size):
                with open(fifo, "wb") as f:
                    try:
                        f.write(b"line\n" * (size // 5))
                    except BrokenPipeError:
                        pass
            # Past the limit, or within it: only a regular file has no limit.
            cases = [("/dev/zero", "/dev/zero", None, True),
                     ("/dev/urandom", "/dev/urandom", None, True),
                     ("a pipe past the limit", str(fifo), 2 * limit, True),
                     ("a pipe within it", str(fifo), limit // 2, False)]
            big = Path(d, "big.txt")
            big.write_bytes(b"line\n" * (2 * limit // 5))
            cases.append(("a regular file past it", str(big), None, False))
            for name, path, fed, refused in cases:
                with self.subTest(name):
                    writer = threading.Thread(target=feed, args=(fed,)) if fed else None
                    if writer:
                        writer.start()
                    try:
                        if refused:
                            with self.assertRaisesRegex(
                                    UsageError, rf"^--file {re.escape(path)}: more than "
                                    r"1,048,576 bytes, and it isn't a regular file: give "
                                    r"--file-limit for more$"):
                                orders.file_dataset(path, limit)
                        else:
                            ds = orders.file_dataset(path, limit)
                            self.assertEqual(ds.strings, (fed or 2 * limit) // 5)
                            ds.given_copy.close()
                    finally:
                        if writer:
                            writer.join(10)

    def test_a_pipe_whose_copy_cant_be_kept_is_refused_naming_the_copy(self):
        def full(self, strings):
            self.problem = "the scratch folder can't hold its files: No space left on device"
        with scratch() as d:
            fifo = Path(d, "pipe")
            os.mkfifo(fifo)
            writer = threading.Thread(target=lambda: fifo.write_bytes(b"a line\n" * 10))
            writer.start()
            with mock.patch.object(orders._Copy, "keep", full), self.assertRaisesRegex(
                    UsageError, r"the run's copy of it can't be written in .*: the scratch "
                    r"folder can't hold its files: No space left on device$"):
                orders.file_dataset(str(fifo))
            writer.join(10)

    def test_a_file_of_nul_bytes_is_named_as_that(self):
        with scratch() as d:
            path = Path(d, "nuls")
            path.write_bytes(b"\0" * 1000)
            with self.assertRaisesRegex(UsageError, r"no lines to count \(each of its lines "
                                        r"begins with a NUL byte"):
                orders.file_dataset(str(path))

    def test_reading_a_file_is_told_of_every_piece_with_its_size_if_it_has_one(self):
        with scratch() as d:
            big = Path(d, "big.txt")
            big.write_bytes(b"line\n" * 200_000)
            fifo = Path(d, "pipe")
            os.mkfifo(fifo)
            writer = threading.Thread(target=lambda: fifo.write_bytes(b"line\n" * 200_000))
            writer.start()
            for name, path, size in (("a regular file", big, 1_000_000), ("a pipe", fifo, None)):
                with self.subTest(name):
                    told = []
                    ds = orders.file_dataset(str(path), told=lambda n, s: told.append((n, s)))
                    ds.given_copy.close()
                    self.assertGreater(len(told), 1)
                    self.assertEqual(told[-1], (1_000_000, size))
                    self.assertEqual([n for n, _ in told], sorted({n for n, _ in told}))
            writer.join(10)


if __name__ == "__main__":
    unittest.main()
