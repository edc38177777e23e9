"""The memorisation probe's figures: reading its output, the ratios, the
estimated misses a string over each pair's own branch-free walk, and every
sentence of the probe's section checked against the table beside it."""
import dataclasses
import io
import json
import re
import subprocess
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import (callgrind, capacity, disassembly, exports, facts, memorisation,
                                 stats)
from bitcount_experiment.report import probe_walks
from bitcount_experiment.memorisation import ProbePoint
from bitcount_experiment.run_data import Build, Experiment, Simulation
from tests.support import built_bitcount, knee, probe_grid, settings

BITCOUNT = built_bitcount()
PROBE = BITCOUNT.parent / "bitcount-probe" if BITCOUNT else None
GRID = capacity.grid([250, 8000])


def point(k: int, generated: list[float], sorted_: list[float], branch_free=None,
          never_seen=None, **kw) -> ProbePoint:
    ns = {"generated": generated, "sorted": sorted_}
    if branch_free is not None:
        ns["branch-free"] = branch_free
    if never_seen is not None:
        ns["never-seen"] = never_seen
    return ProbePoint(k=k, repeat=64, hardware="available", ns=ns,
                      pairs_order=[["generated", "sorted"]] * len(sorted_), **kw)


def sample(k: int, pair: int, order: str, ns: float, branches=None, misses=None) -> dict:
    return {"k": k, "pair": pair, "order": order, "ns_per_string": ns,
            "branches_per_walk": branches, "misses_per_walk": misses}


class Parse(unittest.TestCase):
    def test_samples_go_to_their_size_order_and_pair(self):
        # The warm-up, reported apart, is no sample; sizes take turns.
        data = {"ks": [300, 3000], "repeat": 12, "hardware_counters": "available",
                "warmup": [sample(300, 0, o, 80.0, 1, 1) for o in ("generated", "sorted")],
                "samples": [sample(300, 0, "sorted", 5.0, 900, 30),
                            sample(300, 0, "branch-free", 4.0, 500, 3),
                            sample(300, 0, "generated", 6.0, 910, 40),
                            sample(3000, 0, "generated", 8.0, 9100, 2400),
                            sample(3000, 0, "branch-free", 4.5, 5000, 30),
                            sample(3000, 0, "sorted", 5.0, 9000, 300),
                            sample(300, 1, "generated", 6.5, 920, 41),
                            sample(300, 1, "sorted", 5.5, 901, 31),
                            sample(300, 1, "branch-free", 4.2, 501, 3),
                            sample(3000, 1, "branch-free", 4.4, 5001, 31),
                            sample(3000, 1, "sorted", 5.5, 9010, 310),
                            sample(3000, 1, "generated", 8.5, 9050, 2500)]}
        small, large = memorisation.parse(data)
        self.assertEqual((large.k, large.repeat, large.hardware), (3000, 12, "available"))
        self.assertEqual(large.ns, {"generated": [8.0, 8.5], "sorted": [5.0, 5.5],
                                    "branch-free": [4.5, 4.4]})
        self.assertEqual(large.pairs_order, [["generated", "branch-free", "sorted"],
                                             ["branch-free", "sorted", "generated"]])
        # The never-seen strings of each pair, where the probe timed them.
        data["samples"] += [sample(300, 0, "never-seen", 40.0), sample(3000, 0, "never-seen", 41.0),
                            sample(300, 1, "never-seen", 42.0), sample(3000, 1, "never-seen", 43.0)]
        small, large = memorisation.parse(data)
        self.assertEqual(large.ns["never-seen"], [41.0, 43.0])
        self.assertEqual(small.pairs_order[1], ["generated", "sorted", "branch-free", "never-seen"])
        self.assertEqual(large.misses, {"sorted": [300, 310], "generated": [2400, 2500],
                                        "branch-free": [30, 31]})
        self.assertEqual(small.ns["generated"], [6.0, 6.5])
        self.assertEqual([round(r, 4) for r in small.pair_ratios()], [1.5, round(6.5 / 4.2, 4)])

    def test_without_counters_there_are_no_hardware_figures(self):
        data = {"ks": [300], "repeat": 5, "hardware_counters": "unavailable: no perf",
                "samples": [sample(300, 0, "generated", 8.0), sample(300, 0, "sorted", 5.0),
                            sample(300, 0, "branch-free", 4.0)]}
        (p,) = memorisation.parse(data)
        self.assertEqual((p.branches, p.misses), ({}, {}))
        self.assertIsNone(p.hardware_median("misses", "generated"))

    def test_unmatched_or_missing_samples_are_refused(self):
        base = {"ks": [300], "repeat": 5, "hardware_counters": "available"}
        full = [sample(300, 0, o, 8.0) for o in ("generated", "sorted", "branch-free")]
        cases = [
            ("a pair short", full + [sample(300, 1, "generated", 8.0)]),
            ("no samples", []),
            ("an unknown order", [sample(300, 0, "random", 8.0)]),
            ("a size it didn't walk", full + [sample(301, 0, "generated", 8.0)]),
        ]
        for name, samples in cases:
            with self.subTest(name), self.assertRaises((ValueError, KeyError)):
                memorisation.parse(dict(base, samples=samples))

    @unittest.skipUnless(PROBE and PROBE.is_file(), "no built bitcount-probe")
    def test_reads_the_built_probe(self):
        r = subprocess.run([str(PROBE), "walk", "--repeat", "4", "30,300", "1", "5", "3", "1"],
                           capture_output=True, text=True, check=True)
        points = memorisation.parse(json.loads(r.stdout))
        self.assertEqual([(p.k, p.repeat, p.copies) for p in points], [(30, 4, 1), (300, 4, 1)])
        for p in points:
            self.assertEqual([len(p.ns[o]) for o in ("generated", "sorted", "branch-free",
                                                     "never-seen")], [3, 3, 3, 3])
            self.assertTrue(all(sorted(o) == ["branch-free", "generated", "never-seen", "sorted"]
                                for o in p.pairs_order))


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

    def test_rows_show_hardware_counts_and_estimates_per_string(self):
        sims = {"generated": Simulation(9000, 1500, []), "sorted": Simulation(9000, 300, [])}
        # Ratios 2 but for 12.5/6.5 and 11.5/5.5; counts per walk of 1,000
        # strings. Each pair's branch-free walk takes 2 ns a string but the
        # third's, 3; a miss costs 5 ns: 2 and 0.8 misses a string above it.
        p = point(1000, [12, 12.5, 11.5, 12, 13, 11, 12], [6, 6.5, 5.5, 6, 6.5, 5.5, 6],
                  [2, 2, 3, 2, 2, 2, 2], [14] * 7, simulation=sims,
                  branches={"generated": [9000, 9100, 8900], "sorted": [8000, 8100, 7900]},
                  misses={"generated": [2500, 2600, 2400], "sorted": [500, 510, 490]})
        cost = capacity.MissCost(1000, [5.0] * 7, 0.3, 0.3, 2.8, None)
        run = memorisation.ProbeRun(walks=[memorisation.Walks(64, [p])], miss_cost=cost)
        run.judge()
        figs = memorisation.point_figures(run)
        self.assertEqual(probe_walks.probe_rows(figs),
                         [["1,000", "64", "12.00", "6.00", "2.00 (1.92-2.09)", "0/7", "0.00",
                           "not learned"]])
        # An order a row: simulated, estimated and counted misses a string.
        self.assertEqual(probe_walks.miss_rows(figs, hardware=True),
                         [["1,000", "64", "generated", "1.50", "2.00", "2.50"],
                          ["", "", "sorted", "0.30", "0.80", "0.50"]])
        exp = Experiment([Build(Path("/b/bitcount"))], [], [], settings("/b/bitcount"), {},
                         probe={"/b/bitcount": run})
        (row,) = exports.probe_rows(exp, exp.settings.count_lengths)
        self.assertEqual({k: row[k] for k in exports.PROBE_FIELDS}, {
            "build": "/b/bitcount", "k": 1000, "repeat": 64, "copies": 1, "min": 1, "max": 5,
            "pairs": 7,
            "generated_ns_per_string": "12.0000", "sorted_ns_per_string": "6.0000",
            "ratio_median": "2.000000", "ratio_ci_low": "1.923077",
            "ratio_ci_high": "2.090909", "ci_method": "order statistic (95%)",
            # Its smallest walk shows the whole order effect: none is learned.
            "verdict": "not learned", "learned_pairs": "0 of 7", "learned_share": "0.0000",
            "branch_free_ns_per_string": "2.0000",
            "sim_mispredicted_per_string_generated": "1.5",
            "sim_mispredicted_per_string_sorted": "0.3",
            "est_misses_per_string_generated": "2", "est_misses_per_string_sorted": "0.8",
            "baseline": memorisation.BRANCH_FREE,
            "hw_branches_per_string_generated": "9", "hw_misses_per_string_generated": "2.5",
            "hw_branches_per_string_sorted": "8", "hw_misses_per_string_sorted": "0.5"})

    def test_a_branch_free_build_is_its_own_baseline_with_no_estimate(self):
        # Timed as the branching walk above, reference and all: only the
        # form differs, and a branch-free walk has no misses to estimate.
        p = point(1000, [12, 12.5, 11.5, 12, 13, 11, 12], [6, 6.5, 5.5, 6, 6.5, 5.5, 6],
                  [2] * 7, form="branch-free")
        cost = capacity.MissCost(1000, [5.0] * 7, 0.3, 0.3, 2.8, None)
        run = memorisation.ProbeRun(walks=[memorisation.Walks(64, [p])], miss_cost=cost)
        run.judge()
        (fig,) = memorisation.point_figures(run)
        self.assertEqual(fig.implied, {"generated": None, "sorted": None})
        self.assertIsNone(fig.baseline)

    def test_rows_without_a_reference_counters_or_miss_cost_say_unavailable(self):
        p = point(300, [12.0, 12.5, 11.5], [6.0, 6.5, 5.5])
        run = memorisation.ProbeRun(capacities=[capacity.judge(64, [p])])
        figs = memorisation.point_figures(run)
        for row in probe_walks.miss_rows(figs, hardware=True):
            self.assertEqual(row[3:], ["unavailable"] * 3)
        # Each unavailable column says why once, under the table.
        self.assertEqual(probe_walks.miss_notes(run, figs, True, False),
                         "Unavailable in a row of the misses table: sim: no walk was "
                         "simulated; est.: no cost of a miss was measured; hw: the processor's "
                         "counters weren't read for that walk")


FIXTURES = Path(__file__).parent / "fixtures"


class BranchesCounted(unittest.TestCase):
    def test_the_loops_branches_a_string_and_a_byte_from_its_machine_code(self):
        cases = [("gcc", (1, 9)), ("clang", (1, 9)), ("gcc-branchless", (1, 1)),
                 ("clang-branchless", (1, 1)),
                 # Tested at its top: the byte loop's branch once more a string.
                 ("gcc-O0", (2, 9)), ("clang-O0", (2, 9))]
        for name, want in cases:
            with self.subTest(name):
                text = (FIXTURES / f"objdump-{name}.txt").read_text()
                self.assertEqual(memorisation.loop_branches(
                    disassembly.parse_function(text)), want)

    def test_per_string_without_a_simulation_as_callgrind_counts_it(self):
        # callgrind-probe-walk.out: five walks of generate's first 2,000
        # strings of 1-5 bytes, 6,044 bytes, by a gcc build: 281,980
        # branches of string_bit_count over 10,000 calls, 1 + 9 * 3.022.
        path = FIXTURES / "callgrind-probe-walk.out"
        simulated = callgrind.total(callgrind.read_branch_costs(path)).branches / 10_000
        run = memorisation.ProbeRun(
            loop_branches=memorisation.loop_branches(disassembly.parse_function(
                (FIXTURES / "objdump-gcc.txt").read_text())),
            floor=facts.MissFloor(2000, 6044, 0.0, 0.0), mean_length=3.0)
        self.assertAlmostEqual(memorisation.branches_per_string(run), simulated)
        self.assertAlmostEqual(simulated, 28.198)
        # Without the strings' facts, the lengths' middle.
        run.floor = None
        self.assertEqual(memorisation.branches_per_string(run), 28.0)


def grid_run(share=knee(2000), pairs: int = 20, fast_share: float = 0.4,
             cost: float = 5.0, seed: int = 1) -> memorisation.ProbeRun:
    """A judged run of one W over the grid and the effect walk, a miss
    costing `cost` ns."""
    walks = memorisation.Walks(64, probe_grid(GRID + [capacity.EFFECT_K], share, pairs=pairs,
                                              fast_share=fast_share, seed=seed))
    run = memorisation.ProbeRun(walks=[walks], miss_cost=capacity.MissCost(
        1000, [cost] * 7, 0.3, 0.3, 2.8, None))
    run.judge()
    return run


def claimed(sentence: str) -> dict[str, set[int]]:
    """The sizes a verdict sentence names under each verdict."""
    found = {v: set() for v in (stats.LEARNED, stats.NOT_LEARNED, stats.UNDECIDED)}
    for part in sentence.split(" by more than one pair: ", 1)[1].split("; "):
        for v in found:
            if part.startswith(f"{v} at "):
                found[v] = {int(x.replace(",", "")) for x in re.findall(r"[\d,]+\d", part)}
    return found


def rows_of(run) -> dict[int, list[str]]:
    return {int(r[0].replace(",", "")): r for r in
            probe_walks.probe_rows(memorisation.point_figures(run))}


class Sentences(unittest.TestCase):
    """Each sentence of the probe's section against the table beside it."""

    def test_the_verdicts_and_the_capacity_are_the_tables(self):
        # Learning partial about 2,000 strings, pair by pair.
        for seed in (1, 2, 3):
            with self.subTest(seed=seed):
                run = grid_run(knee(2000, width=0.4), seed=seed)
                cap = run.capacities[0]
                rows = rows_of(run)
                said = claimed(memorisation.verdict_sentence(cap))
                for k, row in rows.items():
                    self.assertEqual([v for v, ks in said.items() if k in ks], [row[7]], k)
                text = memorisation.capacity_sentence(cap, (1, 5), None)
                got = re.search(r"at about ([\d,]+) \(95% interval ([\d,]+)-([\d,]+)\).*up to "
                                r"([\d,]+) strings and below from ([\d,]+)$", text)
                value, low, high, learned, not_learned = (
                    int(x.replace(",", "")) for x in got.groups())
                share = {k: float(r[6]) for k, r in rows.items()}
                # The bracket's ends are rows whose share is above one half, and below.
                self.assertGreater(share[learned], 0.5)
                self.assertLess(share[not_learned], 0.5)
                self.assertTrue(low <= value <= high and learned <= value <= not_learned)
                self.assertEqual(value, round(cap.crossing.value))

    def test_more_pairs_are_offered_only_where_they_could_settle(self):
        half = lambda k, phase: 0.5 if k == 1189 else knee(2000)(k)  # noqa: E731
        cases = [(20, "learned about half the time: learning is partial there, pair by "
                  "pair, and more pairs would not settle it", "more pairs (--probe-pairs)"),
                 (6, "more pairs (--probe-pairs) would settle", "partial")]
        for pairs, said, unsaid in cases:
            with self.subTest(pairs=pairs):
                run = grid_run(half, pairs=pairs, seed=4)
                cap = run.capacities[0]
                p = next(p for p in cap.points if p.k == 1189)
                for order in p.ns:  # exactly half its pairs learned
                    p.ns[order] = p.ns[order][:pairs]
                v = [i % 2 == 0 for i in range(pairs)]
                for i, learned in enumerate(v):
                    p.ns["generated"][i] = p.ns["branch-free"][i] * (1.6 if learned else 5.0)
                run.judge()
                text = memorisation.verdict_sentence(run.capacities[0])
                self.assertEqual(rows_of(run)[1189][7], stats.UNDECIDED)
                self.assertIn(said, text)
                self.assertNotIn(unsaid, text)

    def test_the_phases_and_their_mix_as_recorded(self):
        def share(k, phase):
            return knee(1300 if phase == "fast" else 2100)(k)
        run = grid_run(share, pairs=30, fast_share=0.4, seed=5)
        cap = run.capacities[0]
        recorded = exports._probe_json(run)
        phases = [ph for c in recorded["capacities"] for p in c["points"] for ph in p["phase"]]
        self.assertEqual(set(phases), {"fast", "slow"})
        self.assertEqual(recorded["capacities"][0]["phase_mix"],
                         {"fast": phases.count("fast"), "slow": phases.count("slow")})
        self.assertEqual(recorded["phases"]["pairs"],
                         {"fast": phases.count("fast"), "slow": phases.count("slow")})
        text = memorisation.phase_sentence(run)
        self.assertIn(f"in {phases.count('fast'):,} pairs ({phases.count('fast') / len(phases):.0%}"
                      ", fast)", text)
        for name in ("fast", "slow"):
            self.assertIn(f"{name} {memorisation.crossing_text(cap.by_phase[name])}", text)
        self.assertIn("each C(W) of both is over the pairs as the host ran them", text)
        self.assertNotIn("alike", text)
        self.assertTrue(cap.by_phase["fast"].value < cap.crossing.value
                        < cap.by_phase["slow"].value)
        # The answer gives the C(W) of the pairs as run with their mix and
        # each phase's own beside it, no mean of the phases' shares.
        fast = phases.count("fast") / len(phases)
        self.assertEqual(memorisation.answer_clause(cap), (
            ", starting from a predictor that has seen none of them (over the pairs as they "
            "ran: the host ran in two phases, spells in which the same branch-free walk took "
            f"clearly different times, with {fast:.0%} of the pairs in the fast one and "
            f"{1 - fast:.0%} in the slow; each phase's own: "
            f"{cap.by_phase['fast'].value:,.0f} fast, {cap.by_phase['slow'].value:,.0f} slow)"))
        self.assertIsNone(memorisation.phase_sentence(grid_run(fast_share=0.0)))

    def test_misses_as_a_share_of_what_cant_be_learned(self):
        strings = [bytes([33 + (i * 37) % 95]) * (1 + i % 5) for i in range(5000)]
        floor = facts.miss_floor(strings)
        self.assertAlmostEqual(floor.exit, 0.8)
        whole = floor.bits + floor.exit
        # The effect walk unlearned: its generated walk 5 times the
        # branch-free walk, never-seen strings 5.6 times: a share of 4 / 4.6.
        run = grid_run()
        run.floor = floor
        p = run.effect_point
        share, least, most = memorisation.unlearned_misses(run, p, "generated")
        self.assertAlmostEqual(share, 4 / 4.6, delta=0.02)
        self.assertAlmostEqual(least, share * whole)
        self.assertIsNone(most)
        # The simulated predictor's misses bound it above; never-seen
        # strings themselves, a share of 1, lie between the floor and them.
        p.simulation["generated"] = Simulation(10 * p.k, 12 * p.k, [])
        self.assertAlmostEqual(memorisation.unlearned_misses(run, p, "generated")[2], share * 12)
        p.ns["generated"] = list(p.ns["never-seen"])
        self.assertEqual(memorisation.unlearned_misses(run, p, "generated")[1:],
                         (whole, 12.0))
        text = memorisation.effect_sentence(run)
        self.assertIn("the fewest misses any predictor could make on strings of this kind it "
                      f"never walked before, is {floor.bits:.2f}", text)
        self.assertIn(f"{whole:.2f} with the loop exit", text)
        self.assertIn(f"is 100% of that of never-seen strings timed in the same pair, so it "
                      f"misses at least {whole:.2f} a string", text)
        self.assertIn("at most 12.00", text)

    def test_the_tables_estimate_beside_the_share_and_where_it_runs_low(self):
        strings = [bytes([33 + (i * 37) % 95]) * (1 + i % 5) for i in range(5000)]
        floor = facts.miss_floor(strings)
        least = memorisation.unlearned_misses(
            dataclasses.replace(grid_run(), floor=floor), grid_run().effect_point, "generated")[1]
        above = grid_run().effect_point.above_reference("generated")
        # A miss's cost that puts the table's estimate 3% either side of the
        # share's least.
        for ratio, low in ((1.03, False), (0.97, True)):
            with self.subTest(ratio=ratio):
                run = grid_run(cost=above / (ratio * least))
                run.floor = floor
                text = memorisation.effect_sentence(run)
                fig = next(f for f in memorisation.point_figures(run)
                           if f.point.k == capacity.EFFECT_K)
                self.assertAlmostEqual(fig.implied["generated"], ratio * least)
                # The miss cost has no counting loop's: the byte loop's.
                self.assertIn("the table's estimate, at the byte loop's cost of a miss", text)
                self.assertIn(f"is {fig.implied['generated']:.2f} a string", text)
                self.assertEqual("so that estimate runs low" in text, low)

    def test_the_period_control_says_what_its_pairs_did(self):
        cases = [(1.6, "learned like the shorter walk"), (5.0, "not learned: with more strings")]
        for factor, said in cases:
            with self.subTest(factor=factor):
                run = grid_run()
                bf = [9.5] * 9
                run.period = ProbePoint(1000, 64, "unavailable", {
                    "generated": [factor * x for x in bf], "sorted": [9.5 * 1.6] * 9,
                    "branch-free": bf, "never-seen": [5.6 * x for x in bf]}, [], copies=4)
                run.period_of = run.capacities[0].crossing.value
                text = memorisation.period_sentence(run, run.capacities[0])
                self.assertIn(f"4 copies of 1,000 strings in a row (4,000 strings, more than "
                              f"C(64) of about {run.period_of:,.0f}", text)
                self.assertIn(f"{9 if factor < 2 else 0} of 9 pairs learned", text)
                self.assertIn(said, text)



class Plan(unittest.TestCase):
    """The probe's planned units and seconds, worked out by hand for
    --probe-sizes 250,1000 at W 4 with 9 pairs: the first W walks the grid
    250, 297, 354, 420, 500, 595, 707, 841, 1,000 and the effect walk of
    10,000, 14,964 strings a round of each list, so a round walks
    3 * 5 * 14,964 + 2 * 14,964 strings of the lists and the never-seen
    ones and 10 * 2 * 20,000 * 3 clean ones: 1,454,388. Nine rounds fit,
    in calls of 4, 4 and 1 pairs."""
    SIZES, REPEATS, PAIRS = (250, 1000), (4,), 9
    ROUND = 1_454_388

    def test_a_round_walks_every_list_w_plus_one_times(self):
        ks = memorisation._sizes_of(self.SIZES, 0)
        self.assertEqual(ks, [250, 297, 354, 420, 500, 595, 707, 841, 1000, 10000])
        self.assertEqual(capacity.walked_per_round(ks, 4), self.ROUND)
        self.assertEqual(capacity.rounds(ks, 4, self.PAIRS), (ks, 9))
        self.assertAlmostEqual(memorisation.call_seconds(ks, 4, 4),
                               0.4 + 4 * self.ROUND * 28e-9)

    def test_the_units_least_and_most(self):
        # Three calls, the miss cost and the simulated walk; with extras,
        # three curves and the period control, and at most 240 / 16 calls
        # near C(W).
        self.assertEqual(memorisation.planned_walks(self.SIZES, self.REPEATS, self.PAIRS, False),
                         (3 + 2, 3 + 2))
        self.assertEqual(memorisation.planned_walks(self.SIZES, self.REPEATS, self.PAIRS, True),
                         (3 + 6, 3 + 6 + 15))

    def test_the_seconds_least_and_most(self):
        walks = 3 * 0.4 + 9 * self.ROUND * 28e-9
        for simulate, steps in ((False, 0.7), (True, 0.7 + 0.4)):
            with self.subTest(simulate=simulate):
                least, most = memorisation.planned_seconds(self.SIZES, self.REPEATS,
                                                           self.PAIRS, False, simulate)
                self.assertAlmostEqual(least, steps + walks)
                self.assertEqual(most, least)
        # With extras: curves at 0.25, 1 and 4 times 2,000 strings and the
        # period control; near C(W) the smallest and the five sizes nearest
        # 2,000 (1,000, 841, 707, 595 and 500: 3,893 strings with the
        # smallest, 17 * 3,893 + 6 * 120,000 = 786,181 walked a round), 60
        # rounds in 4 calls at least, 240 in 15 at most.
        extras = 0.7 + walks + 5.25 * 2000 * 6e-5 + 2.5
        near = 786_181 * 28e-9
        least, most = memorisation.planned_seconds(self.SIZES, self.REPEATS, self.PAIRS, True,
                                                   False)
        self.assertAlmostEqual(least, extras + 4 * 0.4 + 60 * near)
        self.assertAlmostEqual(most, extras + 15 * 0.4 + 240 * near)

    def test_the_calls_walk_the_rounds_planned(self):
        counts, steps = [], []

        def walks(probe, ks, lo, hi, count, seed, repeat, copies=1):
            counts.append(count)
            return probe_grid(ks, knee(600), repeat, count, seed=seed)
        cost = capacity.MissCost(1000, [5.0] * 7, 0.3, 0.3, 2.8, None)
        with mock.patch.object(memorisation, "run_walks", walks), \
                mock.patch.object(memorisation, "run_miss_cost", lambda probe: cost), \
                mock.patch.object(memorisation, "_count_branches", lambda run, probe: None):
            memorisation.probe_build(memorisation.ProbeRun(), Path("probe"), (1, 5), self.SIZES,
                                     self.REPEATS, self.PAIRS, 1, False,
                                     lambda step, s: steps.append((step, s)))
        self.assertEqual(counts, [4, 4, 1])
        self.assertEqual(len(steps), memorisation.planned_walks(
            self.SIZES, self.REPEATS, self.PAIRS, False)[0] - 1)  # no simulated walk here
        for (_, got), count in zip(steps, (4, 4, 1)):
            self.assertAlmostEqual(got, 0.4 + count * self.ROUND * 28e-9)


class ProbeCalls(unittest.TestCase):
    def test_a_walk_call_asks_for_what_it_was_given_and_reads_what_came_back(self):
        argv = []

        def run_json(args, what, limit, failure):
            argv.extend(args)
            return {"ks": [300], "repeat": 64, "copies": 2, "form": "branch per bit",
                    "hardware_counters": "available",
                    "samples": [sample(300, 0, "generated", 8.0, 9100, 2400),
                                sample(300, 0, "sorted", 5.0, 9000, 300),
                                sample(300, 0, "branch-free", 4.0, 5000, 30)]}
        with mock.patch.object(memorisation.runner, "run_json", run_json):
            (p,) = memorisation.run_walks(Path("probe"), [300], 1, 5, 4, 11, 64, 2)
        self.assertEqual([str(a) for a in argv],
                         ["probe", "walk", "--repeat", "64", "--copies", "2", "--clean-strings",
                          "20000", "--clean-walks", "3", "300", "1", "5", "4", "11"])
        self.assertEqual((p.k, p.repeat, p.copies, p.form), (300, 64, 2, "branch per bit"))
        self.assertEqual(p.branches, {"generated": [9100], "sorted": [9000],
                                      "branch-free": [5000]})
        self.assertEqual(p.misses, {"generated": [2400], "sorted": [300], "branch-free": [30]})

    def test_more_pairs_of_a_size_follow_the_ones_before(self):
        walks = memorisation.Walks(64, [point(300, [6.0], [5.0], [4.0])])
        more = point(300, [7.0, 8.0], [5.5, 5.6], [4.1, 4.2])
        more.pairs_order = [["sorted", "generated"], ["branch-free", "sorted"]]
        walks.add([more, point(3000, [9.0], [5.0], [4.0])])
        first, second = walks.points
        self.assertEqual((first.k, second.k), (300, 3000))
        self.assertEqual(first.ns, {"generated": [6.0, 7.0, 8.0], "sorted": [5.0, 5.5, 5.6],
                                    "branch-free": [4.0, 4.1, 4.2]})
        self.assertEqual(first.pairs_order, [["generated", "sorted"], ["sorted", "generated"],
                                             ["branch-free", "sorted"]])

    def test_each_call_records_a_seed_of_its_own(self):
        run = memorisation.ProbeRun()
        self.assertEqual([run.next_seed(9) for _ in range(3)], [9, 10, 11])
        self.assertEqual(run.seeds, [9, 10, 11])

    def test_a_later_w_walks_near_the_c_of_w_before_it_and_the_smallest(self):
        before = capacity.Capacity(64, crossing=capacity.Crossing(2000.0, 1800.0, 2200.0, 90))
        self.assertEqual(memorisation._sizes_of((250, 8000), 1, before),
                         [250, 1000, 1189, 1414, 1682, 2000, 2378, 2828, 3364, 4000])
        # Without a C(W) before it, the grid; the first W, the effect walk too.
        self.assertEqual(memorisation._sizes_of((250, 8000), 1, capacity.Capacity(64)), GRID)
        self.assertEqual(memorisation._sizes_of((250, 8000), 0, before), GRID + [10000])

    def test_the_curves_are_sized_from_the_largest_w_that_places_c_of_w(self):
        def cap(repeat, value, learned=None):
            return capacity.Capacity(repeat, learned=learned, crossing=capacity.Crossing(
                value, None if value is None else value * 0.9, None, 40))
        cases = [([cap(64, 2000.0), cap(1024, 3000.0)], (1024, 3000.0)),
                 ([cap(64, 2000.0), cap(1024, None, learned=8000)], (64, 2000.0)),
                 ([cap(64, None, learned=1000), cap(1024, None, learned=4000)], (1024, 4000.0)),
                 ([cap(64, None)], None)]
        for caps, want in cases:
            with self.subTest(want=want):
                found = memorisation.capacity_for_curves(memorisation.ProbeRun(capacities=caps))
                self.assertEqual(None if found is None else (found[0].repeat, found[1]), want)


class InTheRun(unittest.TestCase):
    """What the run hands the probe and plans for it."""

    def test_the_probe_walks_from_a_seed_of_its_own(self):
        # The timings shuffle from the run's seed and the files are made
        # from the next; the probe starts two on, its calls each one more.
        from bitcount_experiment import run as runs
        b = Build(Path("/b/bitcount"))
        exp = Experiment([b], [], [], settings("/b/bitcount", "--seed", "7"), {})
        log = mock.Mock()
        given = []

        def build(probed, found, lengths, sizes, repeats, pairs, seed, extras, tick,
                  simulate=False):
            given.append(seed)
            probed.walks.append(memorisation.Walks(64, [point(300, [6.0], [5.0], [4.0])]))
            probed.judge()
        with mock.patch.object(memorisation, "probe_build", build):
            runs._walk(exp, log, b, Path("probe"), (300,), (64,), (1, 5), 9, 7, False, False)
        self.assertEqual(given, [9])
        self.assertNotIn(given[0], (7, 8))

    def test_the_plans_least_and_most_probe_seconds(self):
        from bitcount_experiment import run as runs
        from bitcount_experiment.progress import Progress
        b = Build(Path("/b/bitcount"))
        exp = Experiment([b], [], [], settings("/b/bitcount", "--simulation", "none",
                                               "--models", "none", "--probe-sizes", "250,1000",
                                               "--probe-repeats", "4"), {})
        progress = Progress(stream=io.StringIO())
        with mock.patch.object(memorisation, "find", lambda path, explicit, *a: Path("probe")):
            runs.plan(exp, progress)
        s = exp.settings
        least, most = memorisation.planned_seconds((250, 1000), (4,), s.probe_pairs,
                                                   not s.quick, False)
        self.assertLess(least, most)
        phase = progress.phases["probe"]
        self.assertEqual((phase.cost, phase.cost_most), (least, most))
        self.assertEqual((phase.units, phase.most),
                         memorisation.planned_walks((250, 1000), (4,), s.probe_pairs, True))


class Extras(unittest.TestCase):
    """The parts of the probe's run sized from C(W): the curves, the period
    control and the simulated walk, over a run whose C(64) is 2,000 and
    C(1,024) 1,200."""

    @staticmethod
    def two_ws(learned=None):
        caps = [capacity.Capacity(64, crossing=capacity.Crossing(2000.0, 1800.0, 2200.0, 90)),
                capacity.Capacity(1024, learned=learned, points=(point(300, [6.0], [5.0]),
                                                                  point(3000, [9.0], [5.0])),
                                  crossing=capacity.Crossing(1200.0, 1000.0, 1400.0, 90))]
        return memorisation.ProbeRun(capacities=caps)

    def test_the_curves_at_a_quarter_once_and_four_times_c_of_w(self):
        ks = []
        with mock.patch.object(memorisation, "run_curve",
                               lambda probe, k, lo, hi, seed: ks.append(k) or []):
            memorisation._curves(self.two_ws(), Path("probe"), (1, 5), 3, lambda *a: None)
        self.assertEqual(ks, [300, 1200, 4800])

    def test_the_period_control_repeats_half_c_of_w_at_its_w(self):
        calls = []

        def walks(probe, ks, lo, hi, pairs, seed, repeat, copies=1):
            calls.append((ks, pairs, repeat, copies))
            return [point(ks[0], [6.0], [5.0])]
        run = self.two_ws()
        with mock.patch.object(memorisation, "run_walks", walks):
            memorisation._period(run, Path("probe"), (1, 5), 3, lambda *a: None)
        self.assertEqual(calls, [([600], 12, 1024, 4)])
        self.assertEqual(run.period_of, 1200.0)

    def test_the_simulated_walk_is_of_the_last_ws_learned_bound_or_its_largest(self):
        for learned, k in ((1100, "1100"), (None, "3000")):
            with self.subTest(learned=learned):
                argv = []

                def simulate(args, out, **kw):
                    argv.extend(args)
                    raise callgrind.SimulationUnavailable("stopped here")
                with mock.patch.object(memorisation.callgrind, "simulate", simulate):
                    memorisation._walk_branches(self.two_ws(learned), Path("probe"), (1, 5), 3,
                                                lambda *a: None)
                self.assertEqual(argv[1:5], ["walk", "--repeat", "0", k])

    def test_the_sizes_simulated_are_the_effect_walks_and_one_a_doubling(self):
        run = memorisation.ProbeRun(capacities=[capacity.Capacity(64, points=tuple(
            point(k, [6.0], [5.0]) for k in GRID + [10000]))])
        self.assertEqual(run.simulated_ks(), {250, 500, 1000, 2000, 4000, 8000, 10000})

    def test_the_misses_implied_are_the_time_above_the_reference_over_a_miss(self):
        # 8 and 10 ns a string above 4 and 5: 4 and 5 above, median 4.5,
        # at 1.5 ns a miss.
        p = point(300, [8.0, 10.0], [5.0, 5.0], [4.0, 5.0])
        self.assertEqual(p.above_reference("generated"), 4.5)
        self.assertEqual(p.implied("generated", 1.5), 3.0)
        self.assertIsNone(p.implied("generated", 0.0))



def by_hand(k: int, generated: list[float]) -> ProbePoint:
    """A walk whose pairs' branch-free walks take 10 ns a string and
    never-seen strings 20: a pair's unlearned share is (generated - 10) / 10."""
    n = len(generated)
    return ProbePoint(k, 64, "available", {"generated": generated, "sorted": [5.0] * n,
                                           "branch-free": [10.0] * n,
                                           "never-seen": [20.0] * n}, [])


class MoreSentences(unittest.TestCase):
    def test_more_pairs_are_offered_below_the_fewest_a_walk_needs(self):
        # The smallest walk learned (share 0, line 1/2); 1,000 strings half
        # learned: 4 of 8 pairs could be settled by more, 5 of 9 not.
        for pairs, settle in ((8, True), (9, False)):
            with self.subTest(pairs=pairs):
                half = [10.0] * (pairs - 4) + [20.0] * 4
                cap = capacity.judge(64, [by_hand(500, [10.0] * pairs), by_hand(1000, half)],
                                     given_effect=2.0)
                self.assertEqual(cap.verdicts, (stats.LEARNED, stats.UNDECIDED))
                text = memorisation.verdict_sentence(cap)
                self.assertEqual("more pairs (--probe-pairs) would settle 1,000 strings" in text,
                                 settle)
                self.assertEqual("more pairs would not settle it" in text, not settle)

    def test_the_phases_pairs_are_counted_over_every_w(self):
        first = probe_grid(GRID, knee(2000), pairs=20, fast_share=0.4, seed=5)
        later = probe_grid(GRID, knee(2000), repeat=1024, pairs=9, fast_share=0.4, seed=6)
        run = memorisation.ProbeRun(walks=[memorisation.Walks(64, first),
                                           memorisation.Walks(1024, later)])
        run.judge()
        fast = sum(c.mix[capacity.FAST] for c in run.capacities)
        total = fast + sum(c.mix[capacity.SLOW] for c in run.capacities)
        self.assertEqual(total, 20 * len(GRID) + 9 * len(GRID))
        self.assertIn(f"in {fast:,} pairs ({fast / total:.0%}, fast)",
                      memorisation.phase_sentence(run))

    def test_a_crossing_beyond_the_grid_names_the_end_it_lies_beyond(self):
        cases = [(capacity.Crossing(None, None, 250.0, 30, below=True), "below 250"),
                 (capacity.Crossing(None, 8000.0, None, 30), "at least 8,000"),
                 (capacity.Crossing(2000.0, None, 2400.0, 30),
                  "about 2,000 (95% interval below the smallest walk-2,400)")]
        for c, said in cases:
            with self.subTest(said):
                self.assertEqual(memorisation.crossing_text(c, 250, 8000), said)

    def test_the_period_control_is_judged_at_its_own_w(self):
        # At W 64 the smallest walk is learned outright (line 1/2); at W
        # 1,024 its share is 0.4 (line 0.7). The period's pairs, at share
        # 0.6, are learned by W 1,024's line alone.
        def cap(repeat, smallest):
            return capacity.judge(repeat, [by_hand(500, smallest),
                                           by_hand(1000, [20.0] * 9)], given_effect=2.0)
        run = memorisation.ProbeRun(capacities=[cap(64, [10.0] * 9), cap(1024, [14.0] * 9)])
        run.period = by_hand(250, [16.0] * 9)
        run.period.repeat, run.period.copies, run.period_of = 1024, 4, 900.0
        self.assertAlmostEqual(run.capacities[1].line, 0.7)
        text = memorisation.period_sentence(run, run.capacities[0])
        self.assertIn("at W 1,024: 9 of 9 pairs learned", text)


class FindingTheProbe(unittest.TestCase):
    def test_a_probe_answers_misuse_with_its_usage(self):
        usage = b"usage\n<prog> walk ...\n<prog> curve ...\n<prog> miss-cost ...\n"
        cases = [(1, usage, True), (0, usage, False), (1, b"usage\n<prog> walk\n", False),
                 (2, b"", False)]
        for status, out, fine in cases:
            with self.subTest(status=status, out=out):
                answer = mock.Mock(status=status, out=out)
                with mock.patch.object(memorisation.runner, "run", lambda *a, **kw: answer):
                    if fine:
                        memorisation.check(Path("probe"))
                    else:
                        with self.assertRaises(memorisation.ProbeFailed):
                            memorisation.check(Path("probe"))

    def test_an_explicit_probe_and_its_twin_only_where_it_is(self):
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            probe = Path(d, "bitcount-probe")
            probe.touch()
            self.assertEqual(memorisation.find(Path("/b/bitcount"), probe), probe)
            self.assertIsNone(memorisation.find(Path("/b/bitcount"), probe,
                                                "bitcount-probe-branchless"))
            twin = Path(d, "bitcount-probe-branchless")
            twin.touch()
            self.assertEqual(memorisation.find(Path("/b/bitcount"), probe,
                                               "bitcount-probe-branchless"), twin)


if __name__ == "__main__":
    unittest.main()
