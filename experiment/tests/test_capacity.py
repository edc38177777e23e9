"""The predictor's capacity, learning and miss cost from the probe's
outputs: the refinement and its stopping rule, the curves' grouping and
plateau, the miss-cost arithmetic, the baseline of the estimated misses,
and the sentences, over recorded or hand-made probe reports."""
import unittest

from bitcount_experiment import capacity, memorisation, stats
from bitcount_experiment.memorisation import ProbePoint


def point(k: int, ratio: float, repeat: int = 64, sorted_ns: float = 10.0,
          spread: float = 0.02) -> ProbePoint:
    """Seven pairs whose ratios spread by `spread` either side of `ratio`."""
    steps = [-1, -0.5, 0, 0, 0, 0.5, 1]
    return ProbePoint(k=k, repeat=repeat, hardware="unavailable: none",
                      ns={"generated": [sorted_ns * ratio * (1 + spread * s) for s in steps],
                          "sorted": [sorted_ns] * 7},
                      pairs_order=[["generated", "sorted"]] * 7)


class Machine:
    """A stand-in predictor: walks of up to `knee` strings are learned
    (ratio 1), larger ones show the full effect; it counts the walks."""

    def __init__(self, knee: int, effect: float = 1.6, undecided: tuple = ()):
        self.knee, self.effect, self.undecided = knee, effect, undecided
        self.walked = []

    def walk(self, k: int) -> ProbePoint:
        self.walked.append(k)
        if k in self.undecided:
            return point(k, 1.15, spread=0.3)
        return point(k, 1.0 if k <= self.knee else self.effect)


class Search(unittest.TestCase):
    def test_refines_to_within_20_percent_of_the_knee(self):
        for knee in (1_500, 2_600, 9_000):
            with self.subTest(knee=knee):
                m = Machine(knee)
                cap = capacity.search(m.walk, [300, 1000, 3000, 10000, 30000],
                                      capacity.Capacity(64))
                self.assertTrue(cap.settled)
                self.assertLessEqual(cap.learned, knee)
                self.assertGreater(cap.not_learned, knee)
                self.assertLessEqual(cap.not_learned / cap.learned, capacity.TOLERANCE)
                # Each refinement walk is a geometric middle of the bounds.
                self.assertEqual(cap.steps, len(m.walked) - 5)
                self.assertLessEqual(cap.steps, capacity.MAX_STEPS)

    def test_stops_without_bounds_or_at_an_undecided_middle(self):
        cases = [
            ("all learned", Machine(10**9), 0),
            ("none learned", Machine(1), 0),
            # 1000 learned, 3000 not: the middle, 1732, stays undecided however
            # many pairs it gets; walked once and then twice more.
            ("undecided middle", Machine(1000, undecided=(1732,)), 1 + capacity.MORE_PAIRS),
        ]
        for name, m, steps in cases:
            with self.subTest(name):
                cap = capacity.search(m.walk, [300, 1000, 3000], capacity.Capacity(64))
                self.assertEqual(cap.steps, steps)
                self.assertFalse(cap.settled)
                # Walked again, a k gets its pairs added, not a second row.
                self.assertEqual(len({p.k for p in cap.points}), len(cap.points))

    def test_an_undecided_middle_settled_by_more_pairs(self):
        # Noisy at first, its second walk's pairs settle it as learned.
        m = Machine(2000)
        calls = {"n": 0}

        def walk(k):
            calls["n"] += 1
            if k == 1732 and calls["n"] == 4:
                m.walked.append(k)
                return point(k, 1.15, spread=0.6)
            return m.walk(k)
        cap = capacity.search(walk, [300, 1000, 3000], capacity.Capacity(64))
        p1732 = next(p for p in cap.points if p.k == 1732)
        pairs = len(p1732.ns["generated"])
        self.assertTrue(pairs >= 14 and pairs % 7 == 0, pairs)
        self.assertEqual(len(p1732.pairs_order), pairs)
        self.assertGreaterEqual(cap.learned, 1732)

    def test_no_refinement_when_asked_for_none(self):
        m = Machine(1500)
        cap = capacity.search(m.walk, [300, 1000, 3000], capacity.Capacity(64), refine=False)
        self.assertEqual((cap.learned, cap.not_learned, cap.steps), (1000, 3000, 0))

    def test_a_given_effect_draws_the_line_for_every_w(self):
        # At W 1024 the largest k walked is itself nearly learned: the line
        # comes from the effect the first W saw.
        cap = capacity.Capacity(1024, given_effect=1.6)
        for p in (point(300, 1.0, 1024), point(3000, 1.25, 1024)):
            cap.add(p)
        self.assertAlmostEqual(cap.line, 1.15)
        self.assertEqual(cap.verdicts, [stats.LEARNED, stats.NOT_LEARNED])
        own = capacity.Capacity(1024)
        for p in cap.points:
            own.add(p)
        self.assertEqual(own.verdicts[-1], stats.NOT_LEARNED)
        self.assertAlmostEqual(own.line, 1 + 0.25 / 4)

    def test_orders_alike_but_slow_is_not_learned(self):
        # At 1,732 strings both orders mispredict alike: the ratio is 1, the
        # walk three times as slow as the learned ones.
        cap = capacity.Capacity(64)
        for p in (point(300, 1.0, sorted_ns=7.0), point(1000, 1.0, sorted_ns=7.2),
                  point(1732, 1.0, sorted_ns=21.0), point(3000, 1.6, sorted_ns=40.0)):
            cap.add(p)
        self.assertEqual(cap.verdicts, [stats.LEARNED, stats.LEARNED, stats.UNDECIDED,
                                        stats.NOT_LEARNED])
        self.assertEqual((cap.learned, cap.not_learned), (1000, 3000))

    def test_sizes_past_the_strings_budget_are_left_out(self):
        sizes = [300, 1000, 3000, 10000, 100000]
        self.assertEqual(capacity.affordable(sizes, 64, 7), sizes)
        self.assertEqual(capacity.affordable(sizes, 1024, 7), [300, 1000, 3000, 10000])


class Curves(unittest.TestCase):
    def test_groups_are_geometric(self):
        walks = [float(n) for n in range(1, 11)]
        self.assertEqual(capacity.groups(walks),
                         [(1, 1, 1.0), (2, 3, 2.5), (4, 7, 5.5), (8, 10, 9.0)])
        self.assertEqual(capacity.groups([]), [])

    def test_plateau_and_walks_to_reach_it(self):
        # 40 ns, learned down to 10 from the group of walks 8-15.
        walks = [40.0, 30.0, 28.0, 20.0, 19.0, 18.0, 17.0] + [10.5] * 8 + [10.0] * 16
        c = capacity.Curve(300, "generated", walks, "flat")
        self.assertEqual((c.first_ns, c.plateau_ns, c.walks_to_plateau), (40.0, 10.0, 8))
        self.assertIn("the first walk 40.0 ns a string, the plateau 10.0 ns, within 10% of "
                      "it from walk 8", memorisation.curve_sentence(c))
        capped = capacity.Curve(300, "sorted", walks, "max_walks")
        self.assertIsNone(capped.plateau_ns)
        self.assertIsNone(capped.walks_to_plateau)
        self.assertIn(f"not flat within {len(walks)} walks (max walks)",
                      memorisation.curve_sentence(capped))

    def test_reads_the_probes_curves(self):
        data = {"mode": "curve", "k": 3000, "orders": {
            "generated": {"walk_ns_per_string": [50, 40, 30], "stopped": "flat"},
            "sorted": {"walk_ns_per_string": [20, 15, 15], "stopped": "max_strings"}}}
        gen, srt = memorisation.parse_curves(data)
        self.assertEqual((gen.order, gen.walk_ns, srt.stopped),
                         ("generated", [50.0, 40.0, 30.0], "max_strings"))
        data["orders"]["sorted"]["walk_ns_per_string"] = []
        with self.assertRaises(ValueError):
            memorisation.parse_curves(data)


def miss_cost_report(random_ns, zeros_ns, ones_ns, size=1_000_000, misses=None):
    samples = []
    for rep, (r, z, o) in enumerate(zip(random_ns, zeros_ns, ones_ns)):
        for buffer, ns in (("random", r), ("zeros", z), ("ones", o)):
            samples.append({"repetition": rep, "buffer": buffer, "ns": ns,
                            "ns_per_byte": ns / size,
                            "misses": misses if buffer == "random" else None})
    return {"mode": "miss-cost", "bytes": size, "repetitions": len(random_ns),
            "samples": samples}


class MissCost(unittest.TestCase):
    def test_the_difference_over_half_the_bytes(self):
        # Per repetition: (random - mean(zeros, ones)) / 500,000 misses.
        cost = capacity.miss_cost(miss_cost_report(
            [3.3e6, 3.4e6, 3.2e6, 3.3e6, 3.35e6, 3.25e6, 3.3e6],
            [0.45e6] * 7, [0.35e6] * 7))
        self.assertEqual([round(x, 6) for x in cost.per_repetition],
                         [5.8, 6.0, 5.6, 5.8, 5.9, 5.7, 5.8])
        iv = cost.interval
        self.assertAlmostEqual(iv.median, 5.8)
        self.assertEqual((iv.n, iv.confidence), (7, 0.95))
        self.assertAlmostEqual(cost.zeros_ns_per_byte, 0.45)
        self.assertEqual(cost.expected_misses, 500_000)
        self.assertIsNone(cost.measured_misses)
        text = memorisation.miss_cost_sentence(cost)
        self.assertIn("One mispredicted branch costs 5.80 ns here (95% CI 5.60-6.00, 7 "
                      "repetitions)", text)
        counted = capacity.miss_cost(miss_cost_report([3.3e6] * 3, [0.4e6] * 3, [0.4e6] * 3,
                                                      misses=499_000))
        self.assertIn("the hardware counted 499,000 misses against 500,000 expected",
                      memorisation.miss_cost_sentence(counted))

    def test_implied_misses_are_the_time_above_the_baseline_over_the_cost(self):
        cost = capacity.miss_cost(miss_cost_report([3.3e6] * 7, [0.4e6] * 7, [0.4e6] * 7))
        self.assertAlmostEqual(capacity.implied_misses(33.0, 4.0, cost), 5.0)


class Baseline(unittest.TestCase):
    def run_of(self, points, baseline=()):
        run = memorisation.ProbeRun(baseline=list(baseline), miss_cost=capacity.miss_cost(
            miss_cost_report([3.3e6] * 7, [0.4e6] * 7, [0.4e6] * 7)))
        cap = capacity.Capacity(64)
        for p in points:
            cap.add(p)
        run.capacities.append(cap)
        return run

    def test_one_baseline_for_a_run(self):
        walks = [point(300, 1.0, sorted_ns=8.0), point(3000, 1.6, sorted_ns=20.0)]
        twin = [point(3000, 1.0, sorted_ns=6.0)]
        figs = memorisation.point_figures(self.run_of(walks, twin))
        # With the twin, rows it didn't walk have no estimate rather than
        # another baseline's.
        self.assertEqual([f.baseline for f in figs],
                         [None, memorisation.BRANCH_FREE + " at W 64"])
        self.assertIsNone(figs[0].implied["sorted"])
        self.assertAlmostEqual(figs[1].implied["sorted"], (20.0 - 6.0) / 5.8)
        self.assertAlmostEqual(figs[1].implied["generated"], (32.0 - 6.0) / 5.8)
        # Without it, the smallest learned walk, for every row.
        alone = memorisation.point_figures(self.run_of(walks))
        self.assertEqual([f.baseline for f in alone], [memorisation.PLATEAU] * 2)
        self.assertAlmostEqual(alone[1].implied["sorted"], (20.0 - 8.0) / 5.8)
        bare = memorisation.point_figures(self.run_of([point(3000, 1.6)]))
        self.assertEqual((bare[0].baseline, bare[0].implied["sorted"]), (None, None))

    def test_a_branch_free_build_estimates_no_misses(self):
        walks = [point(300, 1.0), point(3000, 1.3)]
        for p in walks:
            p.form = "branch-free"
        figs = memorisation.point_figures(self.run_of(walks, [point(3000, 1.0)]))
        self.assertEqual([f.implied["generated"] for f in figs], [None, None])


class Sentences(unittest.TestCase):
    def test_the_capacity_sentence_names_w_and_claims_only_its_rows(self):
        cap = capacity.search(Machine(2600).walk, [300, 1000, 3000, 10000],
                              capacity.Capacity(1024))
        text = memorisation.capacity_sentence(cap, (1, 5), 28.0)
        self.assertTrue(text.startswith(
            f"After 1,024 repetitions, this processor learns a walk of up to about "
            f"{cap.learned:,} strings of 1-5 bytes (about {cap.learned * 28:,} conditional "
            "branches of the counting function"), text)
        self.assertIn(f"from {cap.not_learned:,} strings the order effect returns", text)
        # Each bound is a walk of the table with that verdict.
        verdict = dict(zip((p.k for p in cap.points), cap.verdicts))
        self.assertEqual((verdict[cap.learned], verdict[cap.not_learned]),
                         (stats.LEARNED, stats.NOT_LEARNED))
        self.assertNotIn("not settled", text)

    def test_unsettled_and_one_sided_capacities(self):
        cap = capacity.search(Machine(1500).walk, [300, 1000, 3000], capacity.Capacity(64),
                              refine=False)
        self.assertIn("C(64) lies between 1,000 and 3,000, not settled within 20%",
                      memorisation.capacity_sentence(cap, (1, 5), None))
        none = capacity.search(Machine(1).walk, [300, 1000], capacity.Capacity(64))
        self.assertIn("learned none of the walks tried",
                      memorisation.capacity_sentence(none, (1, 5), None))

    def test_sizes_left_out_for_time_are_named(self):
        # The effect comes from the first W, whose larger walks weren't learned.
        cap = capacity.search(Machine(10**9).walk, [300, 1000],
                              capacity.Capacity(1024, given_effect=1.6))
        cap.skipped = [30000, 100000]
        self.assertIn("no larger walk tried was not learned (30,000 and 100,000 strings were "
                      "left out at this W, for time)",
                      memorisation.capacity_sentence(cap, (1, 5), None))

    def test_the_period_control_says_which_it_was(self):
        cap = capacity.Capacity(1024, given_effect=1.6)
        cap.add(point(1000, 1.0, 1024))
        for ratio, says in ((1.0, "memory size is not what limits learning here"),
                            (1.5, "not learned: with more strings in memory less was learned")):
            with self.subTest(ratio=ratio):
                period = point(1000, ratio, 1024)
                period.copies = 3
                run = memorisation.ProbeRun(capacities=[cap], period=period,
                                            period_of=cap.points[0])
                text = memorisation.period_sentence(run, cap)
                self.assertIn("3 copies of the learned 1,000 strings in a row (3,000 strings "
                              "whose pattern repeats every 1,000) at W 1,024", text)
                self.assertIn(says, text)


if __name__ == "__main__":
    unittest.main()
