"""The rounds' order: every build times every order once a round, the
builds' runs mixed together, so that drift falls on all of them alike."""
import random
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import rounds
from bitcount_experiment.model import ORDERS, Build, Cell, Dataset, Run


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
        cell.runs[order] = [Run(r + 1, 0, ms) for r, ms in enumerate(times[order])]
    return rounds.Timer([cell], random.Random(1), lambda _: None, AssertionError)


class Target(unittest.TestCase):
    def test_narrow_only_when_every_ratio_is_within_the_target_at_95_percent(self):
        # Sorted 10 ms and generated 20 ms throughout: every interval a
        # point. Made wide, reversed runs 10, 11 and 12 ms in turn: its
        # ratios' ranks 2 and 8 of nine give 1.1 (1.0-1.2). Lopsided, 10, 10
        # and 12: 1.0 (1.0-1.2), 20% above its median and none below.
        steady = {"generated": [20.0] * 9, "sorted": [10.0] * 9, "reversed": [10.0] * 9,
                  "shuffled": [20.0] * 9}
        wide = dict(steady, reversed=[10.0, 11.0, 12.0] * 3)
        lopsided = dict(steady, reversed=[10.0, 10.0, 12.0] * 3)
        cases = [
            ("steady, 9 rounds", steady, 0.0, True),
            ("steady, 5 rounds: no 95% interval", {o: t[:5] for o, t in steady.items()},
             0.0, False),
            # Reversed/sorted 1.1 (1.0-1.2): 9.1% either side of its median.
            ("one ratio wide", wide, 100 * 0.1 / 1.1, False),
            ("one ratio wide above its median", lopsided, 20.0, False),
        ]
        for name, times, widest, narrow in cases:
            with self.subTest(name):
                t = timer_over(times)
                self.assertAlmostEqual(t.widest_pct(), widest)
                self.assertEqual(t.within(5.0), narrow)
        self.assertTrue(timer_over(wide).within(10.0))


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
