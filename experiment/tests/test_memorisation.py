"""The memorisation probe's figures: reading its output, the ratio, the time
per simulated miss, hardware counts per string, and where the effect shows."""
import json
import subprocess
import unittest
from pathlib import Path

from bitcount_experiment import capacity, exports, memorisation, report
from bitcount_experiment.memorisation import ProbePoint
from bitcount_experiment.model import Build, Experiment, Simulation
from tests.support import built_bitcount, settings

BITCOUNT = built_bitcount()
PROBE = BITCOUNT.parent / "bitcount-probe" if BITCOUNT else None


def point(k: int, generated: list[float], sorted_: list[float], **kw) -> ProbePoint:
    return ProbePoint(k=k, repeat=64, hardware="available",
                      ns={"generated": generated, "sorted": sorted_},
                      pairs_order=[["generated", "sorted"]] * len(sorted_), **kw)


def sample(pair: int, order: str, ns: float, branches=None, misses=None) -> dict:
    return {"pair": pair, "order": order, "ns_per_string": ns, "branches_per_walk": branches,
            "misses_per_walk": misses}


class Parse(unittest.TestCase):
    def test_samples_go_to_their_order_and_pair(self):
        # The warm-up, reported apart, is no sample.
        data = {"k": 3000, "repeat": 12, "hardware_counters": "available",
                "warmup": [{"order": o, "ns_per_string": 80.0, "branches_per_walk": 1,
                            "misses_per_walk": 1} for o in ("generated", "sorted")],
                "samples": [sample(0, "sorted", 5.0, 9000, 300),
                            sample(0, "generated", 8.0, 9100, 2400),
                            sample(1, "generated", 8.5, 9050, 2500),
                            sample(1, "sorted", 5.5, 9010, 310)]}
        p = memorisation.parse(data)
        self.assertEqual((p.k, p.repeat, p.hardware), (3000, 12, "available"))
        self.assertEqual(p.ns, {"generated": [8.0, 8.5], "sorted": [5.0, 5.5]})
        self.assertEqual(p.pairs_order, [["sorted", "generated"], ["generated", "sorted"]])
        self.assertEqual(p.branches, {"sorted": [9000, 9010], "generated": [9100, 9050]})
        self.assertEqual(p.misses, {"sorted": [300, 310], "generated": [2400, 2500]})

    def test_without_counters_there_are_no_hardware_figures(self):
        data = {"k": 300, "repeat": 5, "hardware_counters": "unavailable: no perf",
                "samples": [sample(0, "generated", 8.0), sample(0, "sorted", 5.0)]}
        p = memorisation.parse(data)
        self.assertEqual((p.branches, p.misses), ({}, {}))
        self.assertIsNone(p.hardware_median("misses", "generated"))

    def test_unmatched_or_missing_samples_are_refused(self):
        base = {"k": 300, "repeat": 5, "hardware_counters": "available"}
        cases = [
            ("a pair short", [sample(0, "generated", 8.0), sample(0, "sorted", 5.0),
                              sample(1, "generated", 8.0)]),
            ("no samples", []),
            ("an unknown order", [sample(0, "random", 8.0)]),
        ]
        for name, samples in cases:
            with self.subTest(name), self.assertRaises((ValueError, KeyError)):
                memorisation.parse(dict(base, samples=samples))

    @unittest.skipUnless(PROBE and PROBE.is_file(), "no built bitcount-probe")
    def test_reads_the_built_probe(self):
        r = subprocess.run([str(PROBE), "walk", "--repeat", "4", "300", "1", "5", "3", "1"],
                           capture_output=True, text=True, check=True)
        p = memorisation.parse(json.loads(r.stdout))
        self.assertEqual((p.k, p.repeat, p.copies), (300, 4, 1))
        self.assertEqual([len(p.ns["generated"]), len(p.ns["sorted"])], [3, 3])
        self.assertEqual(len(p.pairs_order), 3)
        self.assertTrue(all(sorted(o) == ["generated", "sorted"] for o in p.pairs_order))


class Figures(unittest.TestCase):
    def test_ratio_is_generated_over_sorted_pair_by_pair(self):
        # Pair by pair 1.6, 1.2, 2.0, 1.5, 1.8, 1.4, 1.7; sorted samples
        # zipped would give other ratios.
        p = point(1000, [16, 18, 20, 15, 27, 14, 17], [10, 15, 10, 10, 15, 10, 10])
        self.assertEqual([round(r, 6) for r in p.ratios()], [1.6, 1.2, 2.0, 1.5, 1.8, 1.4, 1.7])
        iv = p.interval()
        self.assertAlmostEqual(iv.median, 1.6)
        self.assertAlmostEqual(iv.low, 1.2)
        self.assertAlmostEqual(iv.high, 2.0)
        self.assertEqual((p.median_ns("generated"), p.median_ns("sorted")), (17, 10))

    def test_simulated_misses_per_string(self):
        sims = {"generated": Simulation(9000, 1500, []), "sorted": "valgrind failed"}
        p = point(1000, [12.0, 12.5, 11.5], [6.0, 6.5, 5.5], simulation=sims)
        self.assertEqual(p.simulated_misses_per_string("generated"), 1.5)
        self.assertIsNone(p.simulated_misses_per_string("sorted"))

    def run_of(self, *points: ProbePoint, **kw) -> memorisation.ProbeRun:
        run = memorisation.ProbeRun(**kw)
        cap = capacity.Capacity(points[0].repeat)
        for p in points:
            cap.add(p)
        run.capacities.append(cap)
        return run

    def test_rows_show_hardware_counts_and_estimates_per_string(self):
        sims = {"generated": Simulation(9000, 1500, []), "sorted": Simulation(9000, 300, [])}
        # Ratios 2 but for 12.5/6.5 and 11.5/5.5; counts per walk of 1,000 strings.
        p = point(1000, [12, 12.5, 11.5, 12, 13, 11, 12], [6, 6.5, 5.5, 6, 6.5, 5.5, 6],
                  simulation=sims,
                  branches={"generated": [9000, 9100, 8900], "sorted": [8000, 8100, 7900]},
                  misses={"generated": [2500, 2600, 2400], "sorted": [500, 510, 490]})
        # The branch-free twin walks the same strings at 2 ns a string; a
        # miss costs 5 ns: 2 and 0.8 misses a string above it.
        twin = point(1000, [2.0] * 7, [2.0] * 7)
        cost = capacity.MissCost(1000, [5.0] * 7, 0.3, 0.3, 2.8, None)
        run = self.run_of(p, baseline=[twin], miss_cost=cost)
        figs = memorisation.point_figures(run)
        self.assertEqual(report.probe_rows(figs, hardware=True),
                         [["1,000", "64", "12.00", "6.00", "2.00 (1.92-2.09)", "not learned",
                           "1.50>0.30", "2.00>0.80", "2.50>0.50"]])
        exp = Experiment([Build(Path("/b/bitcount"))], [], [], settings("/b/bitcount"), {},
                         probe={"/b/bitcount": run})
        (row,) = exports.probe_rows(exp)
        self.assertEqual({k: row[k] for k in exports.PROBE_FIELDS}, {
            "build": "/b/bitcount", "k": 1000, "repeat": 64, "copies": 1, "min": 1, "max": 5,
            "pairs": 7,
            "generated_ns_per_string": "12.0000", "sorted_ns_per_string": "6.0000",
            "ratio_median": "2.000000", "ratio_ci_low": "1.923077",
            "ratio_ci_high": "2.090909", "ci_method": "order statistic (95%)",
            # One walk alone is its own largest: its interval lies above the
            # line a quarter of the way to its own effect.
            "verdict": "not learned",
            "sim_mispredicted_per_string_generated": "1.5",
            "sim_mispredicted_per_string_sorted": "0.3",
            "est_misses_per_string_generated": "2", "est_misses_per_string_sorted": "0.8",
            "baseline": memorisation.BRANCH_FREE + " at W 64",
            "hw_branches_per_string_generated": "9", "hw_misses_per_string_generated": "2.5",
            "hw_branches_per_string_sorted": "8", "hw_misses_per_string_sorted": "0.5"})

    def test_rows_without_simulation_counters_or_miss_cost_say_unavailable(self):
        p = point(300, [12.0, 12.5, 11.5], [6.0, 6.5, 5.5])
        (row,) = report.probe_rows(memorisation.point_figures(self.run_of(p)), hardware=True)
        self.assertEqual(row[6:], ["unavailable"] * 3)


def points(ratios: list[float]) -> list[ProbePoint]:
    """One point per ratio, at k = 300, 1000, 3000, ...: seven pairs whose
    ratios spread 2% either side of it."""
    ks = [300, 1000, 3000, 10000, 30000, 100000]
    spread = [0.98, 0.99, 1.0, 1.0, 1.0, 1.01, 1.02]
    return [point(k, [10.0 * r * s for s in spread], [10.0] * 7)
            for k, r in zip(ks, ratios)]


def effect_appears(points: list[ProbePoint]) -> str:
    """The sentence a run's walks of one W get."""
    cap = capacity.Capacity(points[0].repeat if points else 0)
    for p in points:
        cap.add(p)
    return memorisation.verdict_sentence(cap)


def table(rows: list[tuple[int, float, float, float]]) -> list[ProbePoint]:
    """Points whose seven pair ratios have the given median and 95% bounds
    (the order statistics at ranks 1 and 7)."""
    out = []
    for k, median, low, high in rows:
        ratios = [low, (low + median) / 2, median, median, median, (median + high) / 2, high]
        out.append(point(k, [10.0 * r for r in ratios], [10.0] * 7))
    return out


LEARNED_LINE = ("A walk counts as learned when its generated/sorted interval lies wholly "
                "below {line}, a quarter of the way to the largest walk's {effect} ({k} "
                "strings), and it runs within 1.5 times the fastest walk's ns a string: ")


class EffectAppears(unittest.TestCase):
    def test_each_walk_is_learned_not_learned_or_undecided(self):
        cases = [
            ("a boundary", [1.0, 1.03, 1.4, 1.6],
             LEARNED_LINE.format(line="1.150", effect="1.60", k="10,000")
             + "learned at 300 and 1,000 strings; not learned at 3,000 and 10,000 strings; "
             "where this processor stops learning lies between 1,000 and 3,000 strings"),
            ("none learned", [1.5, 1.6, 1.7],
             LEARNED_LINE.format(line="1.175", effect="1.70", k="3,000")
             + "not learned at 300, 1,000 and 3,000 strings"),
            # A small walk not learned below learned ones: no boundary is claimed.
            ("after a gap", [1.5, 1.0, 1.01, 1.4, 1.6],
             LEARNED_LINE.format(line="1.150", effect="1.60", k="30,000")
             + "learned at 1,000 and 3,000 strings; not learned at 300, 10,000 and 30,000 "
             "strings"),
            ("no effect to measure against", [1.0, 1.02, 0.99],
             "The largest walk shows no order effect to measure learning against "
             "(generated/sorted 0.99 at 3,000 strings): a learned walk can't be told from a "
             "loop the order doesn't affect"),
        ]
        for name, ratios, sentence in cases:
            with self.subTest(name):
                self.assertEqual(effect_appears(points(ratios)), sentence)

    def test_no_sentence_contradicts_its_table(self):
        # A branch-free run whose old sentence called every walk up to
        # 300,000 strings learned beside 1.10 (1.07-1.14) at 30,000 and
        # 1.13 (1.09-1.14) at 100,000.
        rows = [(300, 1.00, 0.99, 1.01), (1000, 1.00, 0.97, 1.42), (3000, 1.00, 0.65, 1.02),
                (10000, 1.06, 0.97, 1.14), (30000, 1.10, 1.07, 1.14),
                (100000, 1.13, 1.09, 1.14), (300000, 1.27, 0.90, 1.48),
                (1000000, 1.30, 1.29, 1.31)]
        walks = table(rows)
        sentence = effect_appears(walks)
        line = 1 + (1.30 - 1) / 4
        claimed = {v: set() for v in ("learned at", "not learned at", "undecided at")}
        for part in sentence.split(": ", 1)[1].split("; "):
            for v in claimed:
                if part.startswith(v):
                    claimed[v] = {int(x.replace(",", "")) for x in
                                  part[len(v):].replace(" and ", ", ").replace(" strings", "")
                                  .split(", ")}
        for k, _, low, high in rows:
            with self.subTest(k=k):
                verdict = [v for v, ks in claimed.items() if k in ks]
                expected = ("learned at" if high < line else
                            "not learned at" if low > line else "undecided at")
                self.assertEqual(verdict, [expected], sentence)
        # The boundary named lies between the largest learned walk and the
        # smallest one not learned, both rows of the table.
        self.assertIn("stops learning lies between 3,000 and 100,000 strings", sentence)
        self.assertIn("more pairs (--probe-pairs) would settle the undecided ones", sentence)


if __name__ == "__main__":
    unittest.main()
