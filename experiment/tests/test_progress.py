"""Progress: one line rewritten in place on a terminal, plain lines in a log."""
import io
import unittest
from unittest import mock

from pathlib import Path

from bitcount_experiment import budget
from bitcount_experiment.progress import Progress, _duration


class Stream(io.StringIO):
    def __init__(self, tty):
        super().__init__()
        self.tty = tty

    def isatty(self):
        return self.tty


class ProgressLines(unittest.TestCase):
    def test_terminal_rewrites_one_line_with_the_time_left(self):
        s = Stream(True)
        p = Progress(4, s)
        for step in ("1-1: round 1", "1-1: round 1", "1-5: round 1"):
            p.tick(step)
        p.note("warning: busy")
        text = s.getvalue()
        self.assertNotIn("\n", text.split("warning: busy")[0])
        self.assertIn("\r1-5: round 1 [3/4, about ", text)
        self.assertIn(" left]", text)
        # The warning gets a line of its own, the progress line cleared first.
        self.assertTrue(text.endswith("\rwarning: busy\n"), repr(text[-40:]))

    def test_time_left_goes_at_the_pace_of_the_latest_work(self):
        # Ten timed runs of a second, then two simulations of a minute each.
        clock = [0.0]
        s = Stream(True)
        with mock.patch("bitcount_experiment.progress.time.monotonic", lambda: clock[0]):
            p = Progress(10, s)
            for _ in range(10):
                p.tick("round")
                clock[0] += 1
            p.add(2)
            p.tick("simulating")
            clock[0] += 60
            p.tick("simulating")
        self.assertTrue(s.getvalue().rstrip().endswith("simulating [12/12, about 1m00s left]"),
                        repr(s.getvalue()[-60:]))

    def test_phases_still_to_come_count_their_share_of_the_budget(self):
        # Timings at a second a unit, with the probe and simulation to come:
        # their shares of the quick budget until their own pace is known.
        clock = [0.0]
        s = Stream(True)
        with mock.patch("bitcount_experiment.progress.time.monotonic", lambda: clock[0]):
            p = Progress(stream=s, quick=True, phases=("timings", "probe", "simulation"))
            p.add(3, "timings")
            for _ in range(3):
                p.tick("round")
                clock[0] += 1
            first = s.getvalue()
            p.add(2, "probe")
            p.tick("probe")
            clock[0] += 4
            p.tick("probe")
        later = budget.QUICK.probe + budget.QUICK.simulation
        self.assertIn(f"round [3/3, about {_duration(1 + later)} left]", first)
        self.assertTrue(s.getvalue().rstrip().endswith(
            f"probe [5/5, about {_duration(4 + budget.QUICK.simulation)} left]"),
            repr(s.getvalue()[-60:]))

    def test_the_readme_quotes_the_budget(self):
        readme = (Path(__file__).resolve().parents[2] / "README.md").read_text()
        text = " ".join(readme.split())
        full, quick = budget.FULL, budget.QUICK
        self.assertIn(f"fit {full.total / 60:g} minutes on 2 CPUs (about "
                      f"{full.timings / 60:g} minutes of timings, {full.probe / 60:g} of "
                      f"probe and {full.simulation / 60:g} of simulation), and `--quick` "
                      f"{quick.total:g} s ({quick.timings:g} s, {quick.probe:g} s and "
                      f"{quick.simulation:g} s)", text)

    def test_log_gets_each_step_once(self):
        s = Stream(False)
        p = Progress(3, s)
        for step in ("1-1: round 1", "1-1: round 1", "1-5: round 1"):
            p.tick(step)
        self.assertEqual(s.getvalue(), "1-1: round 1 [1/3]\n1-5: round 1 [3/3]\n")


if __name__ == "__main__":
    unittest.main()
