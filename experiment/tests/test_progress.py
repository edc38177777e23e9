"""Progress: one line rewritten in place on a terminal, plain lines in a
log, and time left for the whole run, planned up front."""
import io
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import budget
from bitcount_experiment.progress import Progress, _duration


class Stream(io.StringIO):
    def __init__(self, tty):
        super().__init__()
        self.tty = tty

    def isatty(self):
        return self.tty


class Clock:
    def __init__(self):
        self.now = 0.0

    def __call__(self):
        return self.now


def last_line(s: Stream) -> str:
    return s.getvalue().rstrip().split("\r")[-1].strip()


class ProgressLines(unittest.TestCase):
    def setUp(self):
        self.clock = Clock()
        patcher = mock.patch("bitcount_experiment.progress.time.monotonic", self.clock)
        patcher.start()
        self.addCleanup(patcher.stop)

    def test_terminal_rewrites_one_line_with_the_time_left(self):
        s = Stream(True)
        p = Progress(4, s)
        for step in ("1-1: round 1", "1-1: round 1", "1-5: round 1"):
            p.tick(step)
            self.clock.now += 1
        p.note("warning: busy")
        text = s.getvalue()
        self.assertNotIn("\n", text.split("warning: busy")[0])
        self.assertIn("\r1-5: round 1 [3/4, about 2s left]", text)
        # The warning gets a line of its own, the progress line cleared first.
        self.assertTrue(text.endswith("\rwarning: busy\n"), repr(text[-40:]))

    def test_the_whole_run_is_planned_and_each_phase_goes_at_its_own_pace(self):
        # Ten timed runs of a second, then two simulations estimated at 30 s
        # before they start and then going at a minute each.
        s = Stream(True)
        p = Progress(stream=s)
        p.plan("timings", 10)
        p.plan("simulation", 2, seconds=30)
        p.start("timings")
        for _ in range(10):
            p.tick("round")
            self.clock.now += 1
        self.assertEqual(last_line(s), "round [10/12, about 31s left]")
        p.start("simulation")
        p.tick("simulating")
        self.clock.now += 60
        p.tick("simulating")
        self.assertEqual(last_line(s), "simulating [12/12, about 1m00s left]")

    def test_phases_to_come_count_their_share_of_the_budget_until_estimated(self):
        s = Stream(True)
        p = Progress(stream=s, quick=True)
        p.plan("timings", 3)
        p.plan("probe", 4)
        p.plan("simulation", 8)
        p.start("timings")
        for _ in range(3):
            p.tick("round")
            self.clock.now += 1
        later = budget.QUICK.probe + budget.QUICK.simulation
        self.assertEqual(last_line(s), f"round [3/15, about {_duration(1 + later)} left]")
        p.estimate("simulation", 100)
        p.tick("round")
        # The step under way past the plan still counts its own second.
        self.assertIn(f"about {_duration(budget.QUICK.probe + 100 + 1)} left", last_line(s))

    def test_an_adaptive_phase_shows_a_range(self):
        s = Stream(True)
        p = Progress(stream=s)
        p.plan("timings", 4, most=10)
        p.start("timings")
        for _ in range(2):
            p.tick("round")
            self.clock.now += 1
        self.assertEqual(last_line(s), "round [2/4-10, about 3s-9s left]")
        # Rounds past the least planned count against the most.
        for _ in range(4):
            p.tick("round")
            self.clock.now += 1
        self.assertEqual(last_line(s), "round [6/6-10, about 1s-5s left]")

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


class PhaseSeconds(unittest.TestCase):
    def test_each_phase_runs_to_the_next_ones_start(self):
        progress = Progress(stream=io.StringIO())
        clock = iter([10.0, 12.5, 30.0, 31.0, 40.0])
        with mock.patch("time.monotonic", lambda: next(clock)):
            progress.start("timings")
            progress.start("probe")
            progress.start("simulation")
            # Back in a phase it has been in: the time stays the next one's.
            progress.start("probe")
            self.assertEqual(progress.seconds(), {"timings": 2.5, "probe": 17.5,
                                                  "simulation": 10.0})


if __name__ == "__main__":
    unittest.main()
