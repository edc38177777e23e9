"""The rounds' order: every build times every order once a round, the
builds' runs mixed together, so that drift falls on all of them alike."""
import random
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import rounds
from bitcount_experiment.model import ORDERS, Build, Cell, Dataset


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


if __name__ == "__main__":
    unittest.main()
