"""A user's file from its reading to its figures: read once, by the tool's
rules, into the run's own copy; what the rules did to it; how its
neighbours compare; the facts in bounded blocks; and what a run of files
alone runs by default. The small cases are worked out by hand."""
import csv
import io
import json
import os
import subprocess
import threading
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import costs, facts, orders, model_stage, run
from bitcount_experiment.run_data import Build, Cell, Dataset, Experiment, Timing
from bitcount_experiment.progress import Progress
from tests.support import ENTRY, built_bitcount, scratch, settings

BITCOUNT = built_bitcount()
REPLAY = Path(os.environ["BITCOUNT_REPLAY"]) if os.environ.get("BITCOUNT_REPLAY") else None


def read(data: bytes, chunk: int | None = None) -> tuple[list[bytes], facts.Reader]:
    """The strings of data as the reader gives them, fed `chunk` bytes at a time."""
    r = facts.Reader()
    step = chunk or max(1, len(data))
    out = b"".join(r.feed(data[i:i + step]) for i in range(0, len(data), step)) + r.end()
    return out.split(b"\n")[:-1], r


def dataset(directory: str, content: bytes) -> Dataset:
    path = Path(directory, "input.txt")
    path.write_bytes(content)
    return orders.file_dataset(str(path))


class Reading(unittest.TestCase):
    # (content, strings, counted, newlines, dropped at NULs, pieces cut at a
    # NUL, lines split, their bytes, one-byte CR strings)
    CASES = {
        "CRLF with a blank line": (b"ab\r\n\r\ncd\r\n", [b"ab\r", b"\r", b"cd\r"],
                                   7, 3, 0, 0, 0, 0, 1),
        "NULs, no final newline": (b"keep\0drop\n\0all\nnext", [b"keep", b"next"],
                                   8, 2, 9, 2, 0, 0, 0),
        "a line of exactly 1,023 bytes": (b"x" * 1023 + b"\n", [b"x" * 1023],
                                          1023, 1, 0, 0, 0, 0, 0),
        "a line of 1,023 bytes beside a NUL": (b"x" * 1023 + b"\na\0\n", [b"x" * 1023, b"a"],
                                               1024, 2, 1, 1, 0, 0, 0),
        "a line of 1,024 bytes": (b"x" * 1024 + b"\n", [b"x" * 1023, b"x"],
                                  1024, 1, 0, 0, 1, 1024, 0),
        "a NUL in a long line's second piece": (b"y" * 1023 + b"z\0w\n", [b"y" * 1023, b"z"],
                                                1024, 1, 2, 1, 1, 1026, 0),
        "a CR split off a long CRLF line": (b"q" * 1023 + b"\r\n", [b"q" * 1023, b"\r"],
                                            1024, 1, 0, 0, 1, 1024, 1),
    }

    def test_the_rules_and_what_they_did_whatever_the_chunks(self):
        for name, (content, strings, *counts) in self.CASES.items():
            for chunk in (None, 1, 5):
                with self.subTest(name, chunk=chunk):
                    got, r = read(content, chunk)
                    self.assertEqual(got, strings)
                    w = r.reading
                    self.assertEqual([w.counted_bytes, w.newlines, w.nul_dropped_bytes,
                                      w.nul_cut_strings, w.split_lines, w.split_bytes,
                                      w.cr_strings], counts)
                    # Every byte of the file is counted, a newline, or dropped.
                    self.assertEqual(w.file_bytes, len(content))
                    self.assertEqual(w.file_bytes,
                                     w.counted_bytes + w.newlines + w.nul_dropped_bytes)
                    self.assertEqual((r.shortest, r.longest),
                                     (min(map(len, strings)), max(map(len, strings))))

    def test_a_file_without_newlines_is_read_a_piece_at_a_time(self):
        content = b"ab" * 100_000  # 200,000 bytes, no newline
        r = facts.Reader()
        out, held = b"", 0
        for start in range(0, len(content), 1000):
            out += r.feed(content[start:start + 1000])
            held = max(held, len(r.tail))
        got = (out + r.end()).split(b"\n")[:-1]
        self.assertEqual(len(got), 196)  # 195 whole pieces and 515 bytes
        self.assertEqual(len(got[-1]), 200_000 - 195 * 1023)
        self.assertEqual(b"".join(got), content)
        self.assertEqual((r.reading.split_lines, r.reading.split_bytes), (1, 200_000))
        # Never more than a long tail of the line is held.
        self.assertLessEqual(held, facts.LONG_TAIL + 1000)

    def test_the_notes_name_what_a_reader_should_be_told(self):
        _, r = read(b"keep\0" + b"z" * 95 + b"\n" + b"ok\r\n\r\n")
        notes = facts.reading_notes(r.reading)
        self.assertEqual(notes["nul_dropped_bytes"], (96, 96 / 107))
        self.assertEqual(notes["cr_strings"], (1, 1 / 3))
        self.assertNotIn("split_bytes", notes)
        _, r = read(b"plain\nlines\n")
        self.assertEqual(facts.reading_notes(r.reading), {})


class Neighbours(unittest.TestCase):
    # content: (sortedness, equal neighbours, already sorted)
    CASES = {
        "reversed 1-byte strings": (b"c\nc\nb\nb\na\n", 0.0, 0.5, False),
        "sorted with equal ones": (b"a\na\nb\n", 1.0, 0.5, True),
        "all equal": (b"s\ns\ns\n", 1.0, 1.0, True),
        "one of each": (b"b\na\nc\nc\n", 0.5, 1 / 3, False),
        "one string": (b"only\n", 1.0, 0.0, True),
    }

    def test_equal_neighbours_are_counted_apart_from_ordered_ones(self):
        for name, (content, sortedness, equal, already) in self.CASES.items():
            with self.subTest(name), scratch() as tmp:
                d = dataset(tmp, content)
                d.given_copy.close()
                self.assertAlmostEqual(d.sortedness, sortedness)
                self.assertAlmostEqual(d.equal_neighbours, equal)
                self.assertIs(d.already_sorted, already)

    def test_pairs_across_chunks_are_counted(self):
        _, r = read(b"b\na\nc\nc\n", 2)
        self.assertEqual((r.ascending, r.equal, r.descending), (1, 1, 1))


class Facts(unittest.TestCase):
    def test_line_facts_by_hand(self):
        # (lines, same bits, mean shared prefix, equal-length share)
        ones = [1.0] * 8
        for lines, same, prefix, equal in (
                ([b"ab", b"ab"], ones, 2.0, 1.0),
                ([b"a", b"ab"], ones, 1.0, 0.0),  # one position both have
                ([b"\x01", b"\x02"], [0.0, 0.0] + [1.0] * 6, 0.0, 1.0),
                ([b"abc", b"abd", b"xbd"], None, 1.0, 1.0)):
            with self.subTest(lines):
                f = facts.order_facts(lines)
                if same is not None:
                    self.assertEqual(f.same_as_previous_line, same)
                self.assertEqual((f.lines, f.mean_shared_prefix, f.equal_length_share),
                                 (len(lines), prefix, equal))

    def test_blocks_of_any_size_give_the_same_facts(self):
        lines = [b"ab"] * 5 + [b"q" * 1023, b"qq", b"a\x80", b"a"]
        whole = facts.order_facts(lines)
        bits = facts.bit_facts(lines)
        for block in (1, 8, 3000):
            with self.subTest(block=block), mock.patch.object(facts, "ORDER_BLOCK", block), \
                    mock.patch.object(facts, "BIT_BLOCK", block):
                counts = facts.OrderCounts()
                for start in range(0, len(lines), 2):
                    counts.feed(lines[start:start + 2])
                self.assertEqual(counts.facts(), whole)
                self.assertEqual(facts.bit_facts(lines), bits)
        # Bit 7 of a byte and bit 0 of the next, across blocks of one byte:
        # 0x80 then 0x01 twice; 0x01 then 0x80 has bit 7 clear.
        with mock.patch.object(facts, "BIT_BLOCK", 1):
            counts = facts.BitCounts()
            counts.feed(b"\x80\x01\x80\x01")
            counts.facts()
        self.assertEqual((counts.both[0], counts.ones[0], counts.ones[7]), (2, 2, 2))

    def test_a_long_line_never_widens_a_block_of_short_ones(self):
        sizes = []
        block = facts.OrderCounts._block

        def recorded(self, recs):
            sizes.append(len(recs) * (max(map(len, recs)) + 1))
            block(self, recs)
        counts = facts.OrderCounts()
        with mock.patch.object(facts.OrderCounts, "_block", recorded):
            counts.feed([b"x" * 1023])  # the line before the next block
            counts.feed([b"a"] * 200_000)
        self.assertLessEqual(max(sizes), facts.ORDER_BLOCK + facts.PIECE + 1)
        self.assertEqual(counts.facts().lines, 200_001)

    def test_reversed_has_the_facts_of_its_own_lines(self):
        lines = [b"b", b"ab", b"a\x7f", b"abc", b"abc", b"z"]
        ordered = sorted(lines)
        with scratch() as tmp:
            files = {}
            for order, content in (("generated", lines), ("sorted", ordered),
                                   ("reversed", ordered[::-1]), ("shuffled", lines[::-1])):
                files[order] = Path(tmp, order)
                files[order].write_bytes(b"".join(x + b"\n" for x in content))
            got = facts.of_files(files)
        self.assertEqual(got.orders["reversed"], facts.order_facts(ordered[::-1]))
        self.assertEqual(got.orders["shuffled"], facts.order_facts(lines[::-1]))
        self.assertEqual(got.bits, facts.bit_facts(lines))


def answer_rereading(fifo: Path, done: threading.Event) -> None:
    """Writes other lines to whoever opens the pipe to read it, until done."""
    while not done.wait(0.05):
        try:
            fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            continue  # nobody reading
        os.write(fd, b"read again\n")
        os.close(fd)


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class ReadOnce(unittest.TestCase):
    def orders_of(self, d: Dataset, tmp: str) -> dict[str, bytes]:
        orders.make_file(d, BITCOUNT, Path(tmp), seed=3, simulate_lines=1_000_000)
        return {o: p.read_bytes() for o, p in d.files.items()}

    def test_a_file_that_grows_after_its_reading_is_timed_as_read(self):
        with scratch() as tmp:
            d = dataset(tmp, b"b\na\n")
            with Path(tmp, "input.txt").open("ab") as f:
                f.write(b"appended\nlater\n")
            made = self.orders_of(d, tmp)
        self.assertEqual(made["generated"], b"b\na\n")
        self.assertEqual(made["sorted"], b"a\nb\n")
        self.assertEqual(made["reversed"], b"b\na\n")
        self.assertEqual((d.strings, d.counted_bytes, d.counter), (2, 2, 6))

    def test_a_named_pipe_is_read_once_and_fully(self):
        with scratch() as tmp:
            fifo = Path(tmp, "pipe")
            os.mkfifo(fifo)

            def write():
                with fifo.open("wb") as f:
                    f.write(b"b\na\n" * 50_000)  # more than a pipe holds at once
            writer = threading.Thread(target=write)
            writer.start()
            d = orders.file_dataset(str(fifo))
            writer.join()
            # Should the pipe be opened again, it gets other lines, not a hang.
            done = threading.Event()
            threading.Thread(target=answer_rereading, args=(fifo, done), daemon=True).start()
            try:
                made = self.orders_of(d, tmp)
            finally:
                done.set()
        self.assertEqual(d.strings, 100_000)
        self.assertEqual(made["sorted"], b"a\n" * 50_000 + b"b\n" * 50_000)

    def test_a_process_substitution_is_a_file_of_its_strings(self):
        with scratch() as tmp:
            command = (f"exec {ENTRY} {BITCOUNT} --ranges none --counts none --rounds 1 "
                       f"--simulation none --models none --out {tmp}/out "
                       "--file <(printf 'b\\na\\n')")
            r = subprocess.run(["bash", "-c", command], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            # A file with no size it tells is said as it is read, once.
            said = [line for line in r.stderr.splitlines() if line.startswith("reading ")]
            self.assertEqual(len(said), 1, r.stderr)
            self.assertRegex(said[0], r"^reading /dev/fd/\d+$")
            (cell,) = json.loads(Path(tmp, "out", "results.json").read_text())["cells"]
        self.assertEqual((cell["strings"], cell["counter"]), (2, 6))
        self.assertEqual(cell["reading"]["file_bytes"], 4)


class FileOnlyDefaults(unittest.TestCase):
    ALONE = ("/b/bitcount", "--ranges", "none", "--counts", "none", "--file", "f")
    DEFAULT_MODELS = settings("/b/bitcount").models

    def test_files_alone_run_no_probe_unless_asked(self):
        # (extra options, probe sizes, models)
        for extra, sizes, models in (
                ((), (), self.DEFAULT_MODELS),
                (("--quick",), (), settings("/b/bitcount", "--quick").models),
                (("--probe-sizes", "300"), (300,), self.DEFAULT_MODELS),
                (("--probe-repeats", "64"), settings("/b/bitcount").probe_sizes,
                 self.DEFAULT_MODELS),
                (("--models", "tage-8k"), (), ("tage-8k",)),
                (("--models", "none", "--probe-pairs", "6", "--no-probe"), (), ())):
            with self.subTest(extra):
                s = settings(*self.ALONE, *extra)
                self.assertEqual((s.probe_sizes, s.models), (sizes, models))
        # Beside a sweep, a file changes nothing.
        s = settings("/b/bitcount", "--counts", "none", "--file", "f")
        self.assertEqual(s.probe_sizes, settings("/b/bitcount").probe_sizes)

    def test_the_models_play_a_files_answer_orders_and_the_count_sweeps_all(self):
        self.assertEqual(model_stage.modelled_orders(Dataset(1, 5, 10, source=Path("f"))),
                         ("generated", "sorted", "shuffled"))
        self.assertEqual(len(model_stage.modelled_orders(Dataset(1, 5, 10, axes={"count"}))), 4)
        self.assertEqual(model_stage.modelled_orders(Dataset(1, 5, 10, axes={"length"})), ())


def file_experiment(*argv: str, strings: int = 20_000_000,
                    counted: int = 10**9) -> Experiment:
    b = Build(Path("/b/bitcount"))
    d = Dataset(1, 100, strings, axes={"file"}, label="big.txt", source=Path("/data/big.txt"),
                counted_bytes=counted)
    return Experiment([b], [d], [Cell(b, d)],
                      settings("/b/bitcount", "--ranges", "none", "--counts", "none",
                               "--file", "big.txt", *argv), {})


class Estimates(unittest.TestCase):
    def test_the_time_left_counts_the_preparation(self):
        exp = file_experiment("--simulation", "none", "--models", "none")
        progress = Progress(stream=io.StringIO())
        run.plan(exp, progress)
        making = costs.estimate_preparation(exp)
        # 20,000,000 strings and a GB: well over a minute of making.
        self.assertGreater(making, 60)
        progress.start("preparation")
        lo, _ = progress.left()
        self.assertAlmostEqual(lo - making, costs.estimate_timings(exp, 9), delta=1)

    def test_an_outlier_of_a_files_own_order_calls_it_given(self):
        exp = file_experiment("--rounds", "7")
        cell = exp.cells[0]
        for order in cell.runs:
            cell.runs[order] = [Timing(r, 0, 10.0 + r % 2 * 0.1) for r in range(1, 8)]
        cell.runs["generated"][3].ms = 30.0
        stream = io.StringIO()
        run.flag_outliers(exp, run.Log(exp, Progress(stream=stream)))
        self.assertIn("outlier in big.txt: given round 4: 30.000 ms", stream.getvalue())
        self.assertNotIn("generated", stream.getvalue())


@unittest.skipIf(BITCOUNT is None or REPLAY is None,
                 "no built bitcount and bitcount-replay (set BITCOUNT, BITCOUNT_REPLAY)")
class FileRun(unittest.TestCase):
    def test_a_file_run_models_its_own_stream_and_says_what_its_reading_did(self):
        with scratch() as tmp:
            path = Path(tmp, "input.txt")
            # 400 strings: 200 words, each cut at a NUL (3 bytes dropped),
            # and after each a CRLF blank line, a lone CR.
            path.write_bytes(b"".join(b"w%03d\0x\r\n\r\n" % (n * 7 % 200)
                                      for n in range(200)))
            r = subprocess.run([str(ENTRY), str(BITCOUNT), "--ranges", "none", "--counts",
                                "none", "--rounds", "1", "--simulation", "none", "--models",
                                "valgrind,bimodal", "--file", str(path), "--out",
                                str(Path(tmp, "out"))], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            out = Path(tmp, "out")
            doc = json.loads((out / "results.json").read_text())
            with (out / "models.csv").open() as f:
                models = list(csv.DictReader(f))
            with (out / "results.csv").open() as f:
                results = list(csv.DictReader(f))
        self.assertEqual(doc["memorisation"], {})  # no probe by default
        self.assertEqual({(m["order"], m["model"], m["file"]) for m in models},
                         {(o, name, str(path)) for o in ("given", "sorted", "shuffled")
                          for name in ("valgrind", "bimodal")})
        (cell,) = doc["cells"]
        self.assertIsInstance(cell["orders"]["given"]["models"], list)
        self.assertIsNone(cell["orders"]["reversed"]["models"])
        reading = cell["reading"]
        self.assertEqual((reading["cr_strings"], reading["nul_dropped_bytes"],
                          reading["counted_bytes"], reading["file_bytes"]),
                         (200, 200 * 3, 200 * 4 + 200, 200 * 10))
        self.assertEqual({row["cr_strings"] for row in results}, {"200"})
        self.assertEqual({row["file_bytes"] for row in results}, {"2000"})


if __name__ == "__main__":
    unittest.main()
