"""The predictor's capacity from the probe's walks: the grid of sizes, the
host's phases, each pair against its own branch-free walk, C(W) where the
learned share crosses one half, per phase and pooled, and across W; the
curves' grouping and plateau and the miss-cost arithmetic; over recorded
grids of a stand-in host."""
import copy
import dataclasses
import math
import statistics
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import capacity, memorisation, stats
from tests.support import knee, probe_grid

GRID = capacity.grid([250, 8000])


def judged(points, repeat: int = 64, given_effect=None) -> capacity.Capacity:
    """One W's capacity over the points, its phases found from them."""
    return capacity.judge(repeat, points,
                          capacity.find_phases([ns for p in points for ns in p.ns["branch-free"]]),
                          given_effect)


def run_of(*walks: memorisation.Walks) -> memorisation.ProbeRun:
    run = memorisation.ProbeRun(walks=list(walks))
    run.judge()
    return run


class Grid(unittest.TestCase):
    def test_four_sizes_a_doubling_between_the_ends_asked_for(self):
        self.assertEqual(capacity.grid([1000, 2000]), [1000, 1189, 1414, 1682, 2000])
        self.assertEqual(GRID[:3], [250, 297, 354])
        self.assertEqual((GRID[0], GRID[-1], len(GRID)), (250, 8000, 21))
        # Ends off the grid are walked too.
        self.assertEqual(capacity.grid([300, 1000]), [300, 354, 420, 500, 595, 707, 841, 1000])
        # The last point on the grid below an end off it, too.
        self.assertEqual(capacity.grid([1000, 2100]), [1000, 1189, 1414, 1682, 2000, 2100])
        self.assertEqual(capacity.grid([]), [])

    def test_a_large_w_walks_fewer_rounds_and_then_fewer_sizes(self):
        ks, rounds = capacity.rounds(GRID, 64, 20)
        self.assertEqual((ks, rounds), (GRID, 20))
        ks, rounds = capacity.rounds(GRID, 1024, 20)
        self.assertEqual(rounds, capacity.MIN_PAIRS)
        self.assertEqual(ks, GRID[:len(ks)])
        self.assertLess(len(ks), len(GRID))
        self.assertLessEqual(capacity.walked_per_round(ks, 1024) * rounds, capacity.STRINGS_PER_W)
        self.assertEqual(capacity.rounds([10**9], 64, 20), ([], 0))

    def test_one_count_of_a_rounds_walks_for_the_budget_the_limit_and_the_plan(self):
        # 1,000 strings at W 64: three lists walked 65 times, the never-seen
        # strings walked and counted, and before the generated and sorted
        # lists 3 walks of 20,000 clean strings; two copies double the lists.
        self.assertEqual(capacity.walked_per_round([1000], 64), 195_000 + 2_000 + 120_000)
        self.assertEqual(capacity.walked_per_round([1000, 300], 0, copies=2),
                         6_000 + 2_000 + 120_000 + 1_800 + 600 + 120_000)
        got = {}

        def json_of(probe, args, what, work_bytes):
            got["limit"] = work_bytes
            raise memorisation.ProbeFailed("stopped here")
        with mock.patch.object(capacity, "walked_per_round", lambda ks, w, copies=1: 10**12), \
                mock.patch.object(memorisation, "_json", json_of):
            self.assertEqual(capacity.rounds(GRID, 64, 20), ([], 0))
            self.assertGreater(memorisation.call_seconds([1000], 64, 1), 10**4)
            with self.assertRaises(memorisation.ProbeFailed):
                memorisation.run_walks(Path("probe"), [1000], 1, 5, 4, 1, 64)
        # A warm-up and 4 pairs, each string up to 6 bytes with its NUL.
        self.assertEqual(got["limit"], 10**12 * 5 * 6)


class Phases(unittest.TestCase):
    def test_two_clusters_of_branch_free_times_are_two_phases(self):
        fast = [6.1, 6.3, 6.2, 6.7, 6.4] * 4
        slow = [8.5, 9.7, 11.0, 10.1, 9.0] * 8
        ph = capacity.find_phases(fast + slow)
        self.assertTrue(6.7 < ph.threshold < 8.5)
        self.assertEqual((ph.of(6.7), ph.of(8.5)), (capacity.FAST, capacity.SLOW))
        self.assertEqual(ph.medians, {capacity.FAST: 6.3, capacity.SLOW: 9.7})

    def test_three_pairs_apart_are_the_fewest_for_a_phase(self):
        ph = capacity.find_phases([6.0] * 8 + [9.0] * 3)
        self.assertEqual(ph.medians, {capacity.FAST: 6.0, capacity.SLOW: 9.0})

    def test_the_phases_are_found_over_every_ws_pairs(self):
        # W 64's pairs all ran fast and W 1,024's all slow: only over both
        # are there two phases, and each W's pairs are of their own.
        fast = memorisation.Walks(64, probe_grid(GRID, knee(2000), fast_share=1.0, seed=1))
        slow = memorisation.Walks(1024, probe_grid(GRID, knee(2000), repeat=1024,
                                                   fast_share=0.0, seed=2))
        phases, (w64, w1024) = memorisation.judged([fast, slow])
        self.assertTrue(6.2 * 1.03 < phases.threshold < 9.5 * 0.97)
        self.assertEqual((set(w64.mix), w64.mix[capacity.SLOW], w1024.mix[capacity.FAST]),
                         ({capacity.FAST, capacity.SLOW}, 0, 0))

    def test_one_phase_where_the_times_dont_split(self):
        cases = [("steady", [6.1, 6.3, 6.2, 6.7, 6.4] * 10),
                 # One disturbed pair is no phase of its own.
                 ("one disturbed", [9.3, 9.1, 9.5, 9.2] * 10 + [16.1]),
                 ("too close", [6.0] * 20 + [6.9] * 20),
                 # Two pairs apart are too few for a phase, whatever their share.
                 ("two apart", [6.0] * 8 + [9.0] * 2)]
        for name, values in cases:
            with self.subTest(name):
                ph = capacity.find_phases(values)
                self.assertIsNone(ph.threshold)
                self.assertIsNone(ph.of(values[0]))


class Verdicts(unittest.TestCase):
    def test_a_walk_is_decided_only_where_losing_one_pair_leaves_it(self):
        cases = [(20, 20, stats.LEARNED), (20, 11, stats.LEARNED), (20, 10, stats.UNDECIDED),
                 (20, 9, stats.NOT_LEARNED), (21, 11, stats.UNDECIDED), (21, 12, stats.LEARNED),
                 (21, 10, stats.UNDECIDED), (21, 9, stats.NOT_LEARNED),
                 (1, 1, stats.UNDECIDED), (0, 0, stats.UNDECIDED)]
        for n, yes, verdict in cases:
            with self.subTest(n=n, yes=yes):
                learned = [True] * yes + [False] * (n - yes)
                self.assertEqual(capacity.point_verdict(learned), verdict)
                if verdict != stats.UNDECIDED:
                    # Without any one pair, most pairs still say the same.
                    for drop in {0, n - 1}:
                        rest = learned[:drop] + learned[drop + 1:]
                        self.assertEqual(2 * sum(rest) > len(rest), verdict == stats.LEARNED)
                        self.assertNotEqual(2 * sum(rest), len(rest))

    def test_a_pair_at_the_line_is_not_learned(self):
        # The smallest walk costs what the branch-free loop does (share 0),
        # so the line is 1/2: a pair of 1,000 strings at 15 ns, between its
        # branch-free walk's 10 and the never-seen strings' 20, lies on it;
        # 14 lies below.
        def p(k, generated):
            n = len(generated)
            return memorisation.ProbePoint(k, 64, "available", {
                "generated": generated, "sorted": [5.0] * n, "branch-free": [10.0] * n,
                "never-seen": [20.0] * n}, [])
        cap = capacity.judge(64, [p(500, [10.0] * 3), p(1000, [15.0, 14.0, 15.0])],
                             given_effect=2.0)
        self.assertEqual((cap.reference_share, cap.line), (0.0, 0.5))
        self.assertEqual(cap.pair_learned, ((True, True, True), (False, True, False)))

    def test_a_later_w_is_judged_by_the_first_ws_order_effect(self):
        # At W 1,024 the largest walk shows no order effect of its own
        # (sorted as slow as generated): the first W's still draws the line.
        first = memorisation.Walks(64, probe_grid(GRID, knee(2000), seed=1))
        later = probe_grid(GRID, knee(2000), repeat=1024, seed=2)
        later[-1].ns["sorted"] = list(later[-1].ns["generated"])
        _, (w64, w1024) = memorisation.judged([first, memorisation.Walks(1024, later)])
        self.assertGreater(w64.effect, capacity.LEAST_EFFECT)
        self.assertEqual(w1024.effect, w64.effect)
        self.assertIsNotNone(w1024.line)
        self.assertIsNotNone(w1024.crossing)

    def test_the_least_order_effect_and_a_smallest_walk_half_unlearned(self):
        # An effect of 1.05 is judged, one below it isn't; a smallest walk
        # half way from the branch-free walk to the never-seen strings is
        # already unlearned.
        def p(k, generated):
            return memorisation.ProbePoint(k, 64, "available", {
                "generated": generated, "sorted": [5.0] * 3, "branch-free": [10.0] * 3,
                "never-seen": [20.0] * 3}, [])
        small, large = p(500, [10.0] * 3), p(1000, [15.0, 14.0, 15.0])
        cases = [(1.05, [10.0] * 3, (0.5, False)), (1.049, [10.0] * 3, (None, False)),
                 (2.0, [15.0] * 3, (0.0, True)), (2.0, [14.9] * 3, (0.745, False))]
        for effect, smallest, (line, none) in cases:
            with self.subTest(effect=effect, smallest=smallest):
                small.ns["generated"] = smallest
                cap = capacity.judge(64, [small, large], given_effect=effect)
                self.assertEqual(cap.learns_none, none)
                if line is None:
                    self.assertIsNone(cap.line)
                else:
                    self.assertAlmostEqual(cap.line, line)

    def test_each_pair_against_its_own_branch_free_walk(self):
        # The same generated time is learned beside a slow reference and not
        # beside a fast one: no walk is held against one timed elsewhere.
        points = probe_grid(GRID, knee(2000))
        p = points[0]
        p.ns["generated"][0], p.ns["branch-free"][0], p.ns["never-seen"][0] = 14.0, 9.5, 53.2
        p.ns["generated"][1], p.ns["branch-free"][1], p.ns["never-seen"][1] = 14.0, 3.0, 16.8
        # And the same excess beside never-seen strings of little or much.
        p.ns["generated"][2], p.ns["branch-free"][2], p.ns["never-seen"][2] = 20.0, 9.5, 20.0
        p.ns["generated"][3], p.ns["branch-free"][3], p.ns["never-seen"][3] = 20.0, 9.5, 60.0
        cap = judged(points)
        # The smallest walk's excess, (1.6 - 1) / (5.6 - 1) of the never-seen
        # strings', and the midpoint between it and theirs.
        self.assertAlmostEqual(cap.reference_share, 0.6 / 4.6, delta=0.03)
        self.assertAlmostEqual(cap.line, (cap.reference_share + 1) / 2)
        self.assertEqual(cap.pair_verdicts(p)[:4], [True, False, False, True])
        # Judging writes nothing into the walks it was handed.
        self.assertEqual(p.ns["generated"][:4], [14.0, 14.0, 20.0, 20.0])
        self.assertFalse(hasattr(p, "phase"))

    def test_judging_leaves_the_record_as_it_was(self):
        # Two phases, a later W given the first's effect: every field of
        # every walk handed in is as it was, and judging again gives the same.
        points = probe_grid(GRID, knee(2000), pairs=12, fast_share=0.4, seed=9)
        before = copy.deepcopy([vars(p) for p in points])
        phases = capacity.find_phases([ns for p in points for ns in p.ns["branch-free"]])
        first = capacity.judge(1024, points, phases, given_effect=1.3, skipped=[8000])
        self.assertEqual([vars(p) for p in points], before)
        self.assertEqual(capacity.judge(1024, points, phases, given_effect=1.3,
                                        skipped=[8000]), first)
        with self.assertRaises(dataclasses.FrozenInstanceError):
            first.crossing = None

    def test_no_order_effect_no_verdict(self):
        # A branch-free build: both orders time alike at every size.
        points = probe_grid(GRID, knee(2000), effect=1.0)
        for p in points:
            p.ns["generated"] = list(p.ns["branch-free"])
            p.ns["sorted"] = list(p.ns["branch-free"])
        cap = judged(points)
        self.assertIsNone(cap.line)
        self.assertIsNone(cap.crossing)
        self.assertEqual(set(cap.verdicts), {stats.UNDECIDED})
        self.assertIn("no order effect to measure learning against",
                      memorisation.verdict_sentence(cap))
        self.assertIn("no walk shows an order effect", memorisation.capacity_sentence(
            cap, (1, 5), None))


RECORDED = Path(__file__).parent / "fixtures" / "probe-walk-clean-start.json"


def recorded_points():
    """A probe's walk at W 64, 48 pairs of seven sizes about C(64), each walk
    of the lists after the stated start, as this probe ran it."""
    import json
    return memorisation.parse(json.loads(RECORDED.read_text()))


def pairs_of(points, keep) -> list[memorisation.ProbePoint]:
    """The points with only the pairs whose orders, as timed, keep keeps."""
    out = []
    for p in points:
        chosen = [i for i, orders in enumerate(p.pairs_order) if keep(orders)]
        out.append(memorisation.ProbePoint(
            p.k, p.repeat, p.hardware, {o: [v[i] for i in chosen] for o, v in p.ns.items()},
            [p.pairs_order[i] for i in chosen]))
    return out


def before_generated(orders: list[str]) -> str | None:
    i = orders.index("generated")
    return orders[i - 1] if i else None


class Start(unittest.TestCase):
    def test_pairs_split_by_what_was_timed_before_give_one_c_of_w(self):
        # From the stated start, the walk timed just before the generated
        # one (the sorted walk of the same strings, the branch-free one,
        # never-seen strings, or none) leaves C(W) within the others'
        # intervals, and the midpoint of each split within that of all.
        points = recorded_points()
        whole = judged(points)
        self.assertTrue(whole.settled)
        splits = {}
        for before in ("sorted", "branch-free", "never-seen", None):
            part = judged(pairs_of(points, lambda o, b=before: before_generated(o) == b),
                          given_effect=whole.effect)
            self.assertGreaterEqual(part.crossing.pairs, 7 * 8, before)
            splits[before] = part.crossing
        for before, c in splits.items():
            with self.subTest(before=before):
                self.assertTrue(c.low <= whole.crossing.value <= c.high, (c, whole.crossing))
                for other in splits.values():
                    self.assertTrue(c.overlaps(other))


class Rule(unittest.TestCase):
    def test_the_midpoint_rule_not_the_ratio_rule(self):
        # Pairs part learned from 1,682 to 4,000 strings: their generated walk 2.8
        # times the branch-free walk, beyond 1.5 times the smallest walk's
        # 1.6 (the ratio rule calls them not learned) but nearer the
        # branch-free walk than the never-seen strings' 5.6 (learned).
        points = probe_grid(GRID, knee(1500), pairs=21)
        for p in points:
            if 1682 <= p.k <= 4000:
                p.ns["generated"] = [r * 2.8 if g > 4 * r else g
                                     for g, r in zip(p.ns["generated"], p.ns["branch-free"])]
        cap = judged(points)
        ks = [p.k for p in cap.points]
        ratio_line = 1.5 * statistics.median(
            g / r for g, r in zip(points[0].ns["generated"], points[0].ns["branch-free"]))
        by_ratio = [[g / r <= ratio_line for g, r in zip(p.ns["generated"], p.ns["branch-free"])]
                    for p in cap.points]
        old = capacity.crossing(ks, by_ratio)
        self.assertTrue(old.value < 1682, old)
        self.assertTrue(cap.crossing.value > 4000, cap.crossing)
        self.assertFalse(old.overlaps(cap.crossing))
        self.assertIn("midpoint", memorisation.capacity_sentence(cap, (1, 5), None))


class Crossing(unittest.TestCase):
    def test_where_half_the_pairs_are_learned_with_its_interval(self):
        for at in (700, 2000, 4500):
            with self.subTest(at=at):
                # An odd count of pairs: no size's share is one half exactly.
                cap = judged(probe_grid(GRID, knee(at), pairs=31))
                c = cap.crossing
                self.assertAlmostEqual(math.log(c.value / at), 0, delta=math.log(1.1))
                self.assertTrue(c.low <= c.value <= c.high)
                self.assertLess(c.high / c.low, 1.6)
                # However sharp the knee, the pairs can't place C(W) closer
                # than the two sizes it falls between.
                self.assertTrue(c.low <= cap.learned and c.high >= cap.not_learned)
                # The bracket: learned in most pairs at the one, in few at the other.
                self.assertLessEqual(cap.learned, c.value)
                self.assertGreaterEqual(cap.not_learned, c.value)
                self.assertEqual(GRID.index(cap.not_learned) - GRID.index(cap.learned), 1)

    def test_half_learned_at_the_smallest_size_crosses_there(self):
        # 1 of 2 pairs learned at 1,000 strings, none at 2,000: C(W) is the
        # smallest size itself, not below the grid.
        value, before, after = capacity.crossing_between([1000, 2000],
                                                         [[True, False], [False] * 2])
        self.assertAlmostEqual(value, 1000.0)
        self.assertEqual((before, after), (1000, 2000))

    def test_settled_only_with_a_value_and_both_ends(self):
        cases = [((2000.0, 1800.0, 2200.0), True), ((2000.0, None, 2200.0), False),
                 ((2000.0, 1800.0, None), False), ((None, None, 1000.0), False)]
        for (value, low, high), settled in cases:
            with self.subTest(value=value, low=low, high=high):
                cap = capacity.Capacity(64, crossing=capacity.Crossing(value, low, high, 90))
                self.assertEqual(cap.settled, settled)
        self.assertFalse(capacity.Capacity(64).settled)

    def test_beyond_the_grid_it_is_a_bound(self):
        cases = [(10**6, False, "learns walks of at least 8,000 strings of 1-5 bytes"),
                 (100, True, "learned none of the walks tried: fewer than half the pairs "
                  "were learned from 250 strings")]
        for at, below, said in cases:
            with self.subTest(at=at):
                # A given effect: the walks alone show none where all are learned.
                cap = judged(probe_grid(GRID, knee(at)), given_effect=1.3)
                self.assertIsNone(cap.crossing.value)
                self.assertEqual(cap.crossing.below, below)
                self.assertEqual(cap.learns_none, below)
                self.assertIn(said, memorisation.capacity_sentence(cap, (1, 5), None))

    def test_one_disturbed_pair_keeps_c_of_w(self):
        # One sample of 16.1 ns among ones of about 9.3 in a walk well below
        # C(W), and one pair gone from the walk nearest it: the crossing
        # stays within its interval, the bracket and verdicts alike.
        points = probe_grid(GRID, knee(2000), pairs=20)
        before = judged(points)
        disturbed = probe_grid(GRID, knee(2000), pairs=20)
        disturbed[3].ns["generated"][5] = 16.1 * 5
        near = disturbed[GRID.index(2000)]
        for order in near.ns:
            del near.ns[order][7]
        after = judged(disturbed)
        self.assertAlmostEqual(after.crossing.value, before.crossing.value,
                               delta=0.05 * before.crossing.value)
        self.assertEqual((after.learned, after.not_learned), (before.learned, before.not_learned))
        self.assertEqual(after.verdicts, before.verdicts)

    def test_one_size_out_of_line_moves_c_of_w_by_its_weight_alone(self):
        # 595 strings learned in 8 of 20 pairs, far below where learning
        # stops: fitted as never rising, it leaves the crossing where it was.
        before = judged(probe_grid(GRID, knee(2000)))
        points = probe_grid(GRID, knee(2000))
        odd = points[GRID.index(595)]
        for i in range(12):
            odd.ns["generated"][i] = odd.ns["branch-free"][i] * 5.0
        after = judged(points)
        self.assertEqual(after.verdicts[GRID.index(595)], stats.NOT_LEARNED)
        self.assertAlmostEqual(after.crossing.value, before.crossing.value,
                               delta=0.05 * before.crossing.value)

    def test_each_phase_has_its_own_c_of_w_whatever_the_mix(self):
        # The fast phase learns up to about 1,300 strings, the slow one 2,100.
        def share(k, phase):
            return knee(1300 if phase == "fast" else 2100)(k)
        caps = {mix: judged(probe_grid(GRID, share, pairs=40, fast_share=mix, seed=7))
                for mix in (0.2, 0.6)}
        for mix, cap in caps.items():
            with self.subTest(mix=mix):
                self.assertEqual(set(cap.by_phase), {capacity.FAST, capacity.SLOW})
                fast, slow = cap.by_phase[capacity.FAST], cap.by_phase[capacity.SLOW]
                self.assertAlmostEqual(fast.value, 1300, delta=0.1 * 1300)
                self.assertAlmostEqual(slow.value, 2100, delta=0.1 * 2100)
                self.assertFalse(fast.overlaps(slow))
                # Every pair's phase is kept, and the mix is theirs.
                total = sum(len(cap.phases_of(p)) for p in cap.points)
                self.assertEqual(sum(cap.mix.values()), total)
                self.assertAlmostEqual(cap.mix[capacity.FAST] / total, mix, delta=0.05)
        # Per phase C(W) holds; the C(W) of both is of the pairs as the host
        # ran them, so it moves toward the phase the host ran in more.
        a, b = caps[0.2], caps[0.6]
        for name in (capacity.FAST, capacity.SLOW):
            self.assertLess(abs(math.log(a.by_phase[name].value / b.by_phase[name].value)),
                            math.log(1.1))
        self.assertLess(b.crossing.value, a.crossing.value)
        for cap in (a, b):
            self.assertTrue(cap.by_phase[capacity.FAST].value < cap.crossing.value
                            < cap.by_phase[capacity.SLOW].value)
        # Resampling each phase's pairs, not the first phase's alone: the
        # slow phase's interval is as wide as its own pairs make it.
        for cap in (a, b):
            slow = cap.by_phase[capacity.SLOW]
            self.assertTrue(slow.low < slow.value < slow.high)
            self.assertNotEqual((slow.low, slow.high),
                                (cap.by_phase[capacity.FAST].low,
                                 cap.by_phase[capacity.FAST].high))

    def test_a_phase_with_too_few_pairs_has_none_of_its_own(self):
        cap = judged(probe_grid(GRID, knee(2000), pairs=20, fast_share=0.1, seed=3))
        self.assertEqual(set(cap.mix), {capacity.FAST, capacity.SLOW})
        self.assertEqual(set(cap.by_phase), {capacity.SLOW})

    def test_a_phase_too_rare_for_its_own_counts_as_often_as_it_ran(self):
        # 30 fast pairs a size, and one slow pair, which learns up to 2,100:
        # it counts as one pair of 31.
        def share(k, phase):
            return knee(1300 if phase == "fast" else 2100)(k)
        points = probe_grid(GRID, share, pairs=30, fast_share=1.0, seed=2)
        for p, slow in zip(points, probe_grid(GRID, share, pairs=1, fast_share=0.0, seed=3)):
            p.merge(slow)
        cap = judged(points)
        self.assertEqual(set(cap.by_phase), {capacity.FAST})
        fast = cap.by_phase[capacity.FAST].value
        self.assertLess(abs(math.log(cap.crossing.value / fast)), math.log(1.05))
        learned = cap.pair_verdicts(cap.points[0])
        self.assertEqual(cap.share(cap.points[0]), sum(learned) / len(learned))


class Refining(unittest.TestCase):
    """More rounds near C(W) at the first W, over a stand-in host whose two
    phases learn up to different sizes (fast 1,450, slow 2,050)."""

    @staticmethod
    def share(k: int, phase: str) -> float:
        return knee(1450 if phase == capacity.FAST else 2050)(k)

    def refined(self, fast_share: float, seed: int):
        """One W's 30 rounds of the grid, then its rounds near C(W): the
        run, and the sizes and pairs each call walked."""
        walks = memorisation.Walks(64, probe_grid(
            GRID, self.share, pairs=30, fast_share=fast_share, seed=seed))
        run = run_of(walks)
        calls = []

        def walk(probe, ks, lo, hi, count, seed, repeat):
            calls.append((tuple(ks), count))
            return probe_grid(ks, self.share, repeat, count, fast_share, seed)
        with mock.patch.object(memorisation, "run_walks", walk):
            memorisation._refine(run, walks, Path("probe"), (1, 5), seed, lambda *a: None)
        run.judge()
        return run.capacities[0], calls

    def test_the_sizes_near_each_phases_crossing_and_the_smallest(self):
        cap, calls = self.refined(0.5, 1)
        ks = calls[0][0]
        # The smallest, then for each phase the sizes of its crossing's
        # interval (fast 1,414-1,682, slow 2,000-2,378 here) and one more
        # either side; nothing far from them.
        fast, slow = cap.by_phase[capacity.FAST], cap.by_phase[capacity.SLOW]
        self.assertTrue(1189 < fast.low < 1414 and fast.high == 1682, fast)
        self.assertTrue(1682 < slow.low <= 2000 and slow.high == 2378, slow)
        self.assertEqual(ks, (GRID[0], 1189, 1414, 1682, 2000, 2378, 2828))
        self.assertTrue(all(c[0] == ks for c in calls))
        # It stops once each phase has its pairs either side of its crossing.
        self.assertTrue(memorisation.refined_enough(cap))
        self.assertLess(sum(c[1] for c in calls), memorisation.REFINE_ROUNDS)

    def test_a_rarer_phase_gets_more_rounds_up_to_the_most(self):
        rounds = {share: sum(c[1] for c in self.refined(share, 2)[1]) for share in (0.5, 0.85)}
        self.assertLess(rounds[0.5], rounds[0.85])
        self.assertLessEqual(rounds[0.85], memorisation.REFINE_ROUNDS)

    def test_each_phases_crossing_repeats_within_ten_percent_across_mixes(self):
        # The same host, asked with slow pairs 10% to 70% of the run: without
        # the rounds near C(W), the rare phase has too few pairs near its
        # crossing to place it, or places it 10% apart.
        found = {phase: [] for phase in (capacity.FAST, capacity.SLOW)}
        for seed, fast_share in [(3, 0.9), (4, 0.85), (6, 0.7), (8, 0.3)]:
            cap, _ = self.refined(fast_share, seed)
            for phase in found:
                self.assertIn(phase, cap.by_phase, (seed, fast_share))
                found[phase].append(cap.by_phase[phase].value)
        for phase, values in found.items():
            self.assertLess(max(values) / min(values), 1.10, (phase, values))

    def test_a_crossing_is_placed_with_the_pairs_asked_for_at_both_sizes(self):
        ks = [1000, 1189, 1414]
        cases = [  # (pairs at 1,189 and at 1,414, placed with 4 each)
            ((4, 4), True), ((3, 4), False), ((4, 3), False), ((9, 9), True)]
        for (before, after), placed in cases:
            with self.subTest(before=before, after=after):
                learned = [[True] * 9, [True] * before, [False] * after]
                self.assertEqual(capacity.placed(ks, learned, 4), placed)

    def test_only_the_full_run_walks_rounds_near_c_of_w(self):
        def walks(probe, ks, lo, hi, count, seed, repeat, copies=1):
            points = probe_grid(ks, self.share, repeat, count, 0.5, seed)
            for p in points:
                p.copies = copies
            return points
        cost = capacity.MissCost(1000, [5.0] * 7, 0.3, 0.3, 2.8, None)
        for extras in (False, True):
            with self.subTest(extras=extras), \
                    mock.patch.object(memorisation, "run_walks", walks), \
                    mock.patch.object(memorisation, "run_miss_cost", lambda probe: cost), \
                    mock.patch.object(memorisation, "run_curve", lambda *a: []):
                steps = []
                run = memorisation.ProbeRun()
                memorisation.probe_build(run, Path("probe"), (1, 5), (250, 8000), (64,),
                                         capacity.MIN_PAIRS, 1, extras,
                                         lambda step, cost: steps.append(step))
                near = [s for s in steps if "near C(64)" in s]
                self.assertEqual(bool(near), extras, steps)

    def test_every_call_of_the_probe_walks_with_a_seed_of_its_own(self):
        seeds = []

        def walks(probe, ks, lo, hi, count, seed, repeat, copies=1):
            seeds.append(seed)
            points = probe_grid(ks, self.share, repeat, count, 0.5, seed)
            for p in points:
                p.copies = copies
            return points
        cost = capacity.MissCost(1000, [5.0] * 7, 0.3, 0.3, 2.8, None)
        with mock.patch.object(memorisation, "run_walks", walks), \
                mock.patch.object(memorisation, "run_miss_cost", lambda probe: cost), \
                mock.patch.object(memorisation, "run_curve", lambda *a: []):
            memorisation.probe_build(memorisation.ProbeRun(), Path("probe"), (1, 5),
                                     (250, 8000), (64, 1024), capacity.MIN_PAIRS, 1, True,
                                     lambda step, cost: None)
        # The first W's rounds, its rounds near C(W), the later W's and the
        # period control: none walks the strings another call drew.
        self.assertGreater(len(seeds), 6)
        self.assertEqual(len(set(seeds)), len(seeds), seeds)

    def test_the_last_call_near_c_of_w_walks_the_rounds_left(self):
        # Most rounds 20 at 16 a call: 16, then 4, then none, on a host
        # whose pairs never settle (every pair of 1,000 strings a toss).
        counts = []

        def walk(probe, ks, lo, hi, count, seed, repeat):
            counts.append(count)
            return probe_grid(ks, knee(1000, width=5.0), repeat, count, seed=seed)
        walks = memorisation.Walks(64, probe_grid(GRID, knee(1000, width=5.0), pairs=10))
        run = run_of(walks)
        with mock.patch.object(memorisation, "run_walks", walk), \
                mock.patch.object(memorisation, "REFINE_ROUNDS", 20), \
                mock.patch.object(memorisation, "refined_enough", lambda cap: False):
            memorisation._refine(run, walks, Path("probe"), (1, 5), 1, lambda *a: None)
        self.assertEqual(counts, [16, 4])

    def test_no_rounds_where_nothing_crosses(self):
        for share in (lambda k, ph: 1.0, lambda k, ph: 0.0):
            run = run_of(memorisation.Walks(64, probe_grid(GRID, share, pairs=30)))
            self.assertEqual(memorisation.refining_sizes(run.capacities[0]), [])


class AcrossW(unittest.TestCase):
    def test_falling_is_beyond_both_intervals(self):
        # C(64) 2,000 (1,800-2,200) against C(1,024) with its interval:
        # falling only where the larger W's lies wholly below the smaller's.
        def cap(repeat, value, low, high):
            return capacity.Capacity(repeat, crossing=capacity.Crossing(value, low, high, 90))
        cases = [("below", (1500.0, 1300.0, 1700.0), True),
                 ("touching", (1600.0, 1400.0, 1800.0), False),
                 ("overlapping", (1900.0, 1700.0, 2100.0), False),
                 ("above", (2500.0, 2300.0, 2700.0), False),
                 ("unbounded above", (1500.0, 1300.0, None), False)]
        for name, (value, low, high), falls in cases:
            with self.subTest(name):
                caps = [cap(1024, value, low, high), cap(64, 2000.0, 1800.0, 2200.0)]
                found = capacity.falling(caps)
                self.assertEqual([(a.repeat, b.repeat) for a, b, _ in found],
                                 [(64, 1024)] if falls else [])


    def test_a_c_of_w_that_falls_as_w_grows_is_a_finding(self):
        # A little lower, within both intervals, is no finding.
        cases = [("falls", 1000, True), ("within the intervals", 1900, False),
                 ("holds", 2000, False), ("grows", 3000, False)]
        for name, at, falls in cases:
            with self.subTest(name):
                run = run_of(memorisation.Walks(64, probe_grid(GRID, knee(2000), seed=1)),
                             memorisation.Walks(1024, probe_grid(GRID, knee(at), repeat=1024,
                                                                 seed=2)))
                w64, w1024 = run.capacities
                found = capacity.falling(run.capacities)
                self.assertEqual(bool(found), falls)
                said = memorisation.falling_sentences(run)
                if falls:
                    self.assertEqual(found[0][:2], (w64, w1024))
                    (text,) = said
                    self.assertIn(f"C(1,024) is {memorisation.crossing_text(w1024.crossing)} "
                                  f"strings, below C(64), "
                                  f"{memorisation.crossing_text(w64.crossing)}", text)
                else:
                    self.assertEqual(said, [])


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
        self.assertEqual((c.first_ns, c.plateau_ns, c.walks_to_plateau, c.slows_from),
                         (40.0, 10.0, 8, None))
        self.assertIn("the first walk 40.0 ns a string, the plateau 10.0 ns, within 10% of "
                      "it from walk 8 to the last, walk 31", memorisation.curve_sentence(c))

    def test_within_ten_percent_of_the_plateau_counts_from_the_plateau(self):
        # Plateau 10 ns from walks 2-3: a first walk of 11 is within 10% of
        # it (1 ns), one of 11.05 isn't (10% of itself would take it in).
        for first, reached in ((11.0, 1), (11.05, 2), (8.9, 2), (9.0, 1)):
            with self.subTest(first=first):
                c = capacity.Curve(300, "generated", [first, 10.0, 10.0], "flat")
                self.assertEqual((c.plateau_ns, c.walks_to_plateau),
                                 (min(first, 10.0), reached if first > 10 else 1))

    def test_a_curve_by_where_it_learned_and_whether_it_slowed_again(self):
        learning = [40.0, 30.0, 28.0, 20.0, 19.0, 18.0, 17.0]
        cases = [
            # Stopped by a cap, but learned by walk 8 and there since.
            ("capped after learning", learning + [10.0] * 56, "max_walks", (10.0, 8, None),
             "within 10% of it from walk 8 to the last, walk 63"),
            # Learned by walk 8, slower again from walk 32.
            ("slows again", learning + [10.0] * 24 + [10.2] * 16 + [14.0] * 16, "max_walks",
             # Walks 32-63 half at 10.2 and half at 14.0: a median of 12.1.
             (10.0, 8, 32), "within 10% of it from walk 8, slower again from walk 32 (up to "
             "12.1 ns a string, a group's median, by walk 63)"),
            # Still falling at its last group when the cap stopped it.
            ("never learned", learning + [16.0] * 8 + [12.0] * 16, "max_walks",
             (None, None, None), "not flat within 31 walks (max walks)"),
        ]
        for name, walks, stopped, (plateau, reached, slows), said in cases:
            with self.subTest(name):
                c = capacity.Curve(300, "generated", walks, stopped)
                self.assertEqual((c.plateau_ns, c.walks_to_plateau, c.slows_from),
                                 (plateau, reached, slows))
                self.assertIn(said, memorisation.curve_sentence(c))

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
        # Half the bytes missed is said to be measured only where the
        # counters counted it.
        self.assertIn("the hardware counting 499,000 misses over the random bytes against the "
                      "half of them, 500,000", memorisation.miss_cost_sentence(counted))
        self.assertIn("no counter measured it", text)
        self.assertNotIn("hardware counting", text)

    def test_the_counting_loops_own_cost_at_the_density_nearest_the_walks(self):
        # Sparse: 4 ns a string above its constant twin over half a miss;
        # dense: 48 over 8. A repetition without its twin is left out.
        counting = [{"repetition": r, "set": f"{d}-{kind}", "ns_per_string": ns}
                    for r in range(3) for d, kind, ns in (
                        ("sparse", "random", 8.0 + r), ("sparse", "constant", 4.0 + r),
                        ("dense", "random", 60.0), ("dense", "constant", 12.0))]
        counting.append({"repetition": 3, "set": "dense-random", "ns_per_string": 99.0})
        data = miss_cost_report([3.3e6] * 3, [0.4e6] * 3, [0.4e6] * 3)
        cost = capacity.miss_cost(dict(data, counting=counting))
        self.assertEqual(cost.counting, {0.5: [8.0] * 3, 8.0: [6.0] * 3})
        for misses, expected in ((0.3, (8.0, 0.5)), (1.9, (8.0, 0.5)), (2.1, (6.0, 8.0)),
                                 (10.0, (6.0, 8.0)), (0.0, (8.0, 0.5))):
            with self.subTest(misses=misses):
                self.assertEqual(cost.at(misses), expected)
        # Without the counting sets, the byte loop's cost.
        self.assertEqual(capacity.miss_cost(data).at(5.0), (5.8, None))
        # A walk 48 ns above its branch-free walk: 48 / 5.8 = 8.3 misses by
        # the byte loop, so the dense cost, 6: 8 misses a string.
        p = memorisation.ProbePoint(1000, 64, "none", {"generated": [60.0] * 3,
                                                       "sorted": [30.0] * 3,
                                                       "branch-free": [12.0] * 3}, [])
        self.assertEqual(memorisation.estimate(cost, p, "generated"), (8.0, 8.0))
        self.assertIn("6.00 ns (6.00-6.00) at 8 misses a string",
                      memorisation.miss_cost_sentence(cost))

    def test_the_density_the_counting_sets_actually_had(self):
        # 1,000 strings a set: the dense random set missed 8,400 over its
        # twin's 300 in one repetition and 8,100 over 200 in the other, 8.1
        # and 7.9 a string; the sparse set's counts are missing.
        counting = [{"repetition": r, "set": f"dense-{kind}", "ns_per_string": 1.0,
                     "misses": m} for r, kind, m in ((0, "random", 8400), (0, "constant", 300),
                                                      (1, "random", 8100), (1, "constant", 200))]
        counting += [{"repetition": 0, "set": f"sparse-{kind}", "ns_per_string": 1.0,
                      "misses": None} for kind in ("random", "constant")]
        data = dict(miss_cost_report([3.3e6] * 3, [0.4e6] * 3, [0.4e6] * 3), strings=1000)
        cost = capacity.miss_cost(dict(data, counting=counting))
        self.assertEqual(cost.counted_density, {8.0: 8.0})


if __name__ == "__main__":
    unittest.main()
