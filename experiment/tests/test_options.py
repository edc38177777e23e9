"""The command line's settings: their defaults, the bounds each option is
held to, and what results.json records of them."""
import contextlib
import io
import json
import unittest

from bitcount_experiment import options, stats
from bitcount_experiment.options import SEED_MAX, UsageError
from tests.support import settings


def rejected(*argv: str) -> bool:
    """Whether the options are misuse (exit 2), as UsageError or argparse's exit."""
    try:
        with contextlib.redirect_stderr(io.StringIO()):
            settings("/b/bitcount", *argv)
    except UsageError:
        return True
    except SystemExit as e:
        return e.code == 2
    return False


class Defaults(unittest.TestCase):
    def test_quick_and_full_runs_give_95_percent_intervals(self):
        # Below six rounds or pairs no order-statistic interval holds the
        # median 95% of the time: a default under that gives no verdict.
        for name, argv in (("full", ()), ("quick", ("--quick",))):
            with self.subTest(name):
                s = settings("/b/bitcount", *argv)
                for what, n in (("rounds", s.rounds), ("probe pairs", s.probe_pairs)):
                    iv = stats.median_interval([1.0 + i / 100 for i in range(n)])
                    self.assertEqual(iv.confidence, stats.CONFIDENCE, what)
                    self.assertEqual(iv.method, "order statistic", what)

    def test_quick_is_the_smaller_run_and_options_override_it(self):
        full, quick = settings("/b/bitcount"), settings("/b/bitcount", "--quick")
        self.assertLess(len(quick.ranges), len(full.ranges))
        self.assertLess(len(quick.counts), len(full.counts))
        self.assertLessEqual(quick.rounds, full.rounds)
        self.assertIn((3, 3), quick.ranges)  # the fixed-length control row
        s = settings("/b/bitcount", "--quick", "--rounds", "11", "--counts", "none")
        self.assertEqual((s.rounds, s.counts, s.ranges), (11, (), quick.ranges))


class Bounds(unittest.TestCase):
    def test_each_option_at_its_bounds(self):
        limit = 4294967295
        cases = [
            # (option, just inside, just outside)
            ("--counts", "1", "0"), ("--counts", str(limit), str(limit + 1)),
            ("--strings", "1", "0"), ("--strings", str(limit), str(limit + 1)),
            ("--probe-sizes", "1", "0"), ("--probe-repeats", "1", "0"),
            ("--rounds", "1", "0"), ("--max-rounds", "9", "8"), ("--probe-pairs", "1", "0"),
            ("--simulate-lines", "1", "0"), ("--jobs", "1", "0"),
            ("--ranges", "1-1", "0-1"), ("--ranges", "1-1023", "1-1024"),
            ("--ranges", "5-5", "5-4"), ("--count-lengths", "1-1023", "0-5"),
            ("--target-ci", "0.1", "0"), ("--target-ci", "99.9", "100"),
            ("--seed", "0", "-1"), ("--seed", str(SEED_MAX), str(SEED_MAX + 1)),
            ("--models", "bimodal-28", "bimodal-29"), ("--models", "bimodal-1", "bimodal-0"),
            ("--models", "gshare-28-28", "gshare-15-14"), ("--models", "gshare-1-1", "gshare-0-1"),
            ("--models", "perceptron-128-16", "perceptron-129-16"),
            ("--models", "perceptron-1-16", "perceptron-1-17"),
            ("--models", "tage-64k", "tage-16k"),
            ("--models", "tage-sc-l-64k", "tage-sc-l-16k"),
            ("--models", "tage-sc-l-32k", "tage-sc-l"),
            ("--models", "hashed-perceptron-32k", "hashed-perceptron-16k"),
            ("--models", "hashed-perceptron-64k", "hashed-perceptron-64-12"),
            # One name a model: no leading zero, no digit that isn't ASCII.
            ("--models", "gshare-12-14", "gshare-012-14"),
            ("--models", "bimodal-2", "bimodal-\u00b2"),
        ]
        for option, inside, outside in cases:
            with self.subTest(option, inside=inside, outside=outside):
                self.assertFalse(rejected(option, inside))
                self.assertTrue(rejected(option, outside))

    def test_what_a_list_of_numbers_takes(self):
        cases = [("5", (5,)), ("10,10,3", (10, 10, 3)), (" 7", (7,)), ("none", ()),
                 ("1_000", (1000,))]
        for text, want in cases:
            with self.subTest(text):
                self.assertEqual(tuple(options.counts(text)), want)
        # Digits only, ASCII ones: anything else is no count.
        for text in ("5,", ",5", "x", "-1", "1.5", "1e3", "\u0663", "_5", "5_", "none,5"):
            with self.subTest(text):
                with self.assertRaises(UsageError):
                    options.counts(text)

    def test_max_rounds_below_rounds_only_matters_with_a_target(self):
        self.assertTrue(rejected("--rounds", "9", "--max-rounds", "8", "--target-ci", "5"))
        self.assertFalse(rejected("--rounds", "9", "--max-rounds", "9", "--target-ci", "5"))
        self.assertFalse(rejected("--rounds", "9", "--max-rounds", "8"))
        # The run's own target holds without --target-ci, over its own least rounds.
        self.assertTrue(rejected("--max-rounds", "8"))
        self.assertFalse(rejected("--quick", "--max-rounds", "6"))

    def test_rounds_are_added_to_the_runs_own_target_unless_rounds_alone_fix_them(self):
        cases = [
            ((), 9, 2.0), (("--quick",), 6, 5.0),
            (("--rounds", "5"), 5, None), (("--quick", "--rounds", "12"), 12, None),
            (("--target-ci", "1"), 9, 1.0), (("--rounds", "5", "--target-ci", "3"), 5, 3.0),
            # The earlier spelling of --rounds fixes them too.
            (("--pairs", "4"), 4, None),
        ]
        for argv, rounds, target in cases:
            with self.subTest(argv):
                s = settings("/b/bitcount", *argv)
                self.assertEqual((s.rounds, s.target_ci), (rounds, target))


class Probe(unittest.TestCase):
    def test_sizes_and_repeats_come_smallest_first_once_each(self):
        # The capacity is bracketed walking up from the smallest k, and the
        # first W is the one the report sets the models beside.
        s = settings("/b/bitcount", "--probe-sizes", "3000,300,3000", "--probe-repeats",
                     "1024,64,1024")
        self.assertEqual(s.probe_sizes, (300, 3000))
        self.assertEqual(s.probe_repeats, (64, 1024))
        self.assertEqual(settings("/b/bitcount", "--no-probe").probe_sizes, ())

    def test_the_models_keep_their_order_once_each(self):
        s = settings("/b/bitcount", "--models", "tage-8k,valgrind,tage-8k")
        self.assertEqual(s.models, ("tage-8k", "valgrind"))
        self.assertEqual(settings("/b/bitcount", "--models", "none").models, ())


class Seeds(unittest.TestCase):
    def test_three_seeds_apart_and_each_within_32_bits(self):
        for seed in (0, 1, 12345, SEED_MAX):
            with self.subTest(seed=seed):
                seeds = settings("/b/bitcount", "--seed", str(seed)).seeds
                self.assertEqual(sorted(seeds), ["probe", "rounds", "shuffled_order"])
                self.assertEqual(len(set(seeds.values())), 3, seeds)
                self.assertEqual(seeds["rounds"], seed)
                for value in seeds.values():
                    self.assertTrue(0 <= value <= 4294967295, seeds)


class Recorded(unittest.TestCase):
    def test_results_json_records_the_options_under_their_own_names(self):
        s = settings("/b/bitcount", "--ranges", "1-5,3-3", "--counts", "10,20",
                     "--target-ci", "2.5", "--seed", "7", "--out", "here", "--file", "w.txt",
                     "--probe-repeats", "64", "--models", "tage-8k")
        r = json.loads(json.dumps(s.recorded()))  # as a reader gets it back
        self.assertEqual(sorted(r), sorted([
            "ranges", "strings", "counts", "count_lengths", "rounds", "target_ci_pct",
            "max_rounds", "seed", "out", "quick", "simulation", "jobs", "probe",
            "probe_sizes", "probe_repeats", "probe_pairs", "command", "file_limit", "files",
            "simulate_lines", "models", "seeds"]))
        self.assertEqual(r["ranges"], ["1-5", "3-3"])
        self.assertEqual(r["counts"], [10, 20])
        self.assertEqual(r["count_lengths"], "1-5")
        self.assertEqual(r["target_ci_pct"], 2.5)
        self.assertEqual(r["out"], "here")
        self.assertIsNone(r["probe"])
        self.assertEqual(r["files"], ["w.txt"])
        self.assertEqual(r["probe_repeats"], [64])
        self.assertEqual(r["models"], ["tage-8k"])
        self.assertEqual(r["seeds"], {"rounds": 7, "shuffled_order": 8, "probe": 9})
        self.assertEqual(r["command"], ["bitcount-experiment", "/b/bitcount", "--ranges",
                                        "1-5,3-3", "--counts", "10,20", "--target-ci", "2.5",
                                        "--seed", "7", "--out", "here", "--file", "w.txt",
                                        "--probe-repeats", "64", "--models", "tage-8k"])


if __name__ == "__main__":
    unittest.main()
