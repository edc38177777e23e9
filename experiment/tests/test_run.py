"""The run's stages where they decide something before the timings: the
estimate that warns of a long run of the user's files."""
import io
import unittest
from pathlib import Path

from bitcount_experiment import budget, run
from bitcount_experiment.model import Build, Cell, Dataset, Experiment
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
        # 10 runs of each order, at 4 ms, 100 ns a string and 25 ns a byte:
        # a GB is past 2 minutes; before them, making its orders.
        text = self.warnings(10**9)
        self.assertIn("the timings will take about", text)
        self.assertIn("past their 120 s share of the run", text)
        self.assertIn("fewer rounds (--rounds) or fewer or smaller files (--file)", text)
        seconds = float(text.split("about ")[1].split(" s")[0])
        self.assertAlmostEqual(seconds, 4 * 10 * (0.004 + 2 * 10**7 * 100e-9 + 10**9 * 25e-9),
                               delta=1)
        making = float(text.split("after about ")[1].split(" s")[0])
        self.assertAlmostEqual(making, 2 * 10**7 * 4000e-9 + 10**9 * 20e-9, delta=1)

    def test_a_run_within_its_share_or_quick_is_reckoned_against_its_own(self):
        self.assertEqual(self.warnings(10**6), "")
        # The quick run's share is smaller: the same file is past it.
        self.assertIn(f"past their {budget.QUICK.timings:g} s share",
                      self.warnings(5 * 10**7, "--quick"))
        self.assertEqual(self.warnings(5 * 10**7), "")


if __name__ == "__main__":
    unittest.main()
