"""Statistics on fixed samples: intervals, summaries and outliers."""
import itertools
import math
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

    def test_ranks_hold_past_a_floats_range(self):
        # 2^n overflows a float from n = 1,024 on. The ranks' defining
        # property, worked in logarithms apart from the code: fewer than k
        # samples below the median has chance at most 2.5%, fewer than k + 1
        # more.
        def log_below(n, k):  # log P(B < k), B ~ Binomial(n, 1/2)
            terms = [math.lgamma(n + 1) - math.lgamma(i + 1) - math.lgamma(n - i + 1)
                     - n * math.log(2) for i in range(k)]
            top = max(terms)
            return top + math.log(sum(math.exp(t - top) for t in terms))
        for n in (1023, 1024, 1030, 5000):
            with self.subTest(n=n):
                lo, hi = stats.order_statistic_ranks(n)
                self.assertEqual(hi, n - lo + 1)
                self.assertLessEqual(log_below(n, lo), math.log(0.025))
                self.assertGreater(log_below(n, lo + 1), math.log(0.025))
        # The run's own path: an interval over 5,000 rounds, the ranks'
        # samples as its ends.
        iv = stats.median_interval([float(x) for x in range(5000, 0, -1)])
        lo, hi = stats.order_statistic_ranks(5000)
        self.assertEqual((iv.low, iv.high, iv.method, iv.n),
                         (float(lo), float(hi), "order statistic", 5000))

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


class HodgesLehmann(unittest.TestCase):
    def test_hand_worked_shifts_and_their_bounds(self):
        # 4 and 4: the 16 differences y - x sorted are -1.5 -.5 -.5 .5 .5 .5
        # 1.5 1.5 | 1.5 2.5 2.5 3.5 7 8 9 10; the median 1.5. Only U = 0 of
        # the C(8, 4) = 70 orderings lies below 2.5%, so the bounds are the
        # smallest and largest difference, with coverage 1 - 2/70.
        # 6 and 6: the differences fall in six blocks, -49..-44 up to 1..6;
        # the 18th and 19th are -24 and -19. P(U <= 5) = 19/924 (partitions
        # of 0 to 5: 1, 1, 2, 3, 5, 7), P(U <= 6) = 30/924 > 2.5%: the 6th
        # smallest (-44) and the 6th largest (1), coverage 1 - 38/924.
        cases = [([0, 1, 2, 3], [1.5, 2.5, 3.5, 10], 1.5, -1.5, 10, 1 - 2 / 70),
                 ([0, 10, 20, 30, 40, 50], [1, 2, 3, 4, 5, 6], -21.5, -44, 1, 1 - 38 / 924)]
        for xs, ys, est, low, high, coverage in cases:
            with self.subTest(n=len(xs)):
                s = stats.hodges_lehmann(tuple(map(math.exp, xs)), tuple(map(math.exp, ys)))
                self.assertAlmostEqual(math.log(s.estimate), est)
                self.assertAlmostEqual(math.log(s.low), low)
                self.assertAlmostEqual(math.log(s.high), high)
                self.assertEqual(s.method, "exact")
                self.assertAlmostEqual(s.confidence, coverage)
                # The other way round, the shift and its bounds invert.
                back = stats.hodges_lehmann(tuple(map(math.exp, ys)), tuple(map(math.exp, xs)))
                self.assertAlmostEqual(math.log(back.low), -high)

    def test_counts_of_u_are_every_ordering_counted(self):
        for m, n in itertools.product(range(1, 6), repeat=2):
            brute = [0] * (m * n + 1)
            for xs in itertools.combinations(range(m + n), m):
                # U: pairs with the y before the x.
                brute[sum(x - i for i, x in enumerate(xs))] += 1
            with self.subTest(m=m, n=n):
                self.assertEqual(stats.mann_whitney_counts(m, n), brute)

    def test_rank_bounds_are_the_published_critical_values_plus_one(self):
        # Two-sided 5% critical values of U from the usual table, and the
        # sizes below it, where no ordering is rare enough.
        for (m, n), critical in {(4, 4): 0, (5, 5): 2, (6, 6): 5, (7, 7): 8, (8, 8): 13,
                                 (10, 10): 23, (20, 20): 127, (3, 5): 0, (2, 8): 0,
                                 (6, 9): 10, (3, 3): None, (3, 4): None, (2, 7): None}.items():
            with self.subTest(m=m, n=n):
                bound = stats.rank_bound(m, n)
                self.assertEqual(None if bound is None else bound[0] - 1, critical)
                if bound is not None:
                    self.assertEqual(bound[2], "exact")
                    self.assertGreaterEqual(bound[1], 0.95)

    def test_the_normal_approximation_beyond_twenty_rounds(self):
        # 21 and 21: sd = sqrt(441 * 43 / 12) = 39.752; 220.5 + 0.5 - 1.96 *
        # 39.752 = 143.09, so rank 143 (142 without the continuity correction);
        # the exact count gives 143 too.
        self.assertEqual(stats.rank_bound(21, 21), (143, 0.95, "normal approximation"))
        for m, n in ((21, 30), (25, 40), (40, 40)):
            with self.subTest(m=m, n=n):
                counts, total = stats.mann_whitney_counts(m, n), math.comb(m + n, m)
                exact = max(k for k in range(1, m * n)
                            if sum(counts[:k]) <= 0.025 * total)
                self.assertLessEqual(abs(stats.rank_bound(m, n)[0] - exact), 1)

    def test_too_few_rounds_give_the_estimate_and_no_interval(self):
        s = stats.hodges_lehmann((1.0, 2.0, 4.0), (2.0, 4.0, 8.0))
        self.assertEqual((s.method, s.low, s.high, s.rounds),
                         ("too few rounds", None, None, (3, 3)))
        self.assertAlmostEqual(s.estimate, 2.0)
        self.assertEqual(stats.hodges_lehmann((), (2.0,)).method, "no rounds")


if __name__ == "__main__":
    unittest.main()
