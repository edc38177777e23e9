"""The replay in a run when it misbehaves: a stand-in bitcount-replay beside
a copy of the built tool that is missing, fails or prints something else.
What was measured stays; each figure the replay couldn't give says why."""
import shutil
import unittest
from pathlib import Path

from bitcount_experiment import predictors, tool
from bitcount_experiment.model import ORDERS, Cell, Dataset, Simulation
from tests import test_explain
from tests.support import built_bitcount, scratch

BITCOUNT = built_bitcount()

# A stand-in replay per behaviour: it answers as the real one must not.
REPLAYS = {
    "fails": "#!/bin/sh\necho 'bitcount-replay: the layout is refused' >&2\nexit 2\n",
    "prints junk": "#!/bin/sh\necho 'not json'\n",
    "prints other json": "#!/bin/sh\necho '{\"models\": [{\"name\": \"valgrind\"}]}'\n",
}


def setup(d: Path, replay: str | None):
    """A copy of the built tool (its loop can be read) with the stand-in
    beside it, and a count-sweep cell of its own small files."""
    exe = d / "bitcount"
    shutil.copy(BITCOUNT, exe)
    if replay is not None:
        (d / "bitcount-replay").write_text(replay)
        (d / "bitcount-replay").chmod(0o755)
    build = tool.describe(exe)
    data = Dataset(1, 5, 200, axes={"count"})
    for order in ORDERS:
        data.files[order] = d / f"{order}.txt"
        tool.write_output(exe, ["generate", "200", "1", "5"], data.files[order])
    cell = Cell(build, data)
    exp = test_explain.experiment([build], [cell], "--simulation", "none", "--no-probe")
    return exp, cell


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class Misbehaving(unittest.TestCase):
    def test_a_missing_replay_says_so_and_plays_nothing(self):
        with scratch() as d:
            exp, cell = setup(Path(d), None)
            warned = []
            ready = predictors.prepare(exp, Path(d), 2, lambda _: None, warned.append, {},
                                       exp.settings.simulation, exp.settings.count_lengths[1])
            self.assertEqual(ready, [])
            self.assertEqual(exp.models_problem, {str(cell.build.path):
                                                  "no bitcount-replay beside it"})
            self.assertEqual(len(warned), 1)
            self.assertIn("no bitcount-replay beside it", warned[0])

    def test_each_figure_it_couldnt_give_says_why(self):
        for name, replay in REPLAYS.items():
            with self.subTest(name), scratch() as d:
                exp, cell = setup(Path(d), replay)
                ready = predictors.prepare(exp, Path(d), 2, lambda _: None, lambda _: None, {},
                                           exp.settings.simulation,
                                           exp.settings.count_lengths[1])
                self.assertEqual(len(ready), 1)
                # Calibration is off with --simulation none, and says so.
                self.assertIn("unavailable", exp.calibration[str(cell.build.path)])
                predictors.model_cells(exp, ready, ("valgrind",), 2, lambda _: None,
                                       lambda data, o: data.files[o])
                results = {}
                predictors.simulate(ready, [(cell.build, cell.dataset.files["sorted"])], 2,
                                    lambda _: None, results)
                for order in ORDERS:
                    self.assertIsInstance(cell.models[order], str)
                    self.assertIn("bitcount-replay", cell.models[order])
                (sim,) = results.values()
                self.assertNotIsInstance(sim, Simulation)
                self.assertIn("bitcount-replay", sim)


if __name__ == "__main__":
    unittest.main()


class Weights(unittest.TestCase):
    def test_a_name_weighs_what_its_longest_fitting_start_says(self):
        cases = [("tage-sc-l-64k", 12.0), ("tage-sc-l-32k", 12.0), ("tage-64k", 9.0),
                 ("tage-8k", 9.0), ("hashed-perceptron-64k", 9.0), ("perceptron", 7.0),
                 ("perceptron-32-9", 7.0), ("gshare-12-14", 1.0), ("valgrind", 1.0),
                 # A start fits only up to a dash.
                 ("tagex-64k", 1.0), ("perceptrons", 1.0)]
        for name, weight in cases:
            with self.subTest(name):
                self.assertEqual(predictors.weight(name), weight)
        self.assertEqual(predictors.walk_work("tage-sc-l-64k", 100, 63), 2 * 100 * 64 * 12.0)
