"""The replay in a run when it misbehaves: a stand-in bitcount-replay beside
a copy of the built tool that is missing, fails or prints something else.
What was measured stays; each figure the replay couldn't give says why."""
import errno
import json
import os
import shutil
import signal
import sys
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import cli, executable, model_stage, tool
from bitcount_experiment.run_data import ORDERS, Cell, Dataset, Simulation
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
    build = executable.describe(exe)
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
            ready = model_stage.prepare(exp, Path(d), 2, lambda _: None, warned.append, {},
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
                ready = model_stage.prepare(exp, Path(d), 2, lambda _: None, lambda _: None, {},
                                           exp.settings.simulation,
                                           exp.settings.count_lengths[1])
                self.assertEqual(len(ready), 1)
                # Calibration is off with --simulation none, and says so.
                self.assertIn("unavailable", exp.calibration[str(cell.build.path)])
                model_stage.model_cells(exp, ready, ("valgrind",), 2, lambda _: None,
                                       lambda data, o: data.files[o])
                results = {}
                model_stage.simulate(ready, [(cell.build, cell.dataset.files["sorted"])], 2,
                                    lambda _: None, results)
                for order in ORDERS:
                    self.assertIsInstance(cell.models[order], str)
                    self.assertIn("bitcount-replay", cell.models[order])
                (sim,) = results.values()
                self.assertNotIsInstance(sim, Simulation)
                self.assertIn("bitcount-replay", sim)



class Weights(unittest.TestCase):
    def test_a_name_weighs_what_its_longest_fitting_start_says(self):
        cases = [("tage-sc-l-64k", 12.0), ("tage-sc-l-32k", 12.0), ("tage-64k", 9.0),
                 ("tage-8k", 9.0), ("hashed-perceptron-64k", 9.0), ("perceptron", 7.0),
                 ("perceptron-32-9", 7.0), ("gshare-12-14", 1.0), ("valgrind", 1.0),
                 # A start fits only up to a dash.
                 ("tagex-64k", 1.0), ("perceptrons", 1.0)]
        for name, weight in cases:
            with self.subTest(name):
                self.assertEqual(model_stage.weight(name), weight)
        self.assertEqual(model_stage.walk_work("tage-sc-l-64k", 100, 63), 2 * 100 * 64 * 12.0)


def _replay_beside(exe: Path) -> Path | None:
    found = tool.companion(exe, "bitcount-replay", "BITCOUNT_REPLAY", "")
    return found if found and found.is_file() else None


@unittest.skipIf(BITCOUNT is None or _replay_beside(BITCOUNT) is None,
                 "no built bitcount with bitcount-replay beside it (set BITCOUNT)")
class FullScratchDisk(unittest.TestCase):
    """A scratch disk that fills as a build's branch file is written:
    that build's models fail alone, named by the disk and the file, and
    the run writes every round, exit 1, the status of a failed step."""

    def setUp(self):
        for signum in cli.STOPPING:
            self.addCleanup(signal.signal, signum, signal.getsignal(signum))

    def test_the_first_build_s_models_fail_alone_naming_the_disk(self):
        written = Path.write_text
        refused = []

        def fills_once(path, *args, **kw):
            # The first branch file meets the full disk; later ones have room.
            if path.name.startswith("branches-") and not refused:
                refused.append(path)
                raise OSError(errno.ENOSPC, "No space left on device", str(path))
            return written(path, *args, **kw)

        with scratch() as d:
            builds = []
            for name in ("first", "second"):
                Path(d, name).mkdir()
                exe = Path(d, name, "bitcount")
                shutil.copy(BITCOUNT, exe)
                shutil.copy(_replay_beside(BITCOUNT), Path(d, name, "bitcount-replay"))
                builds.append(exe)
            out, err = Path(d, "out"), Path(d, "stderr")
            with mock.patch.object(Path, "write_text", fills_once), open(err, "w") as f, \
                    open(os.devnull, "w") as null, mock.patch.object(sys, "stderr", f), \
                    mock.patch.object(sys, "stdout", null):
                code = cli.main([str(builds[0]), str(builds[1]), "--ranges", "1-5",
                                 "--strings", "200", "--counts", "200", "--count-lengths",
                                 "1-5", "--rounds", "3", "--no-probe", "--models", "bimodal",
                                 "--simulation", "none", "--out", str(out)])
            said = err.read_text()
            self.assertEqual(code, 1, said)
            (path,) = refused
            lines = [line for line in said.splitlines() if "no space left" in line]
            self.assertEqual(len(lines), 1, said)
            self.assertIn(f"no space left on the disk of {path.parent} to write {path.name}",
                          lines[0])
            self.assertIn(str(builds[0]), lines[0])
            doc = json.loads((out / "results.json").read_text())
            self.assertIs(doc["partial"], False)
            self.assertTrue(all(o["runs"] for c in doc["cells"] for o in c["orders"].values()))
            # The second build still has its models over the count sweep's
            # files; the first has none, and its record says why.
            count = [c for c in doc["cells"] if "count" in c["axes"]]
            first, second = (doc["predictor_models"][b] for b in sorted(doc["predictor_models"]))
            self.assertIn(path.name, first["problems"][str(builds[0])])
            self.assertEqual(second["problems"], {})
            models = {c["build"]: [o["models"] for o in c["orders"].values()] for c in count}
            self.assertEqual(len(models), 2)
            had = sorted(all(isinstance(m, list) and m for m in ms) for ms in models.values())
            self.assertEqual(had, [False, True])


if __name__ == "__main__":
    unittest.main()
