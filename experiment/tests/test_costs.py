"""The plan's arithmetic: what the replay and the models cost by the
branches they play, steps run side by side as the pool hands them out,
and the rounds a target is planned to add. The recorded figures are from
the runs the constants were fitted on (bench/time_left.py --run checks a
cost model against such a run's progress log)."""
import io
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import costs, run
from bitcount_experiment.progress import Progress
from bitcount_experiment.run_data import Build, Cell, Dataset, Experiment

from tests.support import settings

MODELS = ("valgrind", "bimodal", "gshare-12-14", "tage-32k", "tage-64k", "tage-sc-l-64k",
          "hashed-perceptron-64k")

# The machine these tests plan for, whatever the one they run on: 4 CPUs.
_CPUS = mock.patch("bitcount_experiment.machine.usable_cpus", return_value=4)


def setUpModule():
    _CPUS.start()


def tearDownModule():
    _CPUS.stop()


def generated(lo: int, hi: int, strings: int, axis: str = "count") -> Dataset:
    return Dataset(lo, hi, strings, axes={axis})


def a_file(strings: int, counted: int, lo: int = 1, hi: int = 100) -> Dataset:
    return Dataset(lo, hi, strings, axes={"file"}, counted_bytes=counted,
                   bytes=counted + strings, source=Path("/data/f.txt"), label="/data/f.txt")


def experiment(*datasets: Dataset) -> Experiment:
    build = Build(Path("/b/bitcount"))
    return Experiment([build], list(datasets), [Cell(build, d) for d in datasets], None, {})


def models_s(exp: Experiment, jobs: int = 2, lines: int = 1_000_000) -> float:
    with mock.patch("bitcount_experiment.simulation.missing", return_value=None):
        parts = costs.simulation_parts(exp, [], jobs, "auto", MODELS, (), (), (1, 5), lines)
    return parts["models"][1]


class Branches(unittest.TestCase):
    def test_a_file_has_the_branches_the_replay_played_over_it(self):
        # (file bytes, strings, branches the replay reported: its sites'
        # and those around the function), from recorded runs' models.
        for size, strings, played in [
                (400_294, 100_000, 2_802_646 + 300_000),  # 1-5 bytes, the count sweep
                (4_001_002, 1_000_000, 28_009_018 + 3_000_000),
                (51_537_058, 1_000_000, 455_833_522 + 5_071_726),  # 1-100 bytes
                (1_001_000, 1_000, 9_001_000 + 16_800)]:  # 908-1,023-byte pieces
            with self.subTest(size=size, strings=strings):
                got = costs.branches(size, strings)
                self.assertLess(abs(got - played), 0.04 * played, (got, played))

    def test_short_lines_cost_less_a_byte_than_long_ones(self):
        # Two files of one size: by their bytes they would cost alike.
        short, long = costs.replay_s(4_000_000, 1_000_000), costs.replay_s(4_000_000, 40_000)
        self.assertLess(short, 0.92 * long)

    def test_a_file_on_disk_is_costed_by_its_lines(self):
        with tempfile.TemporaryDirectory() as folder:
            f = Path(folder) / "strings.txt"
            f.write_bytes(b"abc\n" * 1000 + b"x" * 5000 + b"\n")
            self.assertEqual(costs.file_replay_s(f, 9.0),
                             costs.replay_s(4000 + 5001, 1001, 9.0))
            self.assertEqual(costs.file_replay_s(Path(folder) / "gone"), costs.replay_s(0, 0))
            # A large file's lines past the sample at the sample's density.
            with mock.patch.object(costs, "LINES_SAMPLE", 4000):
                self.assertAlmostEqual(costs.file_replay_s(f, 9.0),
                                       costs.replay_s(9001, 1000 * 9001 / 4000, 9.0))

    def test_the_models_over_a_file_of_long_lines_are_planned_against_short_ones_as_they_ran(self):
        # On 2 CPUs the models took 18.9 s over a full run's count sweep
        # (1-5 bytes, 20 files) and 202 s over a 51 MB file of 1-100-byte
        # lines (its three orders, two side by side and then the third).
        sweep = experiment(*(generated(1, 5, n) for n in (10_000, 30_000, 100_000, 300_000,
                                                           1_000_000)))
        big = experiment(a_file(1_000_000, 50_537_058))
        ratio = models_s(big) / models_s(sweep)
        self.assertLess(abs(ratio - 202 / 18.9), 0.1 * 202 / 18.9, ratio)
        # And the file's within a sixth of its seconds.
        self.assertLess(abs(models_s(big) - 202), 202 / 6, models_s(big))

    def test_a_file_is_modelled_over_the_strings_the_simulator_is_given(self):
        whole = models_s(experiment(a_file(1_000_000, 50_537_058)))
        first = models_s(experiment(a_file(1_000_000, 50_537_058)), lines=100_000)
        self.assertLess(abs(first - whole / 10), 0.01 * whole, (first, whole))


class SideBySide(unittest.TestCase):
    def test_steps_go_in_their_order_to_the_first_cpu_free(self):
        for seconds, jobs, wall in [
                ([100.0] * 3, 2, 200.0),  # three like steps on two CPUs: two stretches
                ([100.0] * 4, 2, 200.0),
                ([1.0] * 10 + [10.0], 2, 15.0),  # the long one last, after the short
                ([10.0] + [1.0] * 10, 2, 10.0),  # the long one first, the short beside it
                ([5.0, 3.0], 4, 5.0),  # more CPUs than steps
                ([2.0, 2.0], 1, 4.0),
                ([10.0] * 8, 8, 20.0),  # eight jobs at once on four CPUs
                ([], 2, 0.0)]:
            with self.subTest(seconds=seconds, jobs=jobs):
                self.assertEqual(costs.wall(seconds, jobs), wall)

    def test_a_file_s_three_orders_on_two_cpus_are_planned_as_two_stretches(self):
        one = models_s(experiment(a_file(1_000_000, 50_537_058)), jobs=1) / 3
        self.assertAlmostEqual(models_s(experiment(a_file(1_000_000, 50_537_058))), 2 * one)
        self.assertAlmostEqual(models_s(experiment(a_file(1_000_000, 50_537_058)), jobs=3), one)


class Scans(unittest.TestCase):
    def test_a_scan_is_planned_at_the_strings_the_recorded_scans_walked(self):
        # (model, W, the strings its scan walked in a full run, probe sizes
        # up to 8,000): each walk's k summed, from the progress log.
        for name, repeat, walked in [
                ("tage-32k", 64, 2 + 8 + 32 + 128 + 512 + 2048 + 1024 + 1448 + 1722),
                ("tage-32k", 1024, 2 + 8 + 32 + 128 + 512 + 1951),  # capped by its W
                ("gshare-12-14", 64, 2 + 8 + 32 + 128 + 64 + 91 + 108),
                ("tage-sc-l-64k", 64, 2730 + 8000 + 4048 + 5691 + 4800)]:
            with self.subTest(name=name, repeat=repeat):
                most = 4_000_000 // (2 * (repeat + 1))
                got = costs.scan_walked(costs.guessed_capacity(name), most, 8000)
                self.assertLess(abs(got - walked), 0.25 * walked, (got, walked))

    def test_the_models_walks_are_planned_at_the_seconds_they_took(self):
        # On 2 CPUs: a full run's seven models at W 64 and 1,024, 22.8 s;
        # a quick run's three at W 64, 1.3 s.
        for names, repeats, took in [(MODELS, (64, 1024), 22.8),
                                     (("valgrind", "gshare-12-14", "tage-32k"), (64,), 1.3)]:
            with self.subTest(repeats=repeats):
                planned = costs.wall(costs.scans_s(names, repeats, (1, 5), 8000), 2)
                self.assertLess(abs(planned - took), 0.15 * took, planned)

    def test_longer_strings_make_a_walk_cost_more(self):
        short = costs.scans_s(("tage-32k",), (64,), (1, 5), 8000)[0]
        long = costs.scans_s(("tage-32k",), (64,), (1, 100), 8000)[0]
        self.assertAlmostEqual(long / short, costs.branches(51.5, 1) / costs.branches(4, 1))


class AddedRounds(unittest.TestCase):
    def test_the_rounds_planned_are_those_a_target_likely_adds_within_the_share(self):
        costly = experiment(a_file(1_000_000, 50_537_058))  # a round near 3.7 s
        sweep = experiment(*(generated(1, 5, n) for n in (10_000, 100_000)))
        # (experiment, rounds, target, max rounds, share) -> (least, most)
        for name, exp, rounds, target, top, share, planned in [
                ("a costly file", costly, 9, 2.0, 200, 120.0, (17, 30)),
                ("cheap sets, max rounds the most", sweep, 9, 2.0, 200, 120.0, (17, 200)),
                ("--quick's target asks fewer", sweep, 6, 5.0, 200, 14.0, (7, 200)),
                ("--rounds alone adds none", costly, 9, None, 200, 120.0, (9, 9)),
                ("no room for an added round", costly, 9, 2.0, 200, 40.0, (9, 9)),
                ("room for fewer than likely", costly, 9, 2.0, 200, 60.0, (14, 14))]:
            with self.subTest(name):
                self.assertEqual(costs.planned_rounds(exp, rounds, target, top, share), planned)

    def test_the_timings_are_planned_at_the_least_and_may_run_to_the_most(self):
        exp = experiment(a_file(1_000_000, 50_537_058))
        plan = costs.plan_timings(exp, 17, 30)["timings"]
        run = costs.step_costs(exp.datasets[0])[1]
        self.assertEqual(plan["units"], 4 * 18)
        self.assertEqual(plan["most"], 4 * 31)
        self.assertAlmostEqual(plan["cost"], 4 * 18 * run)
        self.assertAlmostEqual(plan["cost_most"], 4 * 31 * run)

    def test_the_first_estimate_holds_the_rounds_a_target_likely_adds(self):
        # The 51 MB file's timings are planned at 17 rounds where 9 are
        # asked for, up to the 30 the share holds; --rounds alone at 9.
        for argv, least, most in [((), 17, 30), (("--rounds", "9"), 9, 9)]:
            with self.subTest(argv=argv):
                exp = experiment(a_file(1_000_000, 50_537_058))
                exp.settings = settings("/b/bitcount", "--ranges", "none", "--counts", "none",
                                        "--file", "f.txt", "--simulation", "none",
                                        "--models", "none", *argv)
                progress = Progress(stream=io.StringIO())
                run.plan(exp, progress)
                progress.start("preparation")
                lo, hi = progress.left()
                made, timed = costs.step_costs(exp.datasets[0])
                writing = sum(costs.writing_steps(exp).values())
                self.assertAlmostEqual(lo, made + 4 * (1 + least) * timed + writing)
                self.assertAlmostEqual(hi, made + 4 * (1 + most) * timed + writing)


if __name__ == "__main__":
    unittest.main()
