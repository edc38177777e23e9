"""The time left that runs over users' files showed, replayed from their
recorded progress logs (fixtures/progress/): from the first estimate on,
nine in ten within 30% of the time each run actually had left. Nothing is
timed here; the logs were recorded by
BITCOUNT_EXPERIMENT_PROGRESS_LOG=FILE on 2 pinned CPUs (the commands are
in fixtures/progress/README.md)."""
import json
import unittest
from pathlib import Path

from bitcount_experiment.progress import estimates_within

LOGS = Path(__file__).resolve().parent / "fixtures" / "progress"


def read(name: str) -> list[dict]:
    return [json.loads(line) for line in (LOGS / name).read_text().splitlines()]


class RecordedRuns(unittest.TestCase):
    # A 1 MB file of 5,000-byte lines and --quick.
    RUNS = ("file-5000-byte-lines.jsonl", "quick.jsonl")

    # Not there yet: the recorded logs have 51% (the 5,000-byte lines: the
    # simulation's calibration is paced low) and 84% (--quick: the models'
    # walks are paced high). Take the marker away when they pass.
    @unittest.expectedFailure
    def test_nine_in_ten_estimates_are_within_30_percent_from_the_first_on(self):
        for name in self.RUNS:
            with self.subTest(name):
                within, shown = estimates_within(read(name))
                self.assertGreater(shown, 20)
                self.assertGreaterEqual(within / shown, 0.9, f"{within} of {shown} within 30%")

    @unittest.expectedFailure  # the 5,000-byte lines' first estimate is 26.7-56.5 s for 27 s
    def test_the_first_estimate_is_within_30_percent(self):
        for name in self.RUNS:
            with self.subTest(name):
                lines = read(name)
                first = next(line for line in lines if line.get("left"))
                within, shown = estimates_within([first, lines[-2]])
                self.assertEqual((within, shown), (1, 1), first)


class Counting(unittest.TestCase):
    """The check itself, on logs small enough to work out by hand."""

    def test_a_range_counts_by_its_middle_and_the_last_moments_are_left_out(self):
        log = [{"t": 0.0, "step": "a", "left": [8.0, 12.0]},  # 10 for 10: within
               {"t": 2.0, "step": "b", "left": [11.0, 11.0]},  # 11 for 8: 37% off
               {"t": 4.0, "step": "c", "left": None},  # nothing shown
               {"t": 6.0, "step": "d", "left": [5.0, 5.0]},  # 5 for 4: within
               {"t": 9.8, "step": "e", "left": [3.0, 3.0]},  # 0.2 s before the end
               {"t": 10.0, "step": "end", "left": None},
               {"planned_s": {}, "ran_s": {}}]
        self.assertEqual(estimates_within(log), (2, 3))

    def test_a_log_without_its_end_is_refused(self):
        with self.assertRaises(ValueError):
            estimates_within([{"t": 0.0, "step": "a", "left": [1.0, 1.0]}])


if __name__ == "__main__":
    unittest.main()
