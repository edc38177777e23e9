"""The predictor models' figures as the experiment reads them: the check
of the replay against callgrind, a model's figures kept per site as
callgrind's are, and the scan that finds a model's C(W)."""
import math
import os
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import memorisation, replays
from bitcount_experiment.run_data import SiteFigure, Simulation


def sim(*sites: tuple[str, int, int]) -> Simulation:
    return Simulation(sum(s[1] for s in sites), sum(s[2] for s in sites),
                      [SiteFigure(*s) for s in sites])


class Check(unittest.TestCase):
    def test_counts_exactly_and_misses_within_the_tolerance(self):
        reference = sim(("bit 0", 10_000, 3_000), ("bit 7", 10_000, 50), ("byte loop", 10_000, 200))
        cases = [
            ("the same", sim(("bit 0", 10_000, 3_000), ("bit 7", 10_000, 50),
                             ("byte loop", 10_000, 200)), 0),
            ("2% off, at the edge", sim(("bit 0", 10_000, 3_060), ("bit 7", 10_000, 50),
                                        ("byte loop", 10_000, 204)), 0),
            ("past 2%", sim(("bit 0", 10_000, 3_061), ("bit 7", 10_000, 50),
                            ("byte loop", 10_000, 200)), 1),
            # bit 7 misses 0.5% of its runs: the start-up's share, not held.
            ("few misses far off", sim(("bit 0", 10_000, 3_000), ("bit 7", 10_000, 80),
                                       ("byte loop", 10_000, 200)), 0),
            # Callgrind's few misses, the replay's many: held all the same.
            ("many misses where callgrind has few", sim(("bit 0", 10_000, 3_000),
                                                        ("bit 7", 10_000, 4_500),
                                                        ("byte loop", 10_000, 200)), 1),
            ("a run more", sim(("bit 0", 10_001, 3_000), ("bit 7", 10_000, 50),
                               ("byte loop", 10_000, 200)), 1),
            ("a site missing", sim(("bit 0", 10_000, 3_000), ("byte loop", 10_000, 200)), 1),
            ("a site callgrind hasn't", sim(("bit 0", 10_000, 3_000), ("bit 7", 10_000, 50),
                                            ("byte loop", 10_000, 200), ("bit 1", 5, 0)), 1),
        ]
        # A small file's site: the start-up's 32 misses apart are no fault
        # (the 2% alone would be 25), a 33rd is.
        small = sim(("bit 6", 5_700, 1_251))
        cases += [("the start-up's misses on a small file", sim(("bit 6", 5_700, 1_219)), 0),
                  ("past the start-up's on a small file", sim(("bit 6", 5_700, 1_218)), 1)]
        for name, replayed, wrong in cases:
            with self.subTest(name):
                ref = small if "small file" in name else reference
                self.assertEqual(len(replays.disagreements(replayed, ref)), wrong)
        self.assertAlmostEqual(replays.worst_gap(cases[1][1], reference), 0.02)

    def test_copies_of_a_site_add_up_as_in_callgrind(self):
        run = replays.ModelRun("valgrind", "", 30, 7, sites=[
            {"site": "bit 1", "address": "0x10", "branches": 10, "taken": 5, "mispredictions": 3},
            {"site": "bit 1", "address": "0x20", "branches": 12, "taken": 1, "mispredictions": 4},
            {"site": "byte loop", "address": "0x30", "branches": 8, "taken": 7,
             "mispredictions": 0}])
        s = run.simulation()
        self.assertEqual([(f.site, f.branches, f.mispredicted) for f in s.sites],
                         [("bit 1", 22, 7), ("byte loop", 8, 0)])
        self.assertEqual((s.branches, s.mispredicted), (30, 7))


def knee(at: int, floor: float = 0.0, top: float = 10.0):
    """A walk that misses `floor` a string up to `at` strings and `top` past it."""
    walked = []

    def walk(k: int, repeat: int) -> replays.ModelPoint:
        walked.append(k)
        g = floor if k <= at else top
        return replays.ModelPoint(k, repeat, g, min(g, 6.0))
    return walk, walked


class Designs(unittest.TestCase):
    def test_each_name_gives_its_design_and_storage(self):
        cases = [
            ("valgrind", "a 4 KiB two-bit table", 4096),
            ("bimodal", "a 4 KiB bimodal table", 4096),
            ("bimodal-20", "a 256 KiB bimodal table", 2 ** 18),
            ("bimodal-4", "a 4-byte bimodal table", 4),
            ("bimodal-1", "a 1-byte bimodal table", 1),  # 4 bits
            ("gshare-12-14", "a 4 KiB gshare", 4096),
            ("gshare-16-16", "a 16 KiB gshare", 16384),
            ("perceptron", "a 16.5 KiB perceptron", 512 * 33),
            ("perceptron-10-2", "a 44-byte perceptron", 44),
            ("tage-8k", "a 7.5 KiB TAGE", 7680),
            ("tage-32k", "a 30 KiB TAGE", 30720),
            ("tage-64k", "a 66 KiB TAGE", 67584),
            ("tage-sc-l-32k",
             "a 31.6 KiB TAGE-SC-L", 32352),
            ("tage-sc-l-64k",
             "a 62.8 KiB TAGE-SC-L", 64352),
            ("hashed-perceptron-32k", "a 32 KiB hashed perceptron", 32768),
            ("hashed-perceptron-64k", "a 64 KiB hashed perceptron", 65536),
        ]
        for name, phrase, storage in cases:
            with self.subTest(name):
                self.assertEqual(replays.design(name), replays.Design(phrase, storage))
        for name in ("", "tage", "tage-16k", "gshare-12", "gshare-x-1", "bimodal-1-2",
                     "hashed-perceptron", "perceptron-32", "gshare-\u0661-2"):
            with self.subTest(name):
                self.assertIsNone(replays.design(name))

    @unittest.skipUnless(os.environ.get("BITCOUNT_REPLAY"),
                         "no bitcount-replay to compare with (set BITCOUNT_REPLAY)")
    def test_storage_is_what_the_replays_configuration_counts(self):
        # Those whose configuration gives its KiB, one decimal.
        names = ("perceptron", "perceptron-10-2", "tage-8k", "tage-32k", "tage-64k",
                 "tage-sc-l-32k", "tage-sc-l-64k", "hashed-perceptron-32k",
                 "hashed-perceptron-64k")
        with tempfile.TemporaryDirectory() as tmp:
            branches = Path(tmp, "branches.txt")
            branches.write_text("0x10 length check exit -\n0x30 byte loop continue 0\n")
            strings = Path(tmp, "strings.txt")
            strings.write_text("a\n")
            runs = replays.replay_file(Path(os.environ["BITCOUNT_REPLAY"]), branches, strings,
                                      names)
        for run in runs:
            with self.subTest(run.name):
                kib = run.configuration.rpartition("; ")[2]
                self.assertEqual(kib, f"{replays.design(run.name).storage / 1024:.1f} KiB")


class Find(unittest.TestCase):
    def test_each_helper_where_its_own_variable_says(self):
        # An install with the probe and the replay in folders of their own:
        # each is found through its own variable, never the other's.
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp).resolve()
            bitcount = root / "bin/bitcount"
            for path in (bitcount, root / "p/bitcount-probe", root / "r/bitcount-replay"):
                path.parent.mkdir(exist_ok=True)
                path.touch()
            apart = {"BITCOUNT_EXPERIMENT_PROBE": "../p/bitcount-probe",
                     "BITCOUNT_EXPERIMENT_REPLAY": "../r/bitcount-replay"}
            with mock.patch.dict(os.environ, apart):
                self.assertEqual(replays.find(bitcount).resolve(), root / "r/bitcount-replay")
                self.assertEqual(memorisation.find(bitcount, None).resolve(),
                                 root / "p/bitcount-probe")
            with mock.patch.dict(os.environ, {"BITCOUNT_EXPERIMENT_PROBE": "../r/x"}):
                os.environ.pop("BITCOUNT_EXPERIMENT_REPLAY", None)
                self.assertIsNone(replays.find(bitcount))
            # Beside the bitcount comes first.
            (root / "bin/bitcount-replay").touch()
            with mock.patch.dict(os.environ, apart):
                self.assertEqual(replays.find(bitcount), root / "bin/bitcount-replay")


class Scan(unittest.TestCase):
    def reference(self, generated=10.0, sorted_=6.0):
        return replays.ModelPoint(100_000, 1, generated, sorted_)

    def test_bounds_close_in_within_the_tolerance(self):
        for at in (16, 100, 1_000, 5_000):
            with self.subTest(at=at):
                walk, walked = knee(at)
                cap = replays.ModelCapacity("m", 64, self.reference())
                replays.scan(cap, walk, 100_000, 1.2)
                self.assertLessEqual(cap.learned, at)
                self.assertGreater(cap.not_learned, at)
                self.assertLessEqual(cap.not_learned, cap.learned * 1.2)
                self.assertEqual(walked[0], replays.START_K)

    def test_a_model_that_learns_nothing(self):
        # Its smallest walk misses half as often as the walk it can't learn:
        # already midway from no misses to that walk's, it learns none.
        walk, walked = knee(0, floor=5.0, top=7.0)
        cap = replays.ModelCapacity("bimodal", 64, self.reference())
        replays.scan(cap, walk, 100_000, 1.2)
        self.assertIsNone(cap.line)
        self.assertEqual((cap.learned, cap.not_learned, walked),
                         (None, replays.START_K, [replays.START_K]))

    def test_the_midpoint_of_a_gradual_rise_bounds_c_w(self):
        # Misses rise in log k from none at 1,000 strings to the reference's
        # 10 at 8,000: the midpoint, 5, is crossed at 1,000 * 8^(1/2) = 2,828
        # strings; a line a quarter of the way up would put it at 1,682.
        def walk(k, repeat):
            g = 10.0 * min(1.0, max(0.0, math.log(k / 1000) / math.log(8)))
            return replays.ModelPoint(k, repeat, g, g)
        cap = replays.ModelCapacity("m", 64, self.reference())
        replays.scan(cap, walk, 100_000, 1.2)
        self.assertEqual(cap.line, 5.0)
        self.assertLessEqual(cap.learned, 2828)
        self.assertGreater(cap.not_learned, 2828)
        self.assertLessEqual(cap.not_learned, cap.learned * 1.2)

    def test_the_largest_k_is_walked_though_no_power_of_four_lands_on_it(self):
        # 2 * 4^7 = 32,768 is past it, so the scan walks the largest k, 30,000.
        for at, bounds in ((20_000, None), (29_999, None), (40_000, (30_000, None))):
            with self.subTest(at=at):
                walk, walked = knee(at)
                cap = replays.ModelCapacity("m", 64, self.reference())
                replays.scan(cap, walk, 30_000, 1.2)
                self.assertEqual(max(walked), 30_000)
                if bounds:
                    self.assertEqual((cap.learned, cap.not_learned), bounds)
                else:
                    self.assertLessEqual(cap.learned, at)
                    self.assertGreater(cap.not_learned, at)

    def test_a_w_too_large_for_the_smallest_walk_walks_nothing(self):
        walk, walked = knee(100)
        cap = replays.ModelCapacity("m", 2_000_000, self.reference())
        replays.scan(cap, walk, 100_000, 1.2)
        self.assertEqual((walked, cap.points, cap.skipped), ([], [], [replays.START_K]))

    def test_walks_past_the_time_allowed_are_left_out(self):
        # At W 1,024 the most a walk may hold is 4,000,000 / 2,050 = 1,951:
        # 2,048 (2 * 4^5) is skipped for it, learned or not, and the bounds
        # close in below it as anywhere.
        most = replays.STRINGS_PER_WALK // (2 * 1025)
        for at, learned, not_learned in ((50_000, most, None), (1_500, None, None)):
            with self.subTest(at=at):
                walk, walked = knee(at)
                cap = replays.ModelCapacity("m", 1024, self.reference())
                replays.scan(cap, walk, 100_000, 1.2)
                self.assertTrue(all(replays.affordable(k, 1024) for k in walked))
                self.assertEqual(cap.skipped, [2048])
                self.assertIn(most, walked)
                if learned:
                    self.assertEqual((cap.learned, cap.not_learned), (learned, not_learned))
                else:
                    self.assertLessEqual(cap.learned, at)
                    self.assertGreater(cap.not_learned, at)
                    self.assertLessEqual(cap.not_learned, cap.learned * 1.2)

    def test_the_line_and_the_ratio(self):
        # The midpoint between the smallest walk's misses and the 10 of the
        # walk it can't learn; none from half of those 10 up, where the
        # smallest walk is already past midway; a walk on the line is not
        # learned, as a pair on the processor's isn't.
        for first, line, learns_seven in ((0.0, 5.0, False), (2.0, 6.0, False),
                                          (4.5, 7.25, True), (5.0, None, False),
                                          (6.0, None, False)):
            with self.subTest(first=first):
                cap = replays.ModelCapacity("m", 64, self.reference(10.0, 6.0),
                                           points=[replays.ModelPoint(8, 64, 9.0, 6.0),
                                                   replays.ModelPoint(2, 64, first, first)])
                self.assertEqual(cap.line, line)
                self.assertEqual(cap.learns(replays.ModelPoint(4, 64, 7.0, 7.0)), learns_seven)
                self.assertIs(cap.learns(replays.ModelPoint(4, 64, line or 0.0, 0.0)), False)
                self.assertAlmostEqual(cap.ratio, 0.6)
        self.assertIsNone(replays.ModelCapacity("m", 64, self.reference()).line)

if __name__ == "__main__":
    unittest.main()
