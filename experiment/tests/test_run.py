"""The run's stages where they decide something before the timings: the
estimate that warns of a long run of the user's files."""
import io
import unittest
from pathlib import Path

from unittest import mock

from bitcount_experiment import budget, rounds, run
from bitcount_experiment.model import ORDERS, Build, Cell, Dataset, Experiment
from bitcount_experiment.progress import Progress
from tests.support import settings


def experiment(counted_bytes: int, *argv: str) -> tuple[Experiment, io.StringIO]:
    b = Build(Path("/b/bitcount"))
    d = Dataset(1, 100, counted_bytes // 50, axes={"file"}, label="big.txt",
                source=Path("/data/big.txt"), counted_bytes=counted_bytes)
    exp = Experiment([b], [d], [Cell(b, d)],
                     settings("/b/bitcount", "--file", "big.txt", *argv), {})
    return exp, io.StringIO()


class LongRuns(unittest.TestCase):
    def warnings(self, counted_bytes: int, *argv: str) -> str:
        exp, stream = experiment(counted_bytes, *argv)
        s = exp.settings
        run.warn_long(exp, run.Log(exp, Progress(stream=stream)),
                      s.rounds, s.quick, bool(s.files))
        return stream.getvalue()

    def test_a_run_past_its_share_says_so_and_how_to_cut_it(self):
        # 10 runs of each order, at 3.5 ms, 33 ns a string and 17.5 ns a byte:
        # a GB is past 2 minutes; before them, making its orders.
        text = self.warnings(10**9)
        self.assertIn("the timings will take about", text)
        self.assertIn("past their 120 s share of the run", text)
        self.assertIn("fewer rounds (--rounds) or fewer or smaller files (--file)", text)
        seconds = float(text.split("about ")[1].split(" s")[0])
        self.assertAlmostEqual(seconds, 4 * 10 * (0.0035 + 2 * 10**7 * 33e-9 + 10**9 * 17.5e-9),
                               delta=1)
        making = float(text.split("after about ")[1].split(" s")[0])
        self.assertAlmostEqual(making, 2 * 10**7 * 1500e-9 + 10**9 * 40e-9, delta=1)

    def test_a_run_within_its_share_or_quick_is_reckoned_against_its_own(self):
        self.assertEqual(self.warnings(10**6), "")
        # The quick run's share is smaller: the same file is past it.
        self.assertIn(f"past their {budget.QUICK.timings:g} s share",
                      self.warnings(5 * 10**7, "--quick"))
        self.assertEqual(self.warnings(5 * 10**7), "")


class Share(unittest.TestCase):
    def test_a_target_the_share_leaves_no_time_for_is_one_line_and_recorded(self):
        # Generated and shuffled wander a fifth between rounds, sorted and
        # reversed don't: 9 rounds give 1.5 (1.5-1.8) or so, far from 2%.
        b = Build(Path("/b/bitcount"))
        d = Dataset(1, 5, 100, files={o: Path(f"/d/{o}.txt") for o in ORDERS})
        exp = Experiment([b], [d], [Cell(b, d)], settings("/b/bitcount"), {})
        stream = io.StringIO()
        calls = iter(range(10**6))

        def measure(path, file):
            k = next(calls)
            return 0, (1.0 if file.stem in ("sorted", "reversed") else 1.5 + k % 3 / 10)
        with mock.patch.object(rounds.tool, "measure", side_effect=measure):
            run.time_datasets(exp, run.Log(exp, Progress(stream=stream)), 9, 1, 2.0, 200,
                              share=0.0)
        p = exp.cells[0].precision
        self.assertEqual((p.rounds, p.target_pct, p.short, p.out_of_time), (9, 2.0, "time", True))
        self.assertGreater(p.reached_pct, 2.0)
        self.assertEqual(exp.stopped_short, ["1-5, 100 strings"])
        self.assertIn(f"1-5, 100 strings: ran out of the timings' 0 s share of the run after 9 "
                      f"rounds, at ±{p.reached_pct:.1f}% against a target of ±2%",
                      stream.getvalue())


if __name__ == "__main__":
    unittest.main()
