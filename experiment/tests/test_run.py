"""The run's stages where they decide something before the timings: the
estimate that warns of a long run of the user's files."""
import io
import json
import tempfile
import unittest
from pathlib import Path

from unittest import mock

from bitcount_experiment import budget, costs, memorisation, rounds, run, runner
from bitcount_experiment.run_data import (ORDERS, Build, Cell, Dataset, Experiment, Timing,
                                          Simulation)
from bitcount_experiment.progress import Progress
from tests.support import settings


def experiment(counted_bytes: int, *argv: str) -> tuple[Experiment, io.StringIO]:
    b = Build(Path("/b/bitcount"))
    d = Dataset(1, 100, counted_bytes // 50, axes={"file"}, label="big.txt",
                source=Path("/data/big.txt"), counted_bytes=counted_bytes)
    exp = Experiment([b], [d], [Cell(b, d)],
                     settings("/b/bitcount", "--file", "big.txt", *argv), {})
    return exp, io.StringIO()


class LongRuns(unittest.TestCase):
    def warnings(self, counted_bytes: int, *argv: str) -> str:
        exp, stream = experiment(counted_bytes, *argv)
        s = exp.settings
        run.warn_long(exp, run.Log(exp, Progress(stream=stream)),
                      s.rounds, s.quick, bool(s.files))
        return stream.getvalue()

    def test_a_run_past_its_share_says_so_and_how_to_cut_it(self):
        # 10 runs of each order, at 3.5 ms, 33 ns a string and 17.5 ns a byte:
        # a GB is past 2 minutes; before them, making its orders.
        text = self.warnings(10**9)
        self.assertIn("the timings will take about", text)
        self.assertIn("past their 120 s share of the run", text)
        self.assertIn("fewer rounds (--rounds) or fewer or smaller files (--file)", text)
        seconds = float(text.split("about ")[1].split(" s")[0])
        self.assertAlmostEqual(seconds, 4 * 10 * (0.0035 + 2 * 10**7 * 33e-9 + 10**9 * 17.5e-9),
                               delta=1)
        making = float(text.split("after about ")[1].split(" s")[0])
        self.assertAlmostEqual(making, 2 * 10**7 * 1500e-9 + 10**9 * 40e-9, delta=1)

    def test_making_the_orders_counts_against_the_share(self):
        # 160 MB: the timings alone 0.88 + 160e6 * 720e-9 = 116 s, within
        # 120; making the orders adds 160e6 * 70e-9 = 11 s.
        self.assertIn("past their 120 s share", self.warnings(160 * 10**6))

    def test_a_run_within_its_share_or_quick_is_reckoned_against_its_own(self):
        self.assertEqual(self.warnings(10**6), "")
        # The quick run's share is smaller: the same file is past it.
        self.assertIn(f"past their {budget.QUICK.timings:g} s share",
                      self.warnings(5 * 10**7, "--quick"))
        self.assertEqual(self.warnings(5 * 10**7), "")


class Share(unittest.TestCase):
    def test_a_target_the_share_leaves_no_time_for_is_one_line_and_recorded(self):
        # Generated and shuffled wander a fifth between rounds, sorted and
        # reversed don't: 9 rounds give 1.5 (1.5-1.8) or so, far from 2%.
        b = Build(Path("/b/bitcount"))
        d = Dataset(1, 5, 100, files={o: Path(f"/d/{o}.txt") for o in ORDERS})
        exp = Experiment([b], [d], [Cell(b, d)], settings("/b/bitcount"), {})
        stream = io.StringIO()
        calls = iter(range(10**6))

        def measure(path, file):
            k = next(calls)
            return 0, (1.0 if file.stem in ("sorted", "reversed") else 1.5 + k % 3 / 10)
        with mock.patch.object(rounds.tool, "measure", side_effect=measure):
            run.time_datasets(exp, run.Log(exp, Progress(stream=stream)), 9, 1, 2.0, 200,
                              share=0.0)
        p = exp.cells[0].precision
        self.assertEqual((p.rounds, p.target_pct, p.short, p.out_of_time), (9, 2.0, "time", True))
        self.assertGreater(p.reached_pct, 2.0)
        self.assertEqual(exp.stopped_short, ["1-5, 100 strings"])
        self.assertIn(f"1-5, 100 strings: ran out of the timings' 0 s share of the run after 9 "
                      f"rounds, at ±{p.reached_pct:.1f}% against a target of ±2%",
                      stream.getvalue())


BUILDS = (Path("/b/a/bitcount"), Path("/b/b/bitcount"))


def timed(seed: int = 1, rounds_: int = 3, failed: int | None = None
          ) -> tuple[Experiment, list[tuple[Path, Path]], Progress]:
    """Two builds over three sets of strings, timed by a stand-in whose
    every time says which build, set and order it timed (build 1 or 2 in
    its thousands, the order in its hundreds, the set in its units); the
    calls it got, in order, and the run's progress."""
    # The first build named by a path that isn't where it resolves.
    s = settings("/b/x/../a/bitcount", str(BUILDS[1]), "--ranges", "1-1,1-3", "--strings",
                 "100", "--counts", "50,100", "--count-lengths", "1-3")
    with mock.patch.object(run.runner, "open_files_problem", return_value=None), \
            mock.patch.object(run.tool, "check"), \
            mock.patch.object(run.executable, "describe", side_effect=lambda path: Build(path)):
        exp = run.prepare(s, {})
    for n, d in enumerate(exp.datasets):
        d.files = {o: Path(f"/d/{n}/{o}.txt") for o in ORDERS}
    if failed is not None:
        exp.cells[failed].failure = "its orders couldn't be made"
    calls = []

    def measure(path, file):
        calls.append((path, file))
        return 0, 1000.0 * (BUILDS.index(path) + 1) + 100 * ORDERS.index(file.stem) \
            + int(file.parent.name)
    progress = Progress(stream=io.StringIO())
    progress.plan("timings", len(exp.cells) * 4 * (1 + rounds_))
    with mock.patch.object(rounds.tool, "measure", side_effect=measure):
        run.time_datasets(exp, run.Log(exp, progress), rounds_, seed, None, 100)
    return exp, calls, progress


class Timings(unittest.TestCase):
    def test_the_sets_and_cells_in_their_order(self):
        # Lengths, then counts; the count sweep's 100 strings of 1-3 are
        # the length sweep's, made once, among its neighbours.
        exp = timed()[0]
        self.assertEqual([(d.lo, d.hi, d.strings, sorted(d.axes)) for d in exp.datasets],
                         [(1, 1, 100, ["length"]), (1, 3, 50, ["count"]),
                          (1, 3, 100, ["count", "length"])])
        self.assertEqual([(exp.datasets.index(c.dataset), c.build.path) for c in exp.cells],
                         [(n, b) for n in range(3) for b in BUILDS])
        # Each build shown as the command line named it.
        self.assertEqual([b.shown for b in exp.builds], ["/b/x/../a/bitcount", str(BUILDS[1])])

    def test_a_warm_up_and_each_round_every_cell_and_order_once(self):
        exp, calls, progress = timed()
        # 2 builds * 4 orders * (the warm-up + 3 rounds) for each of 3 sets.
        self.assertEqual(len(calls), 3 * 8 * 4)
        self.assertEqual(progress.done, len(calls))
        # Each step weighed by what one run of its set costs.
        timings = progress.phases["timings"]
        self.assertAlmostEqual(timings.done_cost + timings.under_way,
                               sum(32 * costs.step_costs(d)[1] for d in exp.datasets))
        # Every cell's precision is its own rounds'.
        self.assertEqual([c.precision.rounds for c in exp.cells], [3] * 6)
        for cell in exp.cells:
            n = exp.datasets.index(cell.dataset)
            for order in ORDERS:
                with self.subTest(set=n, build=cell.build.path.parent.name, order=order):
                    runs = cell.runs[order]
                    self.assertEqual([(r.round, r.warmup) for r in runs],
                                     [(0, True), (1, False), (2, False), (3, False)])
                    # Its own build's, set's and order's times, none other's.
                    self.assertEqual({r.ms for r in runs}, {
                        1000.0 * (BUILDS.index(cell.build.path) + 1)
                        + 100 * ORDERS.index(order) + n})
                    self.assertEqual(runs[0].position, ORDERS.index(order))
        # Every set is timed apart, its warm-up first, build by build in
        # the orders' own order; a round's run's position is its place in
        # its round as timed.
        for n, d in enumerate(exp.datasets):
            mine = [c for c in calls if c[1].parent.name == str(n)]
            self.assertEqual(mine, calls[n * 32:(n + 1) * 32])
            self.assertEqual(mine[:8], [(b, d.files[o]) for b in BUILDS for o in ORDERS])
            by_call = {(r.round, r.position): (c.build.path, d.files[o])
                       for c in exp.cells if c.dataset is d
                       for o in ORDERS for r in c.runs[o] if not r.warmup}
            self.assertEqual([by_call[k] for k in sorted(by_call)], mine[8:])

    def test_each_round_in_an_order_of_its_own_from_the_seed(self):
        def orders(seed):
            exp, calls, _ = timed(seed)
            return [tuple(calls[i:i + 8]) for i in range(8, len(calls), 8) if i % 32]
        first = orders(1)
        self.assertEqual(orders(1), first, "the same seed times in another order")
        self.assertGreater(len(set(first)), 1, "every round in the same order")
        self.assertNotEqual(orders(2), first)

    def test_a_set_that_couldnt_be_made_is_not_timed_and_the_rest_are(self):
        exp, calls, _ = timed(failed=2)
        self.assertEqual({c[1].parent.name for c in calls}, {"0", "2"})
        self.assertEqual(len(calls), 2 * 32)
        self.assertEqual([sum(map(len, c.runs.values())) for c in exp.cells],
                         [16, 16, 0, 0, 16, 16])


class Seeds(unittest.TestCase):
    def test_each_stage_takes_the_seed_the_record_gives_it(self):
        # The recorded seeds run the same run again: the orders (the sets'
        # and the probe's sets alike, which may be one), the rounds' order
        # and the probe's walks.
        exp, _ = experiment(1000, "--seed", "40", "--simulation", "none", "--models", "none")
        made, walked = [], []

        def make(exp_, d, scratch, seed, lines):
            made.append((d.strings, seed))

        def walk(probed, probe, lengths, sizes, repeats, pairs, seed, *args, **kw):
            walked.append(seed)
            probed.walks.append(memorisation.Walks(64, [memorisation.ProbePoint(
                1000, 64, "unavailable", {"generated": [2.0], "sorted": [1.0]}, [])]))
            probed.judge()
        log = run.Log(exp, Progress(stream=io.StringIO()))
        with mock.patch.object(run, "_make", side_effect=make), \
                mock.patch.object(run, "time_datasets") as timings, \
                mock.patch.object(run.memorisation, "find", return_value=Path("/p/probe")), \
                mock.patch.object(run.memorisation, "probe_build", side_effect=walk), \
                mock.patch.object(run.machine, "load_average", return_value=[0.0] * 3):
            run.measure_all(exp, log, Path("/nowhere"))
        seeds = json.loads(json.dumps(exp.settings.recorded()))["seeds"]
        self.assertEqual(made, [(20, seeds["shuffled_order"]),
                                (1000, seeds["shuffled_order"])])
        self.assertEqual(timings.call_args.args[3], seeds["rounds"])
        self.assertEqual(walked, [seeds["probe"]])
        self.assertEqual(len(set(seeds.values())), 3)


class Simulations(unittest.TestCase):
    def test_each_cell_keeps_its_own_builds_figures(self):
        builds = [Build(b) for b in BUILDS]
        d = Dataset(1, 3, 100, files={o: Path(f"/d/{o}.txt") for o in ORDERS})
        cells = [Cell(b, d) for b in builds]
        exp = Experiment(builds, [d], cells, settings(*map(str, BUILDS)), {})
        results = {(b.path, d.files[o]): Simulation(1000, 10 * (n + 1) + i, [])
                   for n, b in enumerate(builds) for i, o in enumerate(ORDERS)}
        run._keep_simulations(exp, run.Log(exp, Progress(stream=io.StringIO())), results, {})
        self.assertEqual([[c.simulation[o].mispredicted for o in ORDERS] for c in cells],
                         [[10, 11, 12, 13], [20, 21, 22, 23]])


class Outliers(unittest.TestCase):
    def test_a_far_sample_is_named_with_its_build_only_among_several(self):
        # Generated's fifth round ten times the others'.
        def exp_of(paths):
            builds = [Build(p, compiler="gcc 12.2.0", form=f) for p, f in
                      zip(paths, ("branch per bit", "branch-free"))]
            d = Dataset(1, 3, 100)
            cells = [Cell(b, d) for b in builds[:1]]
            for o in ORDERS:
                cells[0].runs[o] = [Timing(r, 0, 20.0 if (o, r) == ("generated", 5)
                                        else 2.0 + r / 100) for r in range(1, 6)]
            return Experiment(builds, [d], cells, settings(*map(str, paths)), {})
        for paths, prefix in (((BUILDS[0],), ""),
                              (BUILDS, "gcc 12.2.0, branch per bit, ")):
            with self.subTest(builds=len(paths)):
                exp = exp_of(paths)
                run.flag_outliers(exp, run.Log(exp, Progress(stream=io.StringIO())))
                self.assertEqual(exp.warnings, [
                    f"outlier in {prefix}1-3, 100 strings: generated round 5: 20.000 ms against "
                    "a median of 2.030 ms. A quieter machine or more rounds (--rounds, "
                    "--target-ci) would steady it"])


class Plan(unittest.TestCase):
    def test_the_probe_is_planned_from_its_least_to_its_most(self):
        # Its rounds near C(W) may take a quarter of the most or all of it:
        # the time left at its start spans both, the writing after it; a
        # quick run walks no such rounds and plans one figure.
        for quick in (False, True):
            with self.subTest(quick=quick), tempfile.TemporaryDirectory() as d:
                found = Path(d, "bitcount-probe")
                found.write_text("")
                exp, _ = experiment(1000, "--probe", str(found), "--simulation", "none",
                                    "--models", "none", *(["--quick"] if quick else []))
                s = exp.settings
                least, most = memorisation.planned_seconds(
                    s.probe_sizes, s.probe_repeats, s.probe_pairs, not quick, False)
                walks = memorisation.planned_walks(s.probe_sizes, s.probe_repeats,
                                                   s.probe_pairs, not quick)
                self.assertEqual(least == most, quick)
                progress = Progress(stream=io.StringIO())
                run.plan(exp, progress)
                progress.start("probe")
                lo, hi = progress.left()
                writing = sum(costs.writing_steps(exp).values())
                self.assertAlmostEqual(lo, least + writing)
                self.assertAlmostEqual(hi, most + writing)
                planned = progress.phases["probe"]
                self.assertEqual((planned.units, planned.most), walks)


class Probe(unittest.TestCase):
    def probe(self, walk) -> tuple[Experiment, str]:
        exp, stream = experiment(1000)
        exp.settings = settings("/b/bitcount", "--counts", "none")
        log = run.Log(exp, Progress(stream=stream))
        found = {BUILDS[0]: Path("/b/a/bitcount-probe")}
        exp.builds = [Build(b) for b in BUILDS]
        with mock.patch.object(run.memorisation, "find", side_effect=lambda b, e: found.get(b)), \
                mock.patch.object(run.memorisation, "probe_build", side_effect=walk):
            run.probe(exp, log, Path("/nowhere"), None, (1000,), (64,), (1, 5), 9, 7, False,
                      False, None)
        return exp, stream.getvalue()

    def test_walks_so_far_are_kept_when_the_probe_fails_and_a_missing_one_is_said(self):
        def walk(probed, probe, lengths, sizes, repeats, pairs, seed, extras, tick,
                 simulate=False):
            self.assertEqual((probe, seed), (Path("/b/a/bitcount-probe"), 7 + 2))
            probed.walks.append(memorisation.Walks(64, [memorisation.ProbePoint(
                1000, 64, "unavailable", {"generated": [2.0], "sorted": [1.0]}, [])]))
            probed.judge()
            raise runner.ProgramFailed("bitcount-probe failed (exit 1)")
        exp, said = self.probe(walk)
        a, b = map(str, BUILDS)
        self.assertEqual([p.k for p in exp.probe[a].points], [1000])
        self.assertEqual(exp.probe_problem, {a: "bitcount-probe failed (exit 1)",
                                             b: "no bitcount-probe beside it"})
        self.assertNotIn(b, exp.probe)
        self.assertIn("the memorisation probe failed: bitcount-probe failed (exit 1)", said)
        self.assertIn(f"no bitcount-probe beside {b}: memorisation columns say unavailable",
                      said)

    def test_a_probe_that_walked_nothing_leaves_no_record(self):
        def walk(probed, *args, **kw):
            raise runner.ProgramFailed("bitcount-probe failed (exit 1)")
        exp, _ = self.probe(walk)
        self.assertEqual(exp.probe, {})


if __name__ == "__main__":
    unittest.main()
