"""A TMPDIR too small for a run's scratch files, or a file-size limit
below them: each step that ran out of room fails saying so, naming the
disk or the limit, and nothing it couldn't measure is said as measured:
above all, never a disagreement of the replay with callgrind over a file
callgrind gave nothing for, nor a fault in a file the limit cut."""
import contextlib
import errno
import io
import os
import resource
import signal
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import (calibration, callgrind, cli, model_stage, orders, replays,
                                 run, runner, simulation, tool)
from bitcount_experiment.progress import Progress
from bitcount_experiment.run_data import Build, Dataset, Experiment, SiteFigure, Simulation
from tests.support import FIXTURES, built_bitcount, run_experiment, scratch, settings
from tests.test_plots import _tiny_disk

BITCOUNT = built_bitcount()

AGREED = Simulation(300, 90, [SiteFigure("bit 7", 300, 90)])
# What a replay that disagrees gives (one played without the branches
# around each string, say).
APART = Simulation(300, 0, [SiteFigure("bit 7", 300, 0)])
CALIBRATED = {"strings_per_length": 64}


class CheckTheDiskStopped(unittest.TestCase):
    """The replay's check against callgrind in a run, the disk running out
    at each of its writes in turn: the check's files, callgrind's file for
    each file it plays, the calibrations before it (the build's, its
    probe's). Each is one failed step
    naming the disk, and no disagreement; a disagreement measured on
    another file is still said, as that file's."""

    def prepare_replay(self, d: Path, how: str, cut: set, calibration=CALIBRATED,
                       replayed=AGREED, make=None, user_file: bool = False,
                       probe_calibration=None):
        """prepare_replay over a build whose check has the files of 1-5 and
        3-3 in both orders (none with user_file, a file whose orders
        couldn't be made instead); callgrind gives nothing, for the disk,
        on the files named in `cut`. Returns the run's warnings, its
        failures and the check's record."""
        build = Build(d / "bitcount", form="branch per bit")
        sets = ([Dataset(0, 0, 10, axes={"file"}, label="words.txt", source=d / "words.txt")]
                if user_file else [Dataset(1, 5, 200), Dataset(3, 3, 200)])
        exp = Experiment([build], sets, [], settings("bitcount"), {})
        exp.calibration[str(build.path)] = calibration
        if probe_calibration is not None:
            exp.calibration[f"{build.path} probe"] = probe_calibration
        ready = [model_stage.Replayable(build, d / "replay", d / "branches.txt", 0)]

        def made(exe, data, folder, seed):
            data.files = {o: folder / f"{data.range}-{o}.txt" for o in orders.ORDER_FILES}

        def callgrind(_build, file, folder):
            if file.name in cut:
                return (f"{simulation.NO_SPACE}{folder}: callgrind's file callgrind-x.out was "
                        "cut short")
            return AGREED

        def replay(_replay, _branches, file, _models):
            return [mock.Mock(**{"simulation.return_value":
                                 replayed(file) if callable(replayed) else replayed})]
        log = run.Log(exp, Progress(stream=io.StringIO()))
        with mock.patch.object(model_stage, "prepare", return_value=ready), \
                mock.patch.object(simulation, "missing", return_value=None), \
                mock.patch.object(orders, "make", make or made), \
                mock.patch.object(simulation, "simulate_one", callgrind), \
                mock.patch.object(replays, "replay_file", replay):
            run.prepare_replay(exp, log, d, how, ("valgrind",), 1, None, 0, (1, 5), 1)
        return exp.warnings, exp.failures, exp.agreement[str(build.path)]

    def test_each_write_the_disk_refuses_fails_the_step_and_claims_no_disagreement(self):
        check_files = ["1-5-generated.txt", "1-5-sorted.txt", "3-3-generated.txt",
                       "3-3-sorted.txt"]

        def no_room_to_make(exe, data, folder, seed):
            raise runner.ProgramFailed(
                f"{exe.name} generate 50000 1 5 exited 1: write failed: No space left on device",
                1, "write failed: No space left on device\n")

        def no_room_for_a_copy(exe, data, folder, seed):
            raise OSError(errno.ENOSPC, "No space left on device")
        cut_calibration = (f"unavailable: {simulation.NO_SPACE}/scratch: callgrind's file "
                           "jumps.out was cut short")
        cases = ([(f"callgrind's file for {name}", dict(cut={name})) for name in check_files]
                 + [("callgrind's file for all but one", dict(cut=set(check_files[1:]))),
                    ("bitcount making the check's files", dict(cut=set(), make=no_room_to_make)),
                    ("a check file's copy", dict(cut=set(), make=no_room_for_a_copy)),
                    # Uncalibrated, the replay disagrees by that alone.
                    ("the calibration", dict(cut=set(), calibration=cut_calibration,
                                             replayed=APART)),
                    ("the probe's calibration", dict(cut=set(),
                                                     probe_calibration=cut_calibration))])
        for how in ("auto", "replay"):
            for name, case in cases:
                with self.subTest(how=how, disk=name), scratch() as d:
                    warnings, failures, agreement = self.prepare_replay(Path(d), how, **case)
                    said = warnings + failures
                    self.assertFalse([w for w in said if "disagree" in w], said)
                    self.assertEqual(len(failures), 1, said)
                    self.assertIn(simulation.NO_SPACE, failures[0])
                    calibrating = "calibration" in name
                    self.assertIn("/scratch" if calibrating else d, failures[0])
                    # Only a check the disk stopped is left undecided.
                    self.assertIs(agreement["passed"], {"the calibration": False,
                                                        "the probe's calibration": True}.get(name))

    def test_a_calibration_the_disk_stopped_is_recorded_as_the_disk_s(self):
        no_room = "write failed: No space left on device\n"
        cases = [("bitcount's write", tool.ToolFailed("bitcount generate 64 1 1 exited 1", 1,
                                                       no_room), True),
                 ("this process's write", OSError(errno.ENOSPC, "No space left on device"), True),
                 ("valgrind's own failure", callgrind.SimulationUnavailable(
                     "valgrind failed (exit status 1): no message"), False)]
        for name, error, disk in cases:
            with self.subTest(name), scratch() as d:
                exp = Experiment([], [], [], settings("bitcount"), {})
                with mock.patch.object(simulation, "missing", return_value=None), \
                        mock.patch.object(calibration, "calibrate", side_effect=error):
                    model_stage._calibrate(exp, "key", Path(d, "bitcount"), 0, 5, Path(d), 1,
                                           lambda _: None, False, "auto")
                said = exp.calibration["key"]
                self.assertIn(str(error), said)
                self.assertEqual(f"{simulation.NO_SPACE}{d}" in said, disk, said)

    def test_a_disagreement_measured_beside_a_file_the_disk_cut_names_the_measured_one(self):
        def apart_on_3_3(file):
            return APART if file.name.startswith("3-3") else AGREED
        with scratch() as d:
            warnings, failures, agreement = self.prepare_replay(
                Path(d), "auto", {"1-5-sorted.txt"}, replayed=apart_on_3_3)
        self.assertIs(agreement["passed"], False)
        (line,) = [w for w in warnings if "disagree" in w]
        self.assertIn("(3-3 bytes generated: bit 7: 90 mispredicted in callgrind, 0 replayed",
                      line)
        self.assertNotIn(simulation.NO_SPACE, line)
        # The file callgrind gave nothing for isn't among those compared.
        self.assertEqual([f["file"] for f in agreement["files"]],
                         ["1-5 bytes generated", "3-3 bytes generated", "3-3 bytes sorted"])

    def test_no_file_to_check_on_is_no_check_and_no_disagreement(self):
        # A user's file alone, whose orders the disk couldn't hold: the
        # preparation said so; the check has nothing to add.
        with scratch() as d:
            warnings, failures, agreement = self.prepare_replay(Path(d), "auto", set(),
                                                                user_file=True)
        self.assertIsNone(agreement["passed"])
        self.assertEqual((warnings, failures), ([], []))


def _replay_beside(exe: Path) -> Path | None:
    found = replays.find(exe)
    return found if found and found.is_file() else None


@unittest.skipIf(BITCOUNT is None or _replay_beside(BITCOUNT) is None
                 or simulation.missing(), "needs a built bitcount, its replay and valgrind")
class TinyTmpdirRun(unittest.TestCase):
    """Whole runs with 8 KiB left in TMPDIR, too little for their files'
    orders (a user's file, whose copy this process writes, or a generated
    set, which bitcount writes): each step the disk stopped is a failure
    naming it, and the run exits 1."""

    def setUp(self):
        for signum in cli.STOPPING:
            self.addCleanup(signal.signal, signum, signal.getsignal(signum))

    def test_a_run_the_disk_cant_hold_says_that_alone(self):
        with scratch() as d:
            words = Path(d, "words.txt")
            words.write_bytes(b"".join(b"line %05d\n" % (i * 7919 % 4001) for i in range(4000)))
            for sets, failing in (
                    (["--ranges", "none", "--counts", "none", "--file", str(words)], str(words)),
                    (["--ranges", "1-5", "--strings", "4000", "--counts", "none"],
                     "1-5, 4,000 strings")):
                with self.subTest(failing):
                    self.run_on_a_tiny_disk(Path(d, f"out-{len(sets)}"), sets, failing)

    def run_on_a_tiny_disk(self, out: Path, sets: list[str], failing: str) -> None:
        disk = _tiny_disk(self, 8192)
        err = io.StringIO()
        with mock.patch.dict(os.environ, {"TMPDIR": str(disk)}), \
                mock.patch.object(tempfile, "tempdir", str(disk)), \
                mock.patch.object(sys, "stderr", err), \
                contextlib.redirect_stdout(io.StringIO()):
            code = cli.main([str(BITCOUNT), *sets, "--rounds", "3", "--no-probe",
                             "--models", "bimodal", "--out", str(out)])
        said = [line for line in err.getvalue().splitlines()
                if line.startswith("bitcount-experiment:")]
        self.assertEqual(code, 1, said)
        self.assertFalse([line for line in said if "disagree" in line], said)
        failed = [line for line in said if not line.startswith("bitcount-experiment: warning")]
        self.assertTrue([line for line in failed if line.startswith(
            f"bitcount-experiment: {failing}: {simulation.NO_SPACE}{disk}")], said)
        # Each step the disk stopped is a failure naming it, never a warning.
        for line in failed + [line for line in said if "no space left" in line.lower()]:
            self.assertIn(f"{simulation.NO_SPACE}{disk}", line)
            self.assertIn(line, failed)
        self.assertTrue((out / "results.json").is_file())
        # The run's scratch is gone with it.
        self.assertEqual(sorted(p.name for p in disk.iterdir()), ["filler"])


class CallgrindFileAtTheLimit(unittest.TestCase):
    """valgrind writes on past the file-size limit in silence: a callgrind
    file as large as the limit is said as cut there, never as a fault of
    its own lines."""

    def read_under(self, path: Path, limit: int | None):
        real = resource.getrlimit

        def getrlimit(which):
            if which == resource.RLIMIT_FSIZE and limit is not None:
                return (limit, resource.RLIM_INFINITY)
            return real(which)
        with mock.patch.object(resource, "getrlimit", getrlimit):
            return callgrind.read(path)

    def test_a_file_as_large_as_the_limit_is_cut_at_it(self):
        whole = (FIXTURES / "jumps-gcc-1.out").read_bytes()
        with scratch() as d:
            cut = Path(d, "jumps.out")
            cut.write_bytes(whole[:len(whole) // 2].rsplit(b"\n", 2)[0] + b"\n1")
            size = cut.stat().st_size
            for name, limit, path, said in (
                    ("cut at the limit", size, cut, f"{cut} was cut short {callgrind.OVER_LIMIT} "
                                                    f"({size:,} bytes, ulimit -f)"),
                    ("cut, no limit", None, cut, f"{cut}:"),
                    ("whole, under the limit", len(whole) + 1, FIXTURES / "jumps-gcc-1.out",
                     None)):
                with self.subTest(name):
                    if said is None:
                        self.assertTrue(self.read_under(path, limit).functions)
                        continue
                    with self.assertRaises(callgrind.SimulationUnavailable) as caught:
                        self.read_under(path, limit)
                    self.assertIn(said, str(caught.exception))
                    self.assertEqual(callgrind.OVER_LIMIT in str(caught.exception),
                                     limit is not None)


class SimulationWithoutRoom(unittest.TestCase):
    def test_a_simulation_the_room_stopped_fails_the_step_and_one_without_figures_warns(self):
        cases = [("the full disk", f"{simulation.NO_SPACE}/scratch: callgrind's file x.out "
                  "was cut short", True),
                 ("the file-size limit", f"callgrind's file /scratch/x.out was cut short "
                  f"{callgrind.OVER_LIMIT} (409,600 bytes, ulimit -f)", True),
                 ("valgrind's own failure", "valgrind failed (exit status 1): no message", False)]
        for name, reason, failed in cases:
            with self.subTest(name):
                build = Build(Path("/builds/bitcount"))
                exp = Experiment([build], [], [], settings("bitcount"), {})
                run._warn_failed_simulations(exp, run.Log(exp, Progress(stream=io.StringIO())),
                                             {(build.path, Path("/scratch/f.txt")): reason})
                (said,) = exp.failures if failed else exp.warnings
                self.assertIn(reason, said)
                self.assertEqual(exp.failures + exp.warnings, [said])


@unittest.skipIf(BITCOUNT is None or _replay_beside(BITCOUNT) is None
                 or simulation.missing(), "needs a built bitcount, its replay and valgrind")
class FileSizeLimitRun(unittest.TestCase):
    """A run under a file-size limit (ulimit -f) that its files' orders and
    results fit, and the calibration's callgrind file doesn't: a failed
    step naming the limit, exit 1, and no fault of a file said."""

    def test_the_calibration_the_limit_cut_fails_naming_it(self):
        limit = 400 << 10
        with scratch() as d:
            words = Path(d, "words.txt")
            words.write_bytes(b"".join(b"line %05d\n" % (i * 7919 % 4001) for i in range(4000)))
            r = run_experiment(
                [str(BITCOUNT), "--ranges", "none", "--counts", "none", "--file", str(words),
                 "--rounds", "3", "--no-probe", "--models", "bimodal",
                 "--out", str(Path(d, "out"))],
                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        said = [line for line in r.stderr.splitlines() if line.startswith("bitcount-experiment:")]
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertFalse([line for line in said if "disagree" in line or "positions" in line],
                         said)
        cut = [line for line in said if callgrind.OVER_LIMIT in line]
        self.assertTrue(cut, said)
        for line in cut:
            self.assertNotIn("warning", line)
            self.assertIn(f"({limit:,} bytes, ulimit -f)", line)


if __name__ == "__main__":
    unittest.main()
