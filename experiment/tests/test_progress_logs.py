"""The check of the time left a run showed against the time it actually
had left, replayed from recorded progress logs (fixtures/progress/, made
with BITCOUNT_EXPERIMENT_PROGRESS_LOG=FILE; the commands are in its
README). Nothing is timed here: bench/time_left.py prints a log's share
of estimates within 30%."""
import json
import sys
import unittest
from pathlib import Path

from bitcount_experiment import recorded
from bitcount_experiment.progress import estimates_within

LOGS = Path(__file__).resolve().parent / "fixtures" / "progress"


def read(name: str) -> list[dict]:
    return [json.loads(line) for line in (LOGS / name).read_text().splitlines()]


class RecordedRuns(unittest.TestCase):
    # A 1 MB file of 5,000-byte lines and --quick: their shares are what
    # bench/time_left.py prints; here, that the check reads a real log.
    RUNS = ("file-5000-byte-lines.jsonl", "quick.jsonl")

    def test_a_recorded_log_has_estimates_the_check_counts(self):
        for name in self.RUNS:
            with self.subTest(name):
                within, shown = estimates_within(read(name))
                self.assertGreater(shown, 20)
                self.assertTrue(0 < within <= shown, (within, shown))


def _time_left():
    """bench/time_left.py, whose --run plays a recorded log again."""
    bench = str(Path(__file__).resolve().parent.parent.parent / "bench")
    if bench not in sys.path:
        sys.path.insert(0, bench)
    import time_left
    return time_left


class Replanned(unittest.TestCase):
    """The cost model as it is now, against the runs it was fitted on: each
    recorded step played again at its own time through the plan the model
    makes, as bench/time_left.py --run does."""

    def replanned(self, name: str) -> list[dict]:
        record = json.loads((LOGS / f"{name}.json").read_text(encoding="ascii"))
        return _time_left().replanned(read(f"{name}.jsonl"), recorded.experiment(record))

    def test_a_file_s_estimates_are_within_30_percent_from_the_first_on(self):
        # The 51 MB file of 1-100-byte lines showed 1 in 161 within 30%,
        # its models planned at 134 s of their 215 and 9 rounds of 25.
        for name in ("file-51mb", "file-1mb"):
            with self.subTest(name):
                again = self.replanned(name)
                within, shown = estimates_within(again)
                self.assertGreaterEqual(within, 0.9 * shown, (within, shown))
                first = next(line for line in again if line.get("left"))
                end = next(line["t"] for line in again if line.get("step") == "end")
                truth = end - first["t"]
                self.assertLess(abs(first["left"][0] - truth), 0.3 * truth, (first, truth))
                # The simulation, the models most of it, as long as it ran,
                # where the timings' added rounds are the host's to decide.
                planned, ran = again[-1]["planned_s"], again[-1]["ran_s"]
                self.assertLess(abs(planned["simulation"] - ran["simulation"]),
                                0.1 * ran["simulation"], (planned, ran))

    def test_the_steps_played_again_are_the_run_s_own(self):
        # Each step once, at its own time, and the phases as long as they ran.
        log = read("file-51mb.jsonl")
        again = self.replanned("file-51mb")
        self.assertEqual([(x["t"], x["step"]) for x in again if "t" in x],
                         [(x["t"], x["step"]) for x in log if "t" in x])
        ran, ran_again = log[-1]["ran_s"], again[-1]["ran_s"]
        self.assertEqual(ran.keys(), ran_again.keys())
        for phase in ran:
            self.assertAlmostEqual(ran[phase], ran_again[phase], delta=0.5)


class Counting(unittest.TestCase):
    """The check itself, on logs small enough to work out by hand."""

    def test_a_range_counts_by_its_least_and_the_last_moments_are_left_out(self):
        log = [{"t": 0.0, "step": "a", "left": [8.0, 12.0]},  # about 8 for 10: within
               {"t": 2.0, "step": "b", "left": [11.0, 11.0]},  # 11 for 8: 37% off
               {"t": 4.0, "step": "c", "left": None},  # nothing shown
               {"t": 6.0, "step": "d", "left": [5.0, 5.0]},  # 5 for 4: within
               {"t": 9.8, "step": "e", "left": [3.0, 3.0]},  # 0.2 s before the end
               {"t": 10.0, "step": "end", "left": None},
               {"planned_s": {}, "ran_s": {}}]
        self.assertEqual(estimates_within(log), (2, 3))

    def test_a_wide_range_by_its_least_and_an_estimate_off_by_the_share_within(self):
        log = [{"t": 0.0, "step": "a", "left": [9.0, 30.0]},  # about 9 for 10; its middle far off
               {"t": 2.0, "step": "b", "left": [10.0, 10.0]},  # 2 off 8: a quarter, within
               {"t": 4.0, "step": "c", "left": [6.5, 20.0]},  # about 6.5 for 6; its middle 13
               {"t": 6.0, "step": "d", "left": [1.0, 7.0]},  # about 1 for 4, its middle 4 though
               {"t": 10.0, "step": "end", "left": None}]
        self.assertEqual(estimates_within(log, share=0.25), (3, 4))

    def test_a_log_without_its_end_is_refused(self):
        with self.assertRaises(ValueError):
            estimates_within([{"t": 0.0, "step": "a", "left": [1.0, 1.0]}])


if __name__ == "__main__":
    unittest.main()
