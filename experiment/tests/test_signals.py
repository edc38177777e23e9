"""A run stopped from outside, a program that hangs or can't start, and
memory that runs out: each ends the one step or the run with a message that
says what happened, keeps what was measured, and leaves no child and no
scratch behind."""
import contextlib
import fcntl
import json
import os
import pty
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import (callgrind, cli, disassembly, memorisation, replays, outfolder,
                                 render, run, runner, simulation, tool)
from bitcount_experiment.run_data import Build
from tests.support import (ENTRY, SMALL, built_bitcount, descendants, run_experiment,
                           running, scratch)

BITCOUNT = built_bitcount()

# Writes its pid and that of a child of its own to $HANG_PIDS, then waits
# for the child, deaf to SIGTERM as both are: only SIGKILL ends them.
HANG = """#!/bin/sh
trap '' TERM
sleep 300 &
echo "$$ $!" >> "$HANG_PIDS"
wait
"""

# bitcount, hanging as HANG does at its HANG_AT-th measure run.
STAND_IN = r'''#!{python} -S
import os, sys
real = {real!r}
args = sys.argv[1:]
if args[:1] == ["measure"]:
    count = os.environ["HANG_COUNT"]
    with open(count, "a") as f:
        f.write("x")
    if os.path.getsize(count) == int(os.environ["HANG_AT"]):
        os.execv("/bin/sh", ["/bin/sh", os.environ["HANG_SCRIPT"]])
os.execv(real, [real] + args)
'''


def write_script(path: Path, text: str) -> Path:
    path.write_text(text)
    path.chmod(0o755)
    return path


def held(scratch_folder: Path) -> bool:
    """Whether a process holds the lock of a run's scratch folder."""
    fd = os.open(scratch_folder / runner.SCRATCH_OWNER, os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


class Hanging:
    """A folder with HANG as a program, and the pids it has written."""

    def __init__(self, folder: Path):
        self.folder = folder
        self.pids_file = folder / "pids"
        self.script = write_script(folder / "hang", HANG)

    def env(self, **more) -> dict:
        return dict(os.environ, HANG_PIDS=str(self.pids_file), HANG_SCRIPT=str(self.script),
                    **more)

    def pids(self) -> list[int]:
        if not self.pids_file.exists():
            return []
        return [int(p) for p in self.pids_file.read_text().split()]

    def wait_started(self, test: unittest.TestCase, p: subprocess.Popen | None = None) -> None:
        deadline = time.monotonic() + 300  # the steps before it, on a busy machine
        while not self.pids():
            test.assertLess(time.monotonic(), deadline, "the stand-in never hung")
            test.assertTrue(p is None or p.poll() is None,
                            "the run ended before the stand-in hung")
            time.sleep(0.05)

    def wait_known(self, test: unittest.TestCase) -> None:
        """Until the runner of this process knows the hung child: it may
        write its pids before the thread that started it has noted it."""
        self.wait_started(test)
        deadline = time.monotonic() + 60
        while True:
            with runner._lock:
                if self.pids()[0] in runner._live:
                    return
            test.assertLess(time.monotonic(), deadline, "the runner never knew the child")
            time.sleep(0.01)

    def assert_all_ended(self, test: unittest.TestCase) -> None:
        test.assertTrue(self.pids())
        deadline = time.monotonic() + 30  # a killed child still has to be reaped
        while any(running(p) for p in self.pids()) and time.monotonic() < deadline:
            time.sleep(0.05)
        test.assertEqual([p for p in self.pids() if running(p)], [])


def _shortened(limit_s: float, seen: list):
    """runner.run with every time limit cut to limit_s, each limit given
    kept in seen."""
    real = runner.run

    def run(*args, timeout, **kw):
        seen.append(timeout)
        return real(*args, timeout=min(timeout, limit_s), **kw)
    return run


def _steps(hang: Path, d: Path) -> list:
    """Each step that runs an outside program, with the program `hang`:
    its name, what it raises on failure (str: it returns why), the call."""
    strings = d / "strings.txt"
    return [
        ("objdump", disassembly.DisassemblyError,
         lambda: disassembly.function_instructions(strings, objdump=str(hang))),
        ("bitcount measure", tool.ToolFailed, lambda: tool.measure(hang, strings)),
        ("bitcount generate", tool.ToolFailed,
         lambda: tool.write_output(hang, ["generate", "10", "1", "5"], d / "out.txt")),
        ("the probe's walk", memorisation.ProbeFailed,
         lambda: memorisation.run_walks(hang, [300, 3000], 1, 5, 2, 1, 64)),
        ("the probe's miss cost", memorisation.ProbeFailed,
         lambda: memorisation.run_miss_cost(hang)),
        ("the replay", replays.ReplayFailed,
         lambda: replays.replay_file(hang, strings, strings, ("valgrind",))),
        ("the replay's walk", replays.ReplayFailed,
         lambda: replays.replay_walk(hang, strings, strings, ("gshare",), 16, 64, 5)),
        ("callgrind", callgrind.SimulationUnavailable,
         lambda: callgrind.simulate([str(hang)], d / "cg.out", valgrind=str(hang),
                                    work_bytes=1000)),
        # valgrind found on PATH, as the runs find it.
        ("callgrind of one file", str,
         lambda: simulation.simulate_one(Build(hang), strings, d)),
    ]


STEPS = [name for name, _, _ in _steps(Path("hang"), Path("scratch"))]


class EveryProgramHasALimit(unittest.TestCase):
    """Each outside program the experiment runs, hung: its step fails with
    the limit's message within moments, the program and its own child
    ended; stopped instead (as a signal to the experiment stops every
    child), the step says it was interrupted, not that it failed."""

    def step(self, name: str, d: Path) -> tuple[Hanging, type, object, dict]:
        hanging = Hanging(d)
        (d / "strings.txt").write_text("a\nbb\n")
        bin_dir = d / "bin"
        bin_dir.mkdir()
        (bin_dir / "valgrind").symlink_to(hanging.script)
        failure, call = next((f, c) for n, f, c in _steps(hanging.script, d) if n == name)
        env = hanging.env(PATH=f"{bin_dir}:{os.environ['PATH']}")
        return hanging, failure, call, env

    def test_a_hung_program_fails_its_step_with_the_limits_message(self):
        for name in STEPS:
            with self.subTest(name), scratch() as d:
                hanging, failure, call, env = self.step(name, Path(d))
                seen = []
                started = time.monotonic()
                with mock.patch.dict(os.environ, env), \
                        mock.patch.object(runner, "run", _shortened(0.5, seen)):
                    if failure is str:
                        self.assertRegex(call(), r"didn't finish within 0.5 s$")
                    else:
                        with self.assertRaisesRegex(failure, r"didn't finish within 0.5 s$"):
                            call()
                # Past the limit: SIGTERM, ignored; a grace; then SIGKILL.
                self.assertLess(time.monotonic() - started, 0.5 + runner.GRACE_S + 2)
                hanging.assert_all_ended(self)
                # The limit it was given is finite, and no shorter than the
                # half minute any program is given to start.
                self.assertTrue(seen)
                self.assertTrue(all(30 <= s < 3600 for s in seen), seen)

    def test_a_stopped_program_interrupts_its_step(self):
        for name in STEPS:
            with self.subTest(name), scratch() as d:
                hanging, _, call, env = self.step(name, Path(d))
                got = []

                def step(call=call):
                    try:
                        got.append(call())
                    except BaseException as e:
                        got.append(e)
                with mock.patch.dict(os.environ, env):
                    t = threading.Thread(target=step)
                    t.start()
                    hanging.wait_known(self)
                    runner.stop_all()
                    t.join(60)
                self.assertFalse(t.is_alive())
                self.assertIsInstance(got[0], runner.Interrupted, got)
                hanging.assert_all_ended(self)


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class StoppedFromOutside(unittest.TestCase):
    """A signal to a running experiment, as a terminal, an SSH session,
    timeout or kill sends it: the rounds so far written, marked partial,
    every child ended (one deaf to SIGTERM, and its own child), no scratch
    left, and exit status 128 + the signal."""

    def start(self, d: Path, hanging: Hanging, *args: str, hang_at: int = 6,
              env: dict | None = None):
        stand_in = write_script(d / "bitcount", STAND_IN.format(python=sys.executable,
                                                                real=str(BITCOUNT)))
        tmp = d / "tmp"
        tmp.mkdir()
        out = d / "out"
        env = hanging.env(HANG_COUNT=str(d / "count"), HANG_AT=str(hang_at), TMPDIR=str(tmp),
                          **(env or {}))
        p = subprocess.Popen([sys.executable, str(ENTRY), str(stand_in), *SMALL, *args,
                              "--out", str(out)], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, start_new_session=True,
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.addCleanup(lambda: p.poll() is None and p.kill())
        return p, out, tmp

    def test_each_signal_takes_the_interrupts_path(self):
        # Ctrl-C reaches the terminal's whole process group; SIGTERM and
        # SIGHUP may reach the experiment alone.
        for how, group in ((signal.SIGINT, True), (signal.SIGTERM, False),
                           (signal.SIGHUP, False), (signal.SIGHUP, True)):
            with self.subTest(how.name, group=group), scratch() as d:
                d = Path(d)
                hanging = Hanging(d)
                p, out, tmp = self.start(d, hanging, "--simulation", "none")
                hanging.wait_started(self, p)
                (os.killpg if group else os.kill)(p.pid, how)
                stdout, stderr = p.communicate(timeout=120)
                self.assertEqual(p.returncode, 128 + how, stderr)
                self.assertNotIn("Traceback", stderr)
                self.assertIn("interrupted: writing the rounds completed so far", stderr)
                doc = json.loads((out / "results.json").read_text())
                self.assertIs(doc["partial"], True)
                runs = [r for c in doc["cells"] for o in c["orders"].values() for r in o["runs"]]
                self.assertTrue(runs)  # the measure runs before the hang
                hanging.assert_all_ended(self)
                self.assertEqual(list(tmp.iterdir()), [])

    def test_a_terminal_that_closes(self):
        # The kernel's SIGHUP to the terminal's session, after which neither
        # the progress line nor the report can be written there.
        with scratch() as d:
            out = Path(d, "out")
            pid, terminal = pty.fork()
            if pid == 0:
                os.execv(sys.executable, [sys.executable, str(ENTRY), str(BITCOUNT), *SMALL,
                                          "--rounds", "1000", "--simulation", "none",
                                          "--out", str(out)])
            seen = b""
            deadline = time.monotonic() + 300  # a busy machine
            while b"round 2" not in seen and time.monotonic() < deadline:
                seen += os.read(terminal, 4096)
            os.close(terminal)
            _, status = os.waitpid(pid, 0)
            self.assertEqual(os.waitstatus_to_exitcode(status), 129, seen)
            self.assertIs(json.loads((out / "results.json").read_text())["partial"], True)
            self.assertGreater((out / "results.md").stat().st_size, 0)

    @unittest.skipUnless(shutil.which("valgrind"), "valgrind isn't installed")
    def test_a_signal_during_callgrind_leaves_no_valgrind_and_nothing_in_tmpdir(self):
        with scratch() as d:
            d = Path(d)
            hanging = Hanging(d)
            # Files large enough for callgrind to take a few seconds each.
            p, out, tmp = self.start(d, hanging, "--simulation", "callgrind", "--models", "none",
                                     "--strings", "100000", hang_at=10 ** 6)
            seen = self.wait_for_valgrind(p)
            os.kill(p.pid, signal.SIGHUP)
            stdout, stderr = p.communicate(timeout=120)
            self.assertEqual(p.returncode, 129, stderr)
            self.assertNotIn("Traceback", stderr)
            # Stopped, callgrind's runs are no failed simulations.
            self.assertNotIn("simulation failed", stderr)
            # A killed valgrind may take a moment to end on a busy machine.
            deadline = time.monotonic() + 30
            while any(map(running, seen)) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual([pid for pid in seen if running(pid)], [])
            # Neither the scratch folder nor valgrind's own files or pipes.
            self.assertEqual(list(tmp.iterdir()), [])
            self.assertIs(json.loads((out / "results.json").read_text())["partial"], True)

    def wait_for_valgrind(self, p: subprocess.Popen) -> list[int]:
        """The valgrinds the run has started, once one has run long enough
        to have made its files."""
        deadline = time.monotonic() + 300  # the timings before, on a busy machine
        first_seen: dict[int, float] = {}
        while time.monotonic() < deadline and p.poll() is None:
            found = []
            for stat in Path("/proc").glob("[0-9]*/stat"):
                try:
                    ppid = int(stat.read_text().rsplit(")", 1)[1].split()[1])
                    command = (stat.parent / "cmdline").read_bytes()
                    if ppid == p.pid and b"--tool=callgrind" in command:
                        found.append(int(stat.parent.name))
                except (OSError, ValueError, IndexError):
                    continue
            for pid in found:
                first_seen.setdefault(pid, time.monotonic())
            if any(time.monotonic() - first_seen[pid] > 0.5 for pid in found):
                return list(first_seen)
            time.sleep(0.02)
        self.fail("no valgrind started")

    def test_before_the_first_timing_nothing_is_written(self):
        # The stand-in hangs at its first measure run: the warm-up's.
        with scratch() as d:
            d = Path(d)
            hanging = Hanging(d)
            p, out, tmp = self.start(d, hanging, "--simulation", "none", hang_at=1)
            hanging.wait_started(self, p)
            os.kill(p.pid, signal.SIGTERM)
            _, stderr = p.communicate(timeout=120)
            self.assertEqual(p.returncode, 143, stderr)
            self.assertNotIn("Traceback", stderr)
            hanging.assert_all_ended(self)
            self.assertEqual(list(tmp.iterdir()), [])

    def test_ctrl_c_while_plotting_exits_130_with_the_files_written(self):
        # A gnuplot that hangs at its first picture.
        with scratch() as d:
            d = Path(d)
            hanging = Hanging(d)
            bin_dir = d / "bin"
            bin_dir.mkdir()
            write_script(bin_dir / "gnuplot", f"#!/bin/sh\nexec /bin/sh {hanging.script}\n")
            path = f"{bin_dir}:{os.environ['PATH']}"
            p, out, _ = self.start(d, hanging, "--simulation", "none", hang_at=10 ** 6,
                                   env={"PATH": path})
            hanging.wait_started(self, p)
            os.killpg(p.pid, signal.SIGINT)
            stdout, stderr = p.communicate(timeout=120)
            self.assertEqual(p.returncode, 130, stderr)
            self.assertNotIn("Traceback", stderr)
            self.assertNotIn("gnuplot couldn't draw", stderr)
            doc = json.loads((out / "results.json").read_text())
            self.assertIs(doc["partial"], False)  # every round was measured
            self.assertEqual(list(out.glob("*.png")), [])
            hanging.assert_all_ended(self)


def _signal_at(target, name: str, signum: int, after: bool = False, once: list | None = None):
    """A patch of target.name that sends this process signum as it is
    called (after it returns, with after), the first time only."""
    real = getattr(target, name)
    once = [] if once is None else once

    def call(*args, **kw):
        if not after and not once:
            once.append(name)
            os.kill(os.getpid(), signum)
        got = real(*args, **kw)
        if after and not once:
            once.append(name)
            os.kill(os.getpid(), signum)
        return got
    return mock.patch.object(target, name, call)


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class SignalsAtEachPoint(unittest.TestCase):
    """A signal, or two, at each point from the last measurement to the
    report, in this process: the files are written whole, say whether
    every round was measured, and the exit status is 128 + the first
    signal's number."""

    def setUp(self):
        for signum in cli.STOPPING:
            self.addCleanup(signal.signal, signum, signal.getsignal(signum))

    def run_stopped(self, d: Path, patches: list) -> tuple[int, str, Path]:
        out, err = d / "out", d / "stderr"
        with contextlib.ExitStack() as stack:
            for patch in patches:
                stack.enter_context(patch)
            f = stack.enter_context(open(err, "w"))
            null = stack.enter_context(open(os.devnull, "w"))
            stack.enter_context(mock.patch.object(sys, "stderr", f))
            stack.enter_context(mock.patch.object(sys, "stdout", null))
            try:
                code = cli.main([str(BITCOUNT), *SMALL, "--rounds", "2", "--simulation",
                                 "none", "--out", str(out)])
            except KeyboardInterrupt:
                code = "the interrupt left the run"
        return code, err.read_text(), out

    def test_the_files_are_whole_whatever_point_a_signal_reaches(self):
        TERM, HUP = signal.SIGTERM, signal.SIGHUP
        timed = lambda signum: _signal_at(run, "time_datasets", signum, after=True)  # noqa: E731
        cases = [
            # (what, patches, every round measured)
            ("after the timings", [timed(TERM)], False),
            ("a second inside the first's handler",
             [timed(TERM), _signal_at(runner, "stop_all", HUP)], False),
            ("once measuring is over, as the scratch goes", [_signal_at(cli, "_remove", TERM)],
             True),
            ("as the files are written", [_signal_at(render, "write_run", TERM)], True),
            ("before the switch", [_signal_at(outfolder, "swap_in", TERM)], True),
            ("at the switch", [_signal_at(outfolder.durable, "replace_link", TERM)], True),
            ("after the switch", [_signal_at(outfolder, "swap_in", TERM, after=True)], True),
            ("as the report is shown", [_signal_at(cli.terminal, "show", TERM)], True),
            ("a second as the scratch goes, after the first",
             [timed(TERM), _signal_at(cli, "_remove", HUP)], False),
            ("a second while the rounds so far are written",
             [timed(TERM), _signal_at(outfolder, "swap_in", HUP)], False),
            ("a second as measuring is over",
             [_signal_at(cli, "_remove", TERM), _signal_at(render, "write_run", HUP)], True),
        ]
        def no_memory(*_, **__):
            raise MemoryError()
        # Out of memory, then a signal as the rounds so far are written: exit 1.
        cases.append(("a signal after memory ran out",
                      [mock.patch.object(run, "prepare_replay", no_memory),
                       _signal_at(cli, "_remove", TERM)], False))
        for name, patches, whole in cases:
            with self.subTest(name), scratch() as d:
                code, said, out = self.run_stopped(Path(d), patches)
                self.assertEqual(code, 1 if "memory" in name else 128 + TERM, said)
                self.assertNotIn("Traceback", said)
                doc = json.loads((out / "results.json").read_text())
                self.assertIs(doc["partial"], not whole, said)
                self.assertTrue(all(o["runs"] for c in doc["cells"]
                                    for o in c["orders"].values()))
                self.assertGreater((out / "results.md").stat().st_size, 0)
                self.assertEqual(list(out.glob("partial-run-*")), [])


# A program that writes its pid to $HANG_PIDS and waits, as the program
# of some phase: the one child a run killed there leaves.
WAIT = """#!/bin/sh
echo $$ >> "$HANG_PIDS"
exec sleep 60
"""

# A companion of bitcount's (beside it, as a run finds them) that waits as
# WAIT does when called with arguments, else is the real one.
COMPANION = r'''#!{python} -S
import os, sys
if sys.argv[1:]:
    os.execv("/bin/sh", ["/bin/sh", os.environ["HANG_SCRIPT"]])
os.execv({real!r}, sys.argv)
'''


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class KilledOutright(unittest.TestCase):
    """A run killed by SIGKILL, in each phase, no handler of its own
    running: its child ends within 2 s, and the next run's start removes
    its scratch folder."""

    def test_a_run_killed_in_each_phase(self):
        build = BITCOUNT.resolve().parent
        probe = ["--probe-sizes", "300", "--probe-repeats", "16", "--probe-pairs", "1"]
        no_probe = [*SMALL, "--simulation", "none"]
        with_probe = [a for a in SMALL if a != "--no-probe"]
        cases = [
            # (phase, arguments, where WAIT stands in)
            ("timings", no_probe, "measure"),
            ("simulation", [*SMALL, "--simulation", "callgrind", "--models", "none"],
             "valgrind"),
            ("probe", [*with_probe, "--simulation", "none", *probe], "bitcount-probe"),
            ("models", [*SMALL, "--simulation", "replay", "--models", "bimodal"],
             "bitcount-replay"),
            ("plots", no_probe, "gnuplot"),
        ]
        for phase, args, stand_in in cases:
            with self.subTest(phase), scratch() as d:
                d = Path(d)
                script = write_script(d / "wait", WAIT)
                pids = d / "pids"
                # A copy elsewhere, where the run would find the real companions.
                if stand_in == "measure":
                    bitcount = write_script(d / "bitcount", STAND_IN.format(
                        python=sys.executable, real=str(BITCOUNT)))
                else:
                    bitcount = Path(shutil.copy(BITCOUNT, d / "bitcount"))
                for companion in ("bitcount-probe", "bitcount-replay"):
                    real = build / companion
                    text = COMPANION.format(python=sys.executable, real=str(real)) \
                        if companion == stand_in else f"#!/bin/sh\nexec {real} \"$@\"\n"
                    write_script(d / companion, text)
                bin_dir = d / "bin"
                bin_dir.mkdir()
                if stand_in in ("valgrind", "gnuplot"):
                    (bin_dir / stand_in).symlink_to(script)
                tmp = d / "tmp"
                tmp.mkdir()
                env = dict(os.environ, HANG_PIDS=str(pids), HANG_SCRIPT=str(script),
                           HANG_COUNT=str(d / "count"),
                           HANG_AT=str(3 if stand_in == "measure" else 10 ** 6), TMPDIR=str(tmp),
                           PATH=f"{bin_dir}:{os.environ['PATH']}")
                with open(d / "stderr", "w") as err:
                    p = subprocess.Popen([sys.executable, str(ENTRY), str(bitcount), *args,
                                          "--out", str(d / "out")], env=env,
                                         stdout=subprocess.DEVNULL, stderr=err)
                self.addCleanup(lambda p=p: p.poll() is None and p.kill())
                deadline = time.monotonic() + float(os.environ.get("PHASE_S", 300))
                while not (pids.exists() and pids.read_text()):
                    said = (d / "stderr").read_text()
                    self.assertIsNone(p.poll(), f"the run ended before its {phase}: {said}")
                    self.assertLess(time.monotonic(), deadline, f"no {phase} started: {said}")
                    time.sleep(0.05)
                left = [int(pid) for pid in pids.read_text().split()] + descendants(p.pid)
                p.kill()
                p.wait()
                # Drawing, the run's scratch is the plots' own.
                killed = list(tmp.glob(cli.SCRATCH + "*"))
                self.assertEqual(len(killed), 1, killed)
                # Nothing of the run's, not even a child it was starting,
                # holds the lock of its scratch 2 s on.
                deadline = time.monotonic() + 2
                while (any(map(running, left)) or held(killed[0])) and \
                        time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual([pid for pid in left if running(pid)], [])
                self.assertFalse(held(killed[0]))
                # The next run's start, in this process.
                with mock.patch.dict(os.environ, TMPDIR=str(tmp)):
                    made = cli._scratch()
                try:
                    self.assertEqual(list(tmp.iterdir()), [Path(made.name)])
                finally:
                    cli._remove(made)


class SecondSignal(unittest.TestCase):
    def setUp(self):
        for signum in cli.STOPPING:
            self.addCleanup(signal.signal, signum, signal.getsignal(signum))
            signal.signal(signum, cli._stopped)
        cli._Stop.signum, cli._Stop.finishing = None, False
        self.addCleanup(setattr, cli._Stop, "signum", None)

    def test_a_second_signal_while_the_jobs_wind_down_keeps_every_finished_one(self):
        # Job 0's result brings the first signal; job 1 is still running and
        # sends the second as it ends, while its result is waited for; job 2
        # has finished by then. Each job that finished is handed over.
        handed = []
        started = threading.Event()

        def work(job):
            if job == 1:
                started.set()
                stop.wait(30)
                os.kill(os.getpid(), signal.SIGHUP)
                time.sleep(0.2)
            return job

        def done(job, result):
            handed.append(result)
            if job == 0:
                started.wait(30)
                os.kill(os.getpid(), signal.SIGTERM)
        stop = threading.Event()
        with self.assertRaises(KeyboardInterrupt):
            runner.each([0, 1, 2], work, 3, done, stop)
        self.assertEqual(sorted(handed), [0, 1, 2])
        self.assertEqual(cli._Stop.signum, signal.SIGTERM)


class SignalInAForkedChild(unittest.TestCase):
    """A Ctrl-C reaches a child the runner has forked but not yet turned
    into its program, which still holds the run's handler: the child ends
    by the signal, as the program would, and stops nothing of the run's."""

    def test_the_child_ends_by_the_signal_and_stops_nothing(self):
        self.addCleanup(setattr, cli._Stop, "pid", cli._Stop.pid)
        self.addCleanup(setattr, cli._Stop, "signum", None)
        cli._Stop.pid, cli._Stop.signum = os.getpid(), None
        stopped = os.pipe()
        pid = os.fork()
        if pid == 0:  # the child: the handler as a signal would run it
            try:
                os.close(stopped[0])
                with mock.patch.object(runner, "stop_all",
                                       lambda: os.write(stopped[1], b"stop_all")):
                    cli._stopped(signal.SIGINT, None)
                os._exit(3)  # the handler returned: the child went on
            except BaseException:
                os._exit(4)  # it raised, as in the run: a traceback, and go on
        os.close(stopped[1])
        _, status = os.waitpid(pid, 0)
        with os.fdopen(stopped[0], "rb") as f:
            told = f.read()
        self.assertTrue(os.WIFSIGNALED(status), f"the child exited with {status >> 8}")
        self.assertEqual(os.WTERMSIG(status), signal.SIGINT)
        self.assertEqual(told, b"")
        self.assertIsNone(cli._Stop.signum)


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class ToolsThatCantRun(unittest.TestCase):
    def test_the_warnings_say_what_couldnt_run(self):
        with scratch() as d:
            bin_dir = Path(d, "bin")
            bin_dir.mkdir()
            (bin_dir / "python3").symlink_to(os.path.realpath(sys.executable))
            # As valgrind gives up where it can't write its own files.
            gives_up = Path(d, "gives-up")
            gives_up.mkdir()
            write_script(gives_up / "valgrind", "#!/bin/sh\n"
                         "echo 'valgrind: Startup or configuration error:' >&2\n"
                         "echo \"valgrind:    Can't create client cmdline file in /x\" >&2\n"
                         "echo 'valgrind: Unable to start up properly.  Giving up.' >&2\n"
                         "exit 1\n")
            cases = [
                ("valgrind can't start", {"PATH": f"{gives_up}:{os.environ['PATH']}"},
                 ["--models", "bimodal"], "callgrind couldn't run: Can't create",
                 ["disagrees with callgrind"]),
                ("no valgrind nor objdump", {"PATH": str(bin_dir)}, ["--simulation", "replay"],
                 "no predictor models for it, and its sim columns say unavailable",
                 ["come from callgrind"]),
            ]
            for name, env, args, said, unsaid in cases:
                with self.subTest(name):
                    r = run_experiment([str(BITCOUNT), *SMALL, "--rounds", "2", *args, "--out",
                                        str(Path(d, name))], env=dict(os.environ, **env))
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertIn(said, r.stderr)
                    for words in unsaid:
                        self.assertNotIn(words, r.stderr)


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class OutOfMemory(unittest.TestCase):
    """Memory or a thread that can't be had, in the main thread or a
    worker's: one line, the rounds so far written, exit 1."""

    def setUp(self):
        # The run takes these signals over, in this process too.
        for signum in cli.STOPPING:
            self.addCleanup(signal.signal, signum, signal.getsignal(signum))

    def test_running_out_anywhere_is_one_line_and_exit_1(self):
        def no_thread(*_):
            raise RuntimeError("can't start new thread")

        def no_memory(*_, **__):
            raise MemoryError()

        def worker_out_of_memory(jobs, work, workers, done, stop=None):
            runner_each(jobs, lambda job: no_memory(), workers, done, stop)

        runner_each = runner.each
        cases = [("no memory in the main thread",
                  mock.patch("bitcount_experiment.run.prepare_replay", no_memory)),
                 ("no memory in a worker thread",
                  mock.patch.object(runner, "each", worker_out_of_memory)),
                 ("no thread to be had",
                  mock.patch.object(threading.Thread, "start", no_thread))]
        for name, patch in cases:
            with self.subTest(name), scratch() as d:
                out = Path(d, "out")
                err = Path(d, "stderr")
                with patch, open(err, "w") as f, open(os.devnull, "w") as null, \
                        mock.patch.object(sys, "stderr", f), mock.patch.object(sys, "stdout", null):
                    code = cli.main([str(BITCOUNT), *SMALL, "--models", "bimodal",
                                     "--simulation", "replay", "--out", str(out)])
                said = err.read_text()
                self.assertEqual(code, 1, said)
                self.assertEqual(said.count("out of memory"), 1, said)
                self.assertIn("out of memory: writing the rounds completed so far", said)
                doc = json.loads((out / "results.json").read_text())
                self.assertIs(doc["partial"], True)
                self.assertTrue(all(o["runs"] for c in doc["cells"]
                                    for o in c["orders"].values()))


if __name__ == "__main__":
    unittest.main()
