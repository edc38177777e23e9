"""Running the simulations: one file's figures from one reading of
callgrind's file, and an interrupted batch keeps the ones that finished."""
import errno
import json
import os
import shutil
import signal
import sys
import tempfile
import threading
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import callgrind, cli, runner, simulation
from bitcount_experiment.disassembly import parse_function
from bitcount_experiment.run_data import Build, SiteFigure, Simulation
from bitcount_experiment.sites import map_sites
from tests.support import built_bitcount, scratch

BITCOUNT = built_bitcount()

FIXTURES = Path(__file__).parent / "fixtures"


def fixture_sites(build: str) -> dict[int, str]:
    return map_sites(parse_function((FIXTURES / f"objdump-{build}.txt").read_text()))


class SimulateOne(unittest.TestCase):
    def simulate(self, build: Build, recorded: str) -> tuple[Simulation | str, int, list]:
        """simulate_one with valgrind's run replaced by a recorded file:
        its result, how often it read a file, and what it left in scratch."""
        def run(_command, out, **_):
            shutil.copyfile(FIXTURES / recorded, out)

        with tempfile.TemporaryDirectory() as scratch, \
                mock.patch.object(callgrind, "simulate", run), \
                mock.patch.object(callgrind, "read_branch_costs",
                                  wraps=callgrind.read_branch_costs) as read:
            result = simulation.simulate_one(build, Path("strings.txt"), Path(scratch))
            return result, read.call_count, list(Path(scratch).iterdir())

    def test_figures_from_one_reading(self):
        # Totals as callgrind_annotate prints them; per site, the file's
        # own costs at each jump, summed with awk.
        bits = [686, 669, 668, 663, 660, 510, 445, 187]
        sites = ([SiteFigure(f"bit {n}", 1333, m) for n, m in enumerate(bits)]
                 + [SiteFigure("byte loop", 1333, 443), SiteFigure("length check", 300, 0)])
        cases = [("the build's sites", fixture_sites("gcc"), Simulation(12297, 4931, sites)),
                 ("no sites: the disassembly couldn't be read", None,
                  Simulation(12297, 4931, [])),
                 ("another build's sites", fixture_sites("clang"),
                  "string_bit_count has a conditional-branch cost at 0x14d0, which no mapped "
                  "site owns")]
        for name, build_sites, expected in cases:
            with self.subTest(name):
                build = Build(Path("/nonexistent/bitcount"), sites=build_sites)
                result, readings, left = self.simulate(build, "callgrind-gcc-300.out")
                if isinstance(expected, str):
                    self.assertIsInstance(result, str)
                    self.assertTrue(result.startswith(expected), result)
                else:
                    self.assertEqual(result, expected)
                self.assertEqual(readings, 1)
                self.assertEqual(left, [])


    def test_a_full_scratch_disk_is_named_as_that_never_as_a_parse_fault(self):
        # callgrind's file cut short by the disk: here its first 9 lines,
        # which hold no 'events:' line yet, and a third of it, which stops
        # within a cost line's jump.
        text = (FIXTURES / "callgrind-gcc-300.out").read_text().splitlines(True)
        cases = [("cut in the header", "".join(text[:9])),
                 ("cut in the costs", "".join(text[:len(text) // 3]))]
        build = Build(Path("/nonexistent/bitcount"), sites=fixture_sites("gcc"))
        for name, cut in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch, \
                    mock.patch.object(callgrind, "simulate",
                                      lambda _c, out, **_: Path(out).write_text(cut)), \
                    mock.patch.object(simulation, "full", return_value=True):
                result = simulation.simulate_one(build, Path("strings.txt"), Path(scratch))
                self.assertIsInstance(result, str)
                self.assertTrue(result.startswith(f"no space left on the disk of {scratch}"),
                                result)
                self.assertNotIn("line", result)
                self.assertEqual(list(Path(scratch).iterdir()), [])

    def test_no_room_for_callgrind_s_file_is_one_line_naming_the_disk(self):
        full = OSError(28, "No space left on device")
        with tempfile.TemporaryDirectory() as scratch, \
                mock.patch("tempfile.NamedTemporaryFile", side_effect=full):
            result = simulation.simulate_one(Build(Path("/nonexistent/bitcount")),
                                             Path("strings.txt"), Path(scratch))
        self.assertEqual(result, f"no space left on the disk of {scratch} to write "
                                 "callgrind-....out")

class Interrupted(unittest.TestCase):
    def test_the_finished_simulations_are_kept(self):
        # Ctrl-C stops the valgrinds running, whose runs raise
        # runner.Interrupted in their threads, and may reach the batch
        # itself as a KeyboardInterrupt while it waits or ticks, before it
        # has taken a finished result. Either way it says so in one way.
        def ctrl_c(_what):
            raise KeyboardInterrupt

        for name, tick in [("valgrind stopped", lambda _what: None),
                           ("the batch stopped too", ctrl_c)]:
            with self.subTest(name):
                self.assertEqual(self.interrupt(tick), {(Path("/b/bitcount"), Path("/f/0.txt")):
                                                        Simulation(10, 1, [])})

    def interrupt(self, tick) -> dict:
        build = Build(Path("/b/bitcount"))
        files = [Path(f"/f/{i}.txt") for i in range(4)]
        first_done = threading.Event()

        def one(_build, file, _scratch):
            # The first file finishes; the valgrind of the second is stopped
            # once it has.
            if file == files[0]:
                first_done.set()
                return Simulation(10, 1, [])
            first_done.wait(10)
            raise runner.Interrupted()

        results = {}
        with mock.patch.object(simulation, "simulate_one", one):
            with self.assertRaises(runner.Interrupted):
                simulation.simulate_all([(build, f) for f in files], Path("/s"), 1, tick,
                                        results)
        return results



@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class FullScratchDiskRun(unittest.TestCase):
    """The scratch disk full as callgrind writes its files, after the
    timings: the simulation fails in one line naming the disk, never a
    parse fault, and the run writes every round, exit 1."""

    def setUp(self):
        for signum in cli.STOPPING:
            self.addCleanup(signal.signal, signum, signal.getsignal(signum))

    def test_the_simulation_fails_alone_and_the_rounds_are_written(self):
        def cut_short(_command, out, **_):
            Path(out).write_text("# callgrind format\nversion: 1\n")
            raise OSError(errno.ENOSPC, "No space left on device", str(out))

        with scratch() as d:
            out, err = Path(d, "out"), Path(d, "stderr")
            with mock.patch.object(callgrind, "simulate", cut_short), \
                    mock.patch.object(simulation, "full", return_value=True), \
                    mock.patch.object(simulation, "missing", return_value=None), \
                    open(err, "w") as f, open(os.devnull, "w") as null, \
                    mock.patch.object(sys, "stderr", f), mock.patch.object(sys, "stdout", null):
                code = cli.main([str(BITCOUNT), "--ranges", "1-5", "--strings", "200",
                                 "--counts", "none", "--rounds", "3", "--no-probe",
                                 "--simulation", "callgrind", "--out", str(out)])
            said = err.read_text()
            self.assertEqual(code, 1, said)
            lines = [line for line in said.splitlines() if "simulation failed" in line]
            self.assertEqual(len(lines), 1, said)
            self.assertIn("no space left on the disk of ", lines[0])
            self.assertNotIn("events:", said)
            doc = json.loads((out / "results.json").read_text())
            self.assertIs(doc["partial"], False)
            self.assertTrue(all(o["runs"] for c in doc["cells"] for o in c["orders"].values()))


if __name__ == "__main__":
    unittest.main()
