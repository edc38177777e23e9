"""The replay's model of valgrind's predictor gives callgrind's figures:
every site's runs exactly and its mispredictions within 2% wherever it
misses more than 1% of its runs. On the recorded fixtures (gcc's and
clang's loops over 3,000 strings, the branches around each string from the
recorded calibration runs), and live on every build valgrind can run here,
calibrated as a run calibrates it, in both orders. Without the branches
around each string the figures part from callgrind's: the proof that the
stream is the real one."""
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from bitcount_experiment import (calibration, callgrind, disassembly, executable, layout,
                                 replays, sites, simulation)
from bitcount_experiment.callgrind import read_branch_costs, site_counts
from bitcount_experiment.run_data import SiteFigure, Simulation
from tests.support import FIXTURES, built_bitcount

BITCOUNT = built_bitcount()
BUILDS = [Path(p) for p in os.environ.get("BITCOUNT_BUILDS", "").split(os.pathsep) if p]


def replay_path() -> Path | None:
    if os.environ.get("BITCOUNT_REPLAY"):
        return Path(os.environ["BITCOUNT_REPLAY"])
    return replays.find(BITCOUNT) if BITCOUNT else None


REPLAY = replay_path()


def generate(exe: Path, n: int, lo: int, hi: int, out: Path) -> Path:
    with out.open("w") as f:
        subprocess.run([exe, "generate", str(n), str(lo), str(hi)], stdout=f, check=True)
    return out


def replayed(branches_text: str, strings: Path, d: Path) -> Simulation:
    branches = d / "branches.txt"
    branches.write_text(branches_text)
    return replays.replay_file(REPLAY, branches, strings, ("valgrind",))[0].simulation()


@unittest.skipIf(REPLAY is None or BITCOUNT is None, "bitcount-replay isn't built")
class RecordedFixtures(unittest.TestCase):
    LENGTH_CHECK = {"gcc": 0x14d0, "clang": 0x160b}

    def around(self, name: str) -> layout.Around:
        around = layout.Around()
        for length in range(1, 9):
            functions = callgrind.read(FIXTURES / f"jumps-{name}-{length}.out").functions
            around.before[length], around.after[length] = calibration.around_of(
                functions, self.LENGTH_CHECK[name])
        return around

    def test_the_valgrind_model_gives_the_recorded_figures(self):
        with tempfile.TemporaryDirectory() as tmp:
            d = Path(tmp)
            strings = generate(BITCOUNT, 3000, 1, 8, d / "strings.txt")
            if strings.stat().st_size != 13_419 + 3000:
                self.skipTest("this C library's generator makes other strings than the "
                              "recorded ones")
            for name in ("gcc", "clang"):
                instructions = disassembly.parse_function(
                    (FIXTURES / f"objdump-{name}.txt").read_text())
                mapped = {b.address: b.site for b in sites.read_branches(instructions)}
                costs = read_branch_costs(FIXTURES / f"callgrind-{name}-3000.out")
                counts = site_counts(Path(name), costs, mapped)
                reference = Simulation(sum(c.branches for c in counts),
                                       sum(c.mispredicted for c in counts),
                                       [SiteFigure(c.site, c.branches, c.mispredicted)
                                        for c in counts])
                with self.subTest(name):
                    got = replayed(layout.branches_text(instructions, self.around(name)),
                                   strings, d)
                    self.assertEqual(replays.disagreements(got, reference), [])


@unittest.skipIf(REPLAY is None or not BUILDS, "no build valgrind can run (set BITCOUNT_BUILDS)")
@unittest.skipUnless(shutil.which("valgrind"), "valgrind isn't installed")
class Live(unittest.TestCase):
    # Strings of one byte, of a few and of many, in both orders.
    RANGES = ((1, 2), (1, 8), (1, 30))

    def test_every_build_calibrated_as_a_run_calibrates_it(self):
        for exe in BUILDS:
            with self.subTest(exe.name), tempfile.TemporaryDirectory() as tmp:
                d = Path(tmp)
                build = executable.describe(exe.resolve())
                instructions = disassembly.function_instructions(exe)
                check = next(b.address for b in sites.read_branches(instructions)
                             if b.site == "length check")
                found = calibration.calibrate(exe, check, 30, d, os.cpu_count() or 2,
                                              lambda _: None)
                text = layout.branches_text(instructions, found.around)
                bare = layout.branches_text(instructions)
                apart = []
                for lo, hi in self.RANGES:
                    generated = generate(exe, replays.CHECK_STRINGS, lo, hi, d / "g.txt")
                    with (d / "s.txt").open("w") as f:
                        subprocess.run([exe, "sort", generated], stdout=f, check=True)
                    for strings in (generated, d / "s.txt"):
                        reference = simulation.simulate_one(build, strings, d)
                        self.assertIsInstance(reference, Simulation, reference)
                        self.assertEqual(
                            replays.disagreements(replayed(text, strings, d), reference), [],
                            f"{lo}-{hi} {strings.name}")
                        apart += replays.disagreements(replayed(bare, strings, d), reference)
                if build.form == "branch per bit":
                    self.assertNotEqual(apart, [], "without the branches around each string "
                                        "the replay still gave callgrind's figures")


class CheckNamesWhatItPlayed(unittest.TestCase):
    """A disagreement found by the check names the user's file and its
    order, as the report and the warning show it, never the scratch copy of
    its first strings that the check played."""

    def test_a_disagreement_names_the_users_file(self):
        from unittest import mock
        from bitcount_experiment import model_stage
        from bitcount_experiment.run_data import Build, Dataset, Experiment
        from bitcount_experiment.run import _first_disagreement
        from tests.support import settings
        ref = Simulation(300, 90, [SiteFigure("bit 7", 300, 90)])
        got = Simulation(300, 0, [SiteFigure("bit 7", 300, 0)])
        with tempfile.TemporaryDirectory() as tmp:
            d = Path(tmp)
            files = {}
            for order, text in (("generated", b"two\none\n"), ("sorted", b"one\ntwo\n")):
                files[order] = d / f"copy-{order}.txt"
                files[order].write_bytes(text)
            words = Dataset(3, 3, 2, axes={"file"}, files=files, label="my words.txt",
                            source=d / "my words.txt")
            build = Build(d / "bitcount")
            exp = Experiment([build], [words], [], settings("bitcount"), {})
            ready = [model_stage.Replayable(build, d / "replay", d / "branches.txt", 0)]
            run = mock.Mock(**{"simulation.return_value": got})
            with mock.patch.object(simulation, "missing", return_value=None), \
                    mock.patch.object(simulation, "simulate_one", return_value=ref), \
                    mock.patch.object(replays, "replay_file", return_value=[run]):
                model_stage.check(exp, ready, d, 1, lambda _: None, exp.settings.simulation,
                                 exp.settings.seed)
        agreement = exp.agreement[str(build.path)]
        self.assertIs(agreement["passed"], False)
        said = _first_disagreement(agreement)
        self.assertTrue(said.startswith("my words.txt given, its first 2 strings: bit 7"), said)
        self.assertEqual([f["file"] for f in agreement["files"]],
                         ["my words.txt given, its first 2 strings",
                          "my words.txt sorted, its first 2 strings"])


if __name__ == "__main__":
    unittest.main()
