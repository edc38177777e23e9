"""Reading measure's report, and the measure run that checks it names its file."""
import os
import unittest
from pathlib import Path

from bitcount_experiment import tool

from tests.support import scratch


class ReadReport(unittest.TestCase):
    def test_reads_the_three_lines(self):
        cases = [
            (b"measure file: <in.txt>\ncounter = 21246854\ntime = 12.345678 ms\n",
             ("in.txt", 21246854, 12.345678)),
            # The name is everything between the first '<' and the last '>'.
            (b"measure file: <a <b>.txt>\ncounter = 0\ntime = 0.000000 ms\n",
             ("a <b>.txt", 0, 0.0)),
            # Bytes that aren't UTF-8 come back as the path they were given.
            (b"measure file: <\xff.txt>\ncounter = 7\ntime = 1.000001 ms\n",
             (os.fsdecode(b"\xff.txt"), 7, 1.000001)),
        ]
        for out, (file, counter, ms) in cases:
            with self.subTest(out=out):
                self.assertEqual(tool.read_report(out), tool.MeasureReport(file, counter, ms))

    def test_refuses_anything_else(self):
        good = b"measure file: <in.txt>\ncounter = 3\ntime = 1.000000 ms\n"
        cases = [
            b"",
            good[:-1],                                   # no final newline
            good + b"extra\n",                           # a line more
            b"warning\n" + good,                         # a line before
            good.replace(b"\n", b"\r\n"),
            good.replace(b"1.000000", b"1.000"),         # not six decimals
            good.replace(b"1.000000", b"1"),
            good.replace(b"3", b"-3"),
            good.replace(b"3", b"three"),
            good.replace(b"<in.txt>", b"in.txt"),
            good.replace(b"<in.txt>", b"<in\n.txt>"),
        ]
        for out in cases:
            with self.subTest(out=out), self.assertRaises(ValueError):
                tool.read_report(out)


class Measure(unittest.TestCase):
    def stand_in(self, folder: Path, named: str) -> Path:
        """A bitcount whose measure reports `named` as its file ($2 for the one given)."""
        exe = folder / "bitcount"
        exe.write_text("#!/bin/sh\nprintf 'measure file: <%s>\\ncounter = 5\\n"
                       f"time = 2.500000 ms\\n' \"{named}\"\n")
        exe.chmod(0o755)
        return exe

    def test_the_report_must_name_the_file_measured(self):
        with scratch() as d:
            folder = Path(d)
            path = folder / "in.txt"
            self.assertEqual(tool.measure(self.stand_in(folder, "$2"), path), (5, 2.5))
            with self.assertRaisesRegex(tool.ToolFailed, "unexpected report"):
                tool.measure(self.stand_in(folder, "other.txt"), path)

    def test_a_name_that_isnt_utf8_is_its_own(self):
        with scratch() as d:
            folder = Path(d)
            path = Path(os.fsdecode(os.path.join(os.fsencode(d), b"\xff.txt")))
            self.assertEqual(tool.measure(self.stand_in(folder, "$2"), path), (5, 2.5))


if __name__ == "__main__":
    unittest.main()
