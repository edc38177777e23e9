"""Progress: one line rewritten in place on a terminal, plain lines in a
log, and time left for the whole run, planned up front."""
import io
import json
import os
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import budget
from bitcount_experiment.progress import LOG_VARIABLE, Progress, _duration, fit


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


def screen(text: str, columns: int) -> list[str]:
    """The rows a terminal of this width shows after text: a carriage
    return goes to the row's start, a newline to a new row, and a character
    past the last column wraps onto a new row, as a terminal's does."""
    rows, col = [[]], 0
    for ch in text:
        if ch == "\r":
            col = 0
        elif ch == "\n":
            rows.append([])
            col = 0
        else:
            if col == columns:
                rows.append([])
                col = 0
            row = rows[-1]
            row.extend(" " * (col + 1 - len(row)))
            row[col] = ch
            col += 1
    return ["".join(r).rstrip() for r in rows]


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
        # The warning gets a line of its own, the progress line cleared
        # first and drawn again under it.
        self.assertTrue(text.endswith("\rwarning: busy\n\r1-5: round 1 [3/4, about 1s left]"),
                        repr(text[-60:]))
        p.clear()
        p.note("interrupted")
        self.assertTrue(s.getvalue().endswith("\rinterrupted\n"), "drawn again after clear")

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

    def test_a_short_phase_out_of_pace_does_not_swing_the_phases_after_it(self):
        # The timings keep to their costs for 20 s; the probe, 5 s of cost,
        # meets a slow spell and takes twice that; the simulation, 30 s of
        # cost, then keeps to its costs again.
        p = Progress(stream=Stream(True))
        for phase, cost in [("timings", 20.0), ("probe", 5.0), ("simulation", 30.0)]:
            p.plan(phase, 1 if phase == "simulation" else 2, cost=cost, in_seconds=True)
        for phase, cost, pace in [("timings", 20.0, 1.0), ("probe", 5.0, 2.0)]:
            p.start(phase)
            for _ in range(2):
                p.tick(phase, cost / 2)
                self.clock.now += pace * cost / 2
        p.start("simulation")
        lo, hi = p.left()
        self.assertLess(abs(lo - 30.0), 0.3 * 30.0, lo)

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
        self.assertEqual(last_line(s), "round [2/4-10, about 3s left, at most 9s]")
        # Rounds past the least planned count against the most.
        for _ in range(4):
            p.tick("round")
            self.clock.now += 1
        self.assertEqual(last_line(s), "round [6/6-10, about 1s left, at most 5s]")

    def test_the_docs_quote_the_budget(self):
        readme = (Path(__file__).resolve().parents[2] / "doc" / "experiment.md").read_text()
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


class TimeLeft(unittest.TestCase):
    """A run whose steps cost different amounts, driven by a fake clock on
    a machine twice as slow as the costs say: after each phase's first
    step, the time left is within 30% of what the script has left."""

    # phase -> its steps: (how it runs, its cost, its seconds). "tick" steps
    # run one after another; a "batch" runs its steps side by side.
    SCRIPT = {
        # Making a million strings' orders, then runs; a small file after.
        "timings": [("tick", 6.0, 12.0)] + [("tick", 0.15, 0.3)] * 28
                   + [("tick", 0.5, 1.0)] + [("tick", 0.01, 0.02)] * 28,
        # Probe calls of two sizes of walk, then a short step.
        "probe": [("tick", 1.0, 2.0)] * 3 + [("tick", 4.0, 8.0)] * 2 + [("tick", 0.5, 1.0)],
        # A batch of 30 callgrind runs, 15 at a time; then 4 big files and
        # 20 small ones side by side, the small ones finishing first.
        "simulation": [("batch", 2.0, 4.0, 30), ("batch", 3.0, 6.0, 24)],
        "writing": [("tick", 0.5, 1.0), ("tick", 0.1, 0.2), ("tick", 0.1, 0.2)],
    }

    def setUp(self):
        self.clock = Clock()
        patcher = mock.patch("bitcount_experiment.progress.time.monotonic", self.clock)
        patcher.start()
        self.addCleanup(patcher.stop)

    def run_script(self, progress: Progress, plan_costs: bool = True) -> list:
        """Every estimate shown, with the seconds the script had left."""
        for phase, steps in self.SCRIPT.items():
            cost = sum(s[1] for s in steps)
            units = sum(s[3] if s[0] == "batch" else 1 for s in steps)
            if plan_costs:
                progress.plan(phase, units, cost=cost, in_seconds=True)
            else:
                progress.plan(phase, units, seconds=cost)
        total = sum(s[2] for steps in self.SCRIPT.values() for s in steps)
        shown = []
        for phase, steps in self.SCRIPT.items():
            progress.start(phase)
            first = True
            for step in steps:
                if step[0] == "tick":
                    progress.tick(phase, step[1] if plan_costs else 1.0)
                    self.clock.now += step[2]
                else:
                    progress.batch(step[1], step[3])
                    for n in range(step[3]):
                        # Side by side, most finish together at the end.
                        self.clock.now += step[2] * (0.05 if n == 0 else 0.9 if n == 1 else 0.05
                                                     / (step[3] - 2))
                        progress.finished(phase)
                        shown.append((phase, first, progress.left(), total - self.clock.now))
                    continue
                shown.append((phase, first, progress.left(), total - self.clock.now))
                first = False
        return shown

    def test_the_estimate_is_within_30_percent_from_each_phase_s_first_step_on(self):
        shown = [(phase, left, truth) for phase, first, left, truth
                 in self.run_script(Progress(stream=Stream(True)))
                 if truth > 0.5 and not (phase == "timings" and first)]
        self.assertGreater(len(shown), 100)
        off = [(phase, round(truth, 1), left) for phase, left, truth in shown
               if left is None or abs(left[0] - truth) > 0.3 * truth]
        self.assertEqual(off[:3], [], f"{len(off)} estimates off by more than 30%")

    def test_steps_counted_alike_miss_by_far_more(self):
        # The same run paced by its count of steps, as before costs: the
        # million strings' making makes each run look like seconds.
        shown = self.run_script(Progress(stream=Stream(True)), plan_costs=False)
        worst = max(abs(left[0] - truth) / truth for phase, first, left, truth in shown
                    if left is not None and truth > 0.5 and phase == "timings" and not first)
        self.assertGreater(worst, 1.0)

    def test_the_last_steps_are_shown_and_counted_in_the_time_left(self):
        s = Stream(True)
        p = Progress(stream=s)
        p.plan("simulation", 2, cost=2.0, in_seconds=True)
        p.plan("writing", 3, seconds=3.0, cost=3.0, in_seconds=True)
        p.start("simulation")
        for _ in range(2):
            p.tick("simulating")
            self.clock.now += 2  # twice as slow as planned
        # The step under way at its own pace, 2 s, and the writing's 3 s at
        # the run's, drawn towards the plan's while little is done:
        # (2 + 3) / (1 + 3) s a second, 3.75 s.
        self.assertEqual(last_line(s), "simulating [2/5, about 6s left]")
        for step in ("drawing the plots", "writing the report", "writing the results files"):
            p.start("writing")
            p.tick(step)
            self.assertIn(step, last_line(s))
            self.clock.now += 2
        self.assertEqual(last_line(s), "writing the results files [5/5, about 2s left]")

    def test_a_phase_that_did_fewer_steps_than_planned_shrinks_the_total(self):
        s = Stream(True)
        p = Progress(stream=s)
        p.plan("simulation", 10)
        p.plan("writing", 1, seconds=1.0)
        p.start("simulation")
        for _ in range(7):
            p.tick("walks")
        p.start("writing")
        p.tick("drawing the plots")
        self.assertTrue(last_line(s).startswith("drawing the plots [8/8"), last_line(s))

    def test_a_batch_is_paced_when_it_is_over_not_by_its_first_steps(self):
        s = Stream(True)
        p = Progress(stream=s)
        p.plan("simulation", 6, seconds=12.0, cost=6.0, in_seconds=True)
        p.start("simulation")
        p.batch(3.0, 3)
        for _ in range(2):
            # Small files finish at once: no pace from them.
            self.clock.now += 0.1
            p.finished("simulating")
        self.assertIsNone(p.phases["simulation"].pace())
        self.clock.now += 5.8
        p.finished("simulating")  # the batch is over: 6 s for 3
        self.assertEqual(p.phases["simulation"].pace(), 2.0)
        p.batch(3.0, 3)
        self.assertEqual(p.left(), (6.0, 6.0))

    def test_a_first_step_past_the_estimate_leaves_the_steps_after_it(self):
        s = Stream(True)
        p = Progress(stream=s)
        p.plan("simulation", 4, seconds=8.0, cost=4.0)
        p.start("simulation")
        p.batch(1.0, 2)
        self.clock.now += 20  # the estimate was 8 s for all of it
        # Three quarters of the cost are still to come, at the estimate.
        self.assertEqual(p.left(), (6.0, 6.0))


class WorkedByHand(unittest.TestCase):
    """The least and most of time left at each step of a small run, worked
    out by hand: timings of 4 s planned, a probe that adapts (10 s at the
    least, 30 s at the most) and 1 s of writing, all in seconds expected."""

    def setUp(self):
        self.clock = Clock()
        patcher = mock.patch("bitcount_experiment.progress.time.monotonic", self.clock)
        patcher.start()
        self.addCleanup(patcher.stop)
        self.p = Progress(stream=Stream(False))
        self.p.plan("timings", 2, seconds=4.0, cost=4.0, in_seconds=True)
        self.p.plan("probe", 3, most=6, seconds=10.0, cost=10.0, cost_most=30.0,
                    in_seconds=True)
        self.p.plan("writing", 1, seconds=1.0, cost=1.0, in_seconds=True)

    def at(self, now: float, want: tuple[float, float]) -> None:
        self.clock.now = now
        lo, hi = self.p.left()
        self.assertLessEqual(lo, hi, f"at {now} s")
        self.assertAlmostEqual(lo, want[0], msg=f"least at {now} s")
        self.assertAlmostEqual(hi, want[1], msg=f"most at {now} s")

    def test_time_left_step_by_step(self):
        p = self.p
        p.start("timings")
        # Nothing paced: each phase at its estimate, the probe's most
        # stretched by its costs' 30 / 10.
        self.at(0, (4 + 10 + 1, 4 + 30 + 1))
        p.tick("round", 2.0)
        self.at(0, (15, 35))
        self.clock.now = 4
        p.tick("round", 2.0)
        # 2 s a unit of cost: the step under way 4 s. Phases to come at the
        # run's pace, drawn towards the costs: (4 + 3) / (2 + 3) = 1.4.
        self.at(4, (4 + 14 + 1.4, 4 + 42 + 1.4))
        # Two seconds into the step, two are left of it.
        self.at(6, (2 + 14 + 1.4, 2 + 42 + 1.4))
        self.clock.now = 8
        p.start("probe")
        # The timings are over at 8 s for 4 of cost: (8 + 3) / (4 + 3).
        pace = 11 / 7
        self.at(8, (10 * pace + pace, 30 * pace + pace))
        self.assertEqual(p.total(), (2 + 3 + 1, 2 + 6 + 1))
        p.tick("walks", 10.0)
        self.at(8, (10 * pace + pace, 30 * pace + pace))
        self.clock.now = 18
        p.tick("walks", 10.0)
        # The probe's own pace, 1 s a unit: the step under way, and to the
        # most 10 s more; the writing at (18 + 3) / (14 + 3).
        self.at(18, (10 + 21 / 17, 20 + 21 / 17))
        self.clock.now = 28
        p.start("writing")
        # The probe over after 2 of its 3-6 steps: the total is its own.
        self.at(28, (31 / 27, 31 / 27))
        self.assertEqual(p.total(), (5, 5))

    def test_a_phase_begun_and_left_counts_no_more(self):
        # The probe begun and left, after a step or none, before the phase
        # planned ahead of it: neither its time nor its steps are to come.
        # After a step, 3 s for 10 of cost sets the pace of the rest:
        # (3 + 3) / (10 + 3) s a unit.
        for steps, pace in ((1, 6 / 13), (0, 1.0)):
            with self.subTest(steps=steps):
                self.setUp()
                p = self.p
                p.start("probe")
                for _ in range(steps):
                    p.tick("walks", 10.0)
                self.clock.now += 3
                p.start("timings")
                self.at(self.clock.now, ((4 + 1) * pace, (4 + 1) * pace))
                self.assertEqual(p.total(), (2 + steps + 1, 2 + steps + 1))

    def test_no_time_left_is_said_before_the_first_phase(self):
        # Not "0s": no phase under way, none of them is over either.
        self.assertIsNone(self.p.left())
        self.p.tick("checking the builds")
        self.assertEqual(self.p.stream.stream.getvalue(), "checking the builds [1/6-9]\n")

    def test_steps_past_the_most_count_no_further_than_it(self):
        self.p.start("probe")
        for _ in range(8):
            self.p.tick("walks", 1.0)
        self.assertEqual(self.p.total(), (2 + 6 + 1, 2 + 6 + 1))

    def test_a_plan_whose_most_is_below_its_least_is_refused(self):
        for name, kw in (("steps", dict(units=4, most=2)),
                         ("costs", dict(units=2, cost=30.0, cost_most=10.0))):
            with self.subTest(name), self.assertRaisesRegex(ValueError, "most below its least"):
                self.p.plan("simulation", **kw)


class ProgressLog(unittest.TestCase):
    def test_the_log_has_each_step_with_its_time_and_estimate(self):
        with tempfile.TemporaryDirectory() as d:
            where = Path(d) / "progress.jsonl"
            clock = Clock()
            with mock.patch.dict(os.environ, {LOG_VARIABLE: str(where)}), \
                    mock.patch("bitcount_experiment.progress.time.monotonic", clock), \
                    mock.patch("bitcount_experiment.progress.atexit.register") as at_exit:
                p = Progress(stream=io.StringIO())
                p.plan("timings", 2, seconds=5.0)
                p.start("timings")
                for _ in range(2):
                    p.tick("round")
                    clock.now += 1
                at_exit.call_args[0][0]()
            *lines, phases = [json.loads(line) for line in where.read_text().splitlines()]
        # Last, each phase's plan beside what it ran.
        self.assertEqual(phases, {"planned_s": {"timings": 5.0}, "ran_s": {"timings": 2.0}})
        self.assertEqual([(x["t"], x["phase"], x["step"]) for x in lines],
                         [(0.0, "timings", "round"), (1.0, "timings", "round"),
                          (2.0, "timings", "end")])
        # Each step with its cost; its estimate, then its own pace.
        self.assertEqual([x["cost"] for x in lines[:2]], [1.0, 1.0])
        self.assertEqual(lines[0]["left"], [5.0, 5.0])
        self.assertEqual(lines[1]["left"], [1.0, 1.0])


    def test_a_phase_in_seconds_is_planned_at_its_least_cost(self):
        # Its estimate aside (the budget's share, here 7 s), what the plan's
        # costs say: the least of an adaptive phase, not its most.
        with tempfile.TemporaryDirectory() as d:
            where = Path(d) / "progress.jsonl"
            with mock.patch.dict(os.environ, {LOG_VARIABLE: str(where)}), \
                    mock.patch("bitcount_experiment.progress.atexit.register") as at_exit:
                p = Progress(stream=io.StringIO())
                p.plan("probe", 2, 4, seconds=7.0, cost=3.0, cost_most=9.0, in_seconds=True)
                p.plan("writing", 1, seconds=2.0)
                at_exit.call_args[0][0]()
            last = json.loads(where.read_text().splitlines()[-1])
        self.assertEqual(last["planned_s"], {"probe": 3.0, "writing": 2.0})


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


class TerminalWidth(unittest.TestCase):
    LONG = "/home/someone/projects/a-rather-long-folder-name/and-another/" + "x" * 40 + "/words.txt"

    def test_a_line_fits_its_width_keeping_the_count_and_time_left(self):
        tail = "[12/345, about 1m05s left]"
        for columns, step, kept in (
                (80, f"{self.LONG}: given, round 3", ("words.txt: given, round 3", "/home/")),
                (80, "memorisation probe: " + "k " * 60, ("memorisation probe", "k k")),
                (44, f"{self.LONG}: given", ("given", "...")),
                (36, "short", ("short",)),
                (len(tail) + 3, f"{self.LONG}: given", ()),
                (10, "anything", ())):
            with self.subTest(columns=columns, step=step[:30]):
                line = fit(step, tail, columns)
                self.assertLessEqual(len(line), columns - 1)
                self.assertTrue(line.endswith(tail[:columns - 1]), line)
                for part in kept:
                    self.assertIn(part, line)
                if len(step) + len(tail) + 1 <= columns - 1:
                    self.assertEqual(line, f"{step} {tail}")

    def test_a_terminal_of_no_width_is_drawn_at_80(self):
        # A pty never given a size says 0 columns: the line is still drawn.
        s = Stream(True)
        s.fileno = lambda: 0
        size = os.terminal_size((0, 0))
        with mock.patch("bitcount_experiment.progress.os.get_terminal_size", return_value=size), \
                mock.patch("bitcount_experiment.progress.shutil.get_terminal_size",
                           return_value=size):
            p = Progress(2, s)
            p.tick(f"{self.LONG}: round 2")
        line = s.getvalue().split("\r")[-1]
        self.assertIn("round 2 [1/2", line)
        self.assertEqual(len(line), 79)

    def test_nothing_left_behind_on_an_80_column_terminal(self):
        clock = Clock()
        s = Stream(True)
        with mock.patch("bitcount_experiment.progress.time.monotonic", clock), \
                mock.patch.dict(os.environ, {"COLUMNS": "80"}):
            p = Progress(6, s)
            for n in range(5):
                p.tick(f"{self.LONG}: given, round {n + 1}")
                clock.now += 1
                if n == 2:
                    p.note("bitcount-experiment: warning: the machine was busy in round 3")
        rows = screen(s.getvalue(), 80)
        self.assertEqual(len(rows), 2, rows)
        self.assertEqual(rows[0], "bitcount-experiment: warning: the machine was busy in round 3")
        self.assertRegex(rows[1], r"words\.txt: given, round 5 \[5/6, about \d+s left\]$")
        self.assertLessEqual(max(len(r) for r in rows), 79)


class Reading(unittest.TestCase):
    """A --file read before the plan, which for a pipe may take long."""

    def test_a_file_being_read_shows_its_bytes_on_the_terminal_then_the_steps(self):
        clock = Clock()
        s = Stream(True)
        with mock.patch("bitcount_experiment.progress.time.monotonic", clock), \
                mock.patch.dict(os.environ, {"COLUMNS": "80"}):
            p = Progress(2, s)
            for n in range(1, 5):
                p.reading("/dev/stdin", n * 1_500_000, None)
                clock.now += 0.1  # drawn again every other piece
            p.reading("words.txt", 2_000_000, 3_000_000)
            self.assertEqual(last_line(s), "reading words.txt [2.0 MB of 3.0 MB]")
            p.tick("1-1: round 1")
        text = s.getvalue()
        self.assertIn("reading /dev/stdin [1.5 MB]", text)
        self.assertNotIn("[3.0 MB]", text)  # within the redraw's interval
        self.assertIn("reading /dev/stdin [4.5 MB]", text)
        self.assertEqual(screen(text, 80), ["1-1: round 1 [1/2]"])

    def test_elsewhere_only_a_file_without_a_size_is_said_once(self):
        s = Stream(False)
        p = Progress(2, s)
        for n in range(3):
            p.reading("big.txt", n, 10)
            p.reading("/dev/stdin", n, None)
        self.assertEqual(s.getvalue(), "reading /dev/stdin\n")


if __name__ == "__main__":
    unittest.main()
