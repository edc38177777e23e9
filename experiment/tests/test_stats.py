"""Statistics on fixed samples: intervals, summaries and outliers."""
import random
import statistics
import unittest

from bitcount_experiment import stats


class MedianInterval(unittest.TestCase):
    def test_order_statistic_ranks_match_the_binomial_table(self):
        # Ranks of the distribution-free 95% interval for the median, as
        # tabulated for the sign test.
        for n, ranks in ((5, None), (6, (1, 6)), (9, (2, 8)), (10, (2, 9)), (20, (6, 15)),
                         (30, (10, 21))):
            with self.subTest(n=n):
                self.assertEqual(stats.order_statistic_ranks(n), ranks)

    def test_interval_holds_the_median_and_narrows_as_samples_grow(self):
        rng = random.Random(3)
        population = [rng.lognormvariate(0, 0.3) for _ in range(400)]
        widths = []
        for n in (4, 9, 30, 100, 400):
            iv = stats.median_interval(population[:n])
            with self.subTest(n=n):
                self.assertLessEqual(iv.low, iv.median)
                self.assertLessEqual(iv.median, iv.high)
                self.assertEqual(iv.median, statistics.median(population[:n]))
                self.assertEqual(iv.method, "min-max" if n < 6 else "order statistic")
            widths.append(iv.high - iv.low)
        self.assertEqual(widths[1:], sorted(widths[1:], reverse=True))
        self.assertLess(widths[-1], widths[1] / 3)

    def test_interval_covers_the_true_median_about_95_percent_of_the_time(self):
        rng = random.Random(11)
        hits = 0
        trials = 400
        for _ in range(trials):
            # Exponential with rate 1: median ln 2.
            iv = stats.median_interval([rng.expovariate(1.0) for _ in range(15)])
            hits += iv.low <= 0.693147 <= iv.high
        self.assertGreaterEqual(hits / trials, 0.93)

    def test_below_six_samples_the_interval_is_the_range_with_its_coverage(self):
        cases = [([4.1, 4.3, 3.9, 4.0, 4.6], 3.9, 4.6, 0.9375), ([2.0, 1.0], 1.0, 2.0, 0.5)]
        for samples, low, high, coverage in cases:
            with self.subTest(n=len(samples)):
                iv = stats.median_interval(samples)
                self.assertEqual((iv.method, iv.low, iv.high), ("min-max", low, high))
                self.assertAlmostEqual(iv.confidence, coverage)
                self.assertEqual(iv.ci_name, f"{coverage:.0%} CI")
                # However narrow, it isn't the 95% a target asks for.
                self.assertFalse(stats.within_target(iv, 1000.0))
        one = stats.median_interval([3.0])
        self.assertEqual((one.median, one.n), (3.0, 1))
        self.assertFalse(stats.within_target(one, 50.0))
        self.assertIsNone(stats.median_interval([]))

    def test_half_width_is_the_wider_side_in_percent(self):
        iv = stats.median_interval([1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.2])
        self.assertEqual((iv.low, iv.median, iv.high), (1.0, 1.0, 1.2))
        self.assertAlmostEqual(iv.half_width_pct, 20.0)
        self.assertTrue(stats.within_target(iv, 20.1))
        self.assertFalse(stats.within_target(iv, 19.9))


class Summary(unittest.TestCase):
    def test_summary_figures(self):
        s = stats.summarise([2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0])
        self.assertEqual((s.median, s.mean, s.n), (4.5, 5.0, 8))
        self.assertAlmostEqual(s.sd, 2.138089935)
        self.assertAlmostEqual(s.cv_pct, 42.76179870)


class Outliers(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("a slow sample among steady ones", [26.1, 26.3, 26.2, 43.5, 26.0, 26.2], [3]),
            ("a fast one too", [26.1, 26.3, 12.0, 26.2, 26.0], [2]),
            ("ordinary spread", [26.1, 26.9, 25.8, 27.0, 26.4, 25.9], []),
            # Tight samples make the deviation tiny; a 1% step isn't worth a warning.
            ("tight samples, small step", [5.37, 5.37, 5.37, 5.43, 5.37], []),
            ("half equal, one wild", [10.0, 10.0, 10.0, 10.0, 30.0], [4]),
            ("too few to judge", [1.0, 9.0], []),
            # 18 off a median of 100 is 3.0 scaled deviations, 4.5 unscaled ones.
            ("spread wide, within the scaled deviation", [96, 100, 104, 96, 104, 100, 118], []),
        ]
        for name, samples, expected in cases:
            with self.subTest(name):
                self.assertEqual(stats.outliers(samples), expected)


if __name__ == "__main__":
    unittest.main()
