"""The rounds' order: every build times every order once a round, the
builds' runs mixed together, so that drift falls on all of them alike."""
import json
import random
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import rounds
from bitcount_experiment.run_data import ORDERS, Build, Cell, Dataset, Timing


def rounds_ran(seed: int, builds: int = 2, count: int = 8) -> list[list[tuple[int, str]]]:
    """Each round's (build, order) runs, in the order they ran."""
    dataset = Dataset(1, 5, 100, files={o: Path(f"/d/{o}.txt") for o in ORDERS})
    cells = [Cell(Build(Path(f"/b{i}/bitcount")), dataset) for i in range(builds)]
    timer = rounds.Timer(cells, random.Random(seed), lambda _: None, AssertionError)
    with mock.patch.object(rounds.tool, "measure", return_value=(0, 1.0)):
        timer.warm_up()
        for _ in range(count):
            timer.round()
    ran = [[] for _ in range(count)]
    for i, cell in enumerate(cells):
        for order in ORDERS:
            for run in cell.runs[order]:
                if not run.warmup:
                    ran[run.round - 1].append((run.position, (i, order)))
    return [[job for _, job in sorted(r)] for r in ran]


class RoundOrder(unittest.TestCase):
    def test_each_round_runs_every_build_and_order_once(self):
        jobs = sorted((i, o) for i in range(2) for o in ORDERS)
        for r, ran in enumerate(rounds_ran(seed=1), start=1):
            self.assertEqual(sorted(ran), jobs, f"round {r}")

    def test_the_order_is_a_seeded_shuffle_of_both_builds_together(self):
        ran = rounds_ran(seed=1)

        def blocks(r):
            # One build's runs all before the other's.
            builds = [b for b, _ in r]
            return builds == sorted(builds) or builds == sorted(builds, reverse=True)

        cases = [
            ("rounds differ", len({tuple(r) for r in ran}) > 1),
            ("another seed, another order", rounds_ran(seed=2) != ran),
            ("the same seed, the same order", rounds_ran(seed=1) == ran),
            ("the builds' runs are mixed", not all(blocks(r) for r in ran)),
        ]
        for name, holds in cases:
            with self.subTest(name):
                self.assertTrue(holds)


def timer_over(times: dict[str, list[float]]) -> rounds.Timer:
    """A timer whose one cell ran times[order][r] in round r + 1."""
    cell = Cell(Build(Path("/b/bitcount")), Dataset(1, 5, 100))
    for order in ORDERS:
        cell.runs[order] = [Timing(r + 1, 0, ms) for r, ms in enumerate(times[order])]
    return rounds.Timer([cell], random.Random(1), lambda _: None, AssertionError)


class Target(unittest.TestCase):
    def test_within_only_when_every_answer_ratio_is_within_the_target_at_95_percent(self):
        # Sorted and reversed 10 ms, generated and shuffled 20 ms throughout:
        # every interval a point. Made wide, shuffled runs 20, 22 and 24 ms in
        # turn: its ratios' ranks 2 and 8 of nine give 2.2 (2.0-2.4).
        # Lopsided, 20, 20 and 24: 2.0 (2.0-2.4), 20% above its median.
        steady = {"generated": [20.0] * 9, "sorted": [10.0] * 9, "reversed": [10.0] * 9,
                  "shuffled": [20.0] * 9}
        wide = dict(steady, shuffled=[20.0, 22.0, 24.0] * 3)
        cases = [
            ("steady, 9 rounds", steady, 0.0, True),
            ("steady, 5 rounds: no 95% interval", {o: t[:5] for o, t in steady.items()},
             0.0, False),
            # Shuffled/sorted 2.2 (2.0-2.4): 9.1% either side of its median.
            ("shuffled wide", wide, 100 * 0.2 / 2.2, False),
            ("generated wide above its median",
             dict(steady, generated=[20.0, 20.0, 24.0] * 3), 20.0, False),
            # The control: reversed/sorted 1.1 (1.0-1.2) holds nothing up.
            ("reversed wide", dict(steady, reversed=[10.0, 11.0, 12.0] * 3), 0.0, True),
        ]
        for name, times, widest, narrow in cases:
            with self.subTest(name):
                t = timer_over(times)
                self.assertAlmostEqual(t.widest_pct(), widest)
                self.assertEqual(t.within(5.0), narrow)
        self.assertTrue(timer_over(wide).within(10.0))


RECORDED = json.loads((Path(__file__).parent / "fixtures" / "rounds-recorded.json").read_text())


class Replayed:
    """Timers over recorded rounds, one a dataset: round r gets the r-th
    recorded time of each order (the warm-up the first), and takes
    seconds[range] of a clock that only the rounds move. The warm-up and
    the first `least` rounds run at once; then the clock starts at 0."""

    def __init__(self, recorded: list[dict], least: int, seconds: dict[str, float],
                 replace: dict | None = None):
        self.now = 0.0
        self.seconds = seconds
        self.times = {c["range"]: dict(c["ms"], **(replace or {}).get(c["range"], {}))
                      for c in recorded}
        rng = random.Random(1)
        self.timers = [rounds.Timer([Cell(Build(Path("/b/bitcount")), self._dataset(c))], rng,
                                    self._tick, AssertionError, clock=lambda: self.now)
                       for c in recorded]
        with mock.patch.object(rounds.tool, "measure", side_effect=self._measure):
            for t in self.timers:
                t.warm_up()
                for _ in range(least):
                    t.round()
        self.now = 0.0
        # Each round added: its dataset, every dataset's widest answer and
        # the seconds of its last round, as it was chosen.
        self.chosen: list[tuple[str, dict[str, tuple[float, float]]]] = []

    @staticmethod
    def _dataset(c: dict) -> Dataset:
        lo, hi = map(int, c["range"].split("-"))
        return Dataset(lo, hi, c["strings"],
                       files={o: Path(f"/{c['range']}/{o}.txt") for o in ORDERS})

    def _tick(self, step: str) -> None:
        # Each of a round's four runs moves the clock by a quarter of its seconds.
        if "round" in step:
            self.now += self.seconds[step.split(",")[0]] / 4

    def _measure(self, path, file):
        name, order = file.parent.name, file.stem
        timer = next(t for t in self.timers if t.cells[0].dataset.range == name)
        return 0, self.times[name][order][max(0, timer.rounds - 1)]

    def narrow(self, target: float, most: int, share: float) -> dict[int, str]:
        original = rounds.Timer.round

        def round_of(timer):
            self.chosen.append((timer.cells[0].dataset.range, {
                t.cells[0].dataset.range: (t.widest_pct(), t.last_round_s)
                for t in self.timers if t.rounds < most and not t.within(target)}))
            return original(timer)
        with mock.patch.object(rounds.tool, "measure", side_effect=self._measure), \
                mock.patch.object(rounds.Timer, "round", round_of):
            return rounds.narrow(self.timers, target, most, lambda: share - self.now)


def widest(short_of: dict[str, tuple[float, float]], left: float | None = None) -> str:
    """The widest answer of those whose last round fits in `left` seconds."""
    fits = {k: w for k, (w, s) in short_of.items() if left is None or s <= left}
    return max(fits, key=fits.get)


class Narrowing(unittest.TestCase):
    SECONDS = dict.fromkeys(("1-1", "1-5", "3-3"), 0.1)

    def test_each_round_goes_to_the_widest_answer_of_those_still_short(self):
        # Recorded rounds of 1-1, 1-5 and 3-3: 9 first, then up to 24 for a 1% target.
        r = Replayed(RECORDED["cells"], 9, self.SECONDS)
        short = r.narrow(1.0, 24, share=1000.0)
        for chosen, short_of in r.chosen:
            self.assertEqual(chosen, widest(short_of), short_of)
        # Not one dataset's rounds alone: the rounds went where the width was.
        self.assertGreater(len({c for c, _ in r.chosen}), 1)
        for i, t in enumerate(r.timers):
            with self.subTest(t.cells[0].dataset.range):
                reached = t.within(1.0)
                self.assertEqual(t.rounds == 24, not reached)
                self.assertEqual(short.get(i), None if reached else "max rounds")

    def test_the_control_never_holds_the_rounds(self):
        # At 9 recorded rounds every answer is within 10%, but 3-3's reversed
        # over sorted is 0.968 (0.90-1.08), 11.9% wide. Made to wander 20% a
        # round as well, 1-5's reversed changes nothing either.
        sorted_ms = RECORDED["cells"][1]["ms"]["sorted"]
        wandering = {"1-5": {"reversed": [ms * (1.0 + k % 3 / 5)
                                          for k, ms in enumerate(sorted_ms)]}}
        for name, replace in (("as recorded", None), ("1-5 wandering", wandering)):
            with self.subTest(name):
                r = Replayed(RECORDED["cells"], 9, self.SECONDS, replace=replace)
                self.assertEqual(r.narrow(10.0, 24, share=1000.0), {})
                self.assertEqual([t.rounds for t in r.timers], [9, 9, 9])
                wide = [rounds.stats.median_interval(t.cells[0].paired_ratios("reversed"))
                        .half_width_pct for t in r.timers]
                self.assertGreater(wide[2], 10.0)
                if replace:
                    self.assertGreater(wide[1], 10.0)

    def test_the_share_stops_the_rounds_and_a_cheaper_one_that_fits_goes_on(self):
        # 1-1's rounds take 4 s and 1-5's 1 s, against a 0.1% target neither
        # reaches and 6 s left: each round goes to the widest whose round
        # fits in the seconds left, until none fits.
        r = Replayed(RECORDED["cells"][:2], 9, {"1-1": 4.0, "1-5": 1.0})
        short = r.narrow(0.1, 100, share=6.0)
        self.assertEqual(short, {0: "time", 1: "time"})
        spent = 0.0
        for chosen, short_of in r.chosen:
            self.assertEqual(chosen, widest(short_of, 6.0 - spent), short_of)
            spent += short_of[chosen][1]
        self.assertEqual(spent, 6.0)
        self.assertEqual(r.now, 6.0)
        added = [t.rounds - 9 for t in r.timers]
        self.assertIn(added, ([1, 2], [0, 6]))


class Failures(unittest.TestCase):
    def test_a_wrong_counter_drops_that_build_and_the_others_go_on(self):
        dataset = Dataset(1, 5, 100, files={o: Path(f"/d/{o}.txt") for o in ORDERS},
                          counter=300)
        good, bad = Build(Path("/good/bitcount")), Build(Path("/bad/bitcount"))
        cells = [Cell(good, dataset), Cell(bad, dataset)]
        failures = []
        timer = rounds.Timer(cells, random.Random(1), lambda _: None, failures.append)

        def measure(path, file):
            wrong = path == bad.path and file.name == "reversed.txt"
            return (301 if wrong else 300), 1.0
        with mock.patch.object(rounds.tool, "measure", side_effect=measure):
            timer.warm_up()
            timer.round()
        self.assertEqual(timer.live(), [cells[0]])
        self.assertEqual(len(failures), 1)
        self.assertIn("/bad/bitcount counted 301 on the reversed order, where its strings hold "
                      "300 set bits", failures[0])
        self.assertEqual([len(cells[0].runs[o]) for o in ORDERS], [2] * 4)
        # Nothing of the dropped build's after the failure.
        self.assertEqual(len(cells[1].runs["reversed"]), 0)
        self.assertEqual(cells[1].rounds(), 0)


if __name__ == "__main__":
    unittest.main()
