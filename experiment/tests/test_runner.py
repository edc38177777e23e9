"""The one way the experiment runs an outside program: what it returns,
and what each kind of failure becomes."""
import itertools
import os
import resource
import signal
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import runner
from tests.support import (ENTRY, EXPERIMENT, SMALL, built_bitcount, descendants, running,
                           scratch)

BITCOUNT = built_bitcount()

PY = sys.executable


def python(code: str) -> list[str]:
    return [PY, "-c", code]


class Runs(unittest.TestCase):
    def test_output_status_and_the_childs_own_accounting(self):
        # A child that burns about 0.3 s of processor time and holds 150 MB:
        # the figures are its own, not this process's.
        burn = python("import sys, time\n"
                      "b = bytearray(150_000_000)\n"
                      "t = time.process_time()\n"
                      "while time.process_time() - t < 0.3: pass\n"
                      "sys.stdout.write('out'); sys.stderr.write('err')")
        for peak in (True, False):
            with self.subTest(peak=peak):
                r = runner.run(burn, timeout=60, peak=peak)
                self.assertEqual((r.status, r.out, r.err), (0, b"out", b"err"))
                self.assertGreater(r.cpu_s, 0.25)
                self.assertLess(r.cpu_s, r.wall_s + 0.05)
                # The next child's figures don't carry the last one's.
                small = runner.run(["true"], timeout=10, peak=peak)
                self.assertLess(small.cpu_s, 0.2)
                if peak:
                    self.assertGreater(r.peak_rss_kib, 150_000)
                    self.assertLess(r.peak_rss_kib, 250_000)
                    self.assertLess(small.peak_rss_kib, 50_000)
                else:
                    self.assertEqual((r.peak_rss_kib, small.peak_rss_kib), (None, None))

    def test_a_childs_peak_is_its_own_however_large_the_experiment(self):
        # The kernel carries a process's peak across exec into the program
        # it runs: a child started straight from a 400 MB experiment would
        # show 400 MB. Here the experiment is a process of its own, grown
        # first; its child holds 60 MB.
        code = ("import sys\n"
                "from bitcount_experiment import runner\n"
                "grown = bytearray(400_000_000)\n"
                "r = runner.run([sys.executable, '-c', 'b = bytearray(60_000_000)'], "
                "timeout=60, peak=True)\n"
                "print(r.peak_rss_kib)\n")
        r = subprocess.run(python(code), cwd=EXPERIMENT, capture_output=True, text=True,
                           timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertGreater(int(r.stdout), 60_000)
        self.assertLess(int(r.stdout), 120_000)

    def test_a_launched_child_starts_as_an_unlaunched_one(self):
        # Signals neither ignored nor blocked, the standard descriptors
        # alone open.
        for show in (["grep", "-E", "^Sig(Ign|Blk)", "/proc/self/status"],
                     ["ls", "/proc/self/fd"]):
            plain = runner.run(show, timeout=30).text
            launched = runner.run(show, timeout=30, peak=True).text
            self.assertEqual(launched, plain)
        self.assertEqual(runner.run(show, timeout=30).text, "0\n1\n2\n3\n")  # and ls's own

    def test_large_outputs_and_input_flow_without_a_deadlock(self):
        data = os.urandom(1 << 20)
        r = runner.run(python("import sys; d = sys.stdin.buffer.read(); "
                              "sys.stderr.buffer.write(d); sys.stdout.buffer.write(d)"),
                       input=data, timeout=60)
        self.assertEqual((r.out, r.err), (data, data))

    def test_stdout_to_a_path(self):
        with scratch() as d:
            path = Path(d, "out.txt")
            r = runner.run(["printf", "a\\nb\\n"], stdout=path, timeout=10)
            self.assertEqual((path.read_bytes(), r.out), (b"a\nb\n", b""))

    def test_each_failure_becomes_one_error_with_its_reason(self):
        cases = [
            ("exit status, last line of stderr",
             python("import sys; print('first', file=sys.stderr); "
                    "print('why', file=sys.stderr); sys.exit(3)"),
             {}, "exited 3: why", 3),
            ("a signal, by name", python("import os, signal; os.kill(os.getpid(), "
                                         "signal.SIGSEGV)"), {},
             "was killed by signal 11 (SIGSEGV)", -11),
            ("valgrind's own lines skipped", python(
                "import sys; print('the real reason', file=sys.stderr); "
                "print('==123== HEAP SUMMARY:', file=sys.stderr); "
                "print('==123==', file=sys.stderr); sys.exit(1)"), {},
             "exited 1: the real reason", 1),
            ("no such program", ["/nonexistent/program"], {},
             "can't run /nonexistent/program: No such file or directory", None),
            ("past its time limit", ["sleep", "10"], {"timeout": 0.2},
             "didn't finish within 0.2 s", None),
        ]
        for (name, argv, kw, message, status), peak in itertools.product(cases, (False, True)):
            with self.subTest(name, peak=peak):
                started = time.monotonic()
                with self.assertRaises(runner.ProgramFailed) as caught:
                    runner.run(argv, **{"timeout": 30, **kw}, peak=peak)
                self.assertIn(message, str(caught.exception))
                self.assertEqual(caught.exception.status, status)
                self.assertLess(time.monotonic() - started, 5)

    def test_an_expected_status_is_returned(self):
        r = runner.run(["sh", "-c", "echo usage; exit 1"], ok=(1,), timeout=10)
        self.assertEqual((r.status, r.out), (1, b"usage\n"))
        self.assertEqual(runner.run(["false"], ok=None, timeout=10).status, 1)

    def test_a_child_stopped_by_sigint_interrupts_the_run(self):
        # Launched, the child's own SIGINT is told, not the launcher's end.
        for peak in (False, True):
            with self.subTest(peak=peak), self.assertRaises(runner.Interrupted):
                runner.run(python("import os, signal; signal.signal(signal.SIGINT, "
                                  "signal.SIG_DFL); os.kill(os.getpid(), signal.SIGINT)"),
                           timeout=30, peak=peak)

    def test_sigint_while_waiting_leaves_no_child_behind(self):
        # The run is interrupted from outside, as Ctrl-C does: the child is
        # gone when Interrupted arrives.
        with scratch() as d:
            pid_file = Path(d, "pid")
            code = ("import os, sys, time, signal\n"
                    "signal.signal(signal.SIGINT, signal.SIG_IGN)\n"
                    f"open({str(pid_file)!r}, 'w').write(str(os.getpid()))\n"
                    "time.sleep(30)\n")
            parent = subprocess.Popen(
                [PY, "-c", "import sys; sys.path.insert(0, sys.argv[1])\n"
                 "from bitcount_experiment import runner\n"
                 "try:\n    runner.run([sys.executable, '-c', sys.argv[2]], timeout=60)\n"
                 "except runner.Interrupted:\n    print('interrupted')\n",
                 str(Path(runner.__file__).parent.parent), code],
                stdout=subprocess.PIPE, text=True,
                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
            deadline = time.monotonic() + 10
            while not pid_file.exists() or not pid_file.read_text():
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.02)
            parent.send_signal(signal.SIGINT)
            out, _ = parent.communicate(timeout=10)
            self.assertEqual(out, "interrupted\n")
            with self.assertRaises(ProcessLookupError):
                os.kill(int(pid_file.read_text()), 0)


    def test_what_a_child_leaves_running_ends_with_it(self):
        # A child that exits leaving one of its own behind, holding the
        # pipes: the run returns at once, and the one left behind is gone.
        with scratch() as d:
            pid_file = Path(d, "pid")
            started = time.monotonic()
            r = runner.run(["sh", "-c", f"sleep 300 & echo $! > {pid_file}; echo done"],
                           timeout=60)
            self.assertEqual(r.out, b"done\n")
            self.assertLess(time.monotonic() - started, 3)
            pid = int(pid_file.read_text())
            deadline = time.monotonic() + 5  # a zombie until init reaps it
            while running(pid) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertFalse(running(pid))


def sleeping(pid: int) -> bool:
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().startswith(b"sleep\0")
    except OSError:
        return False


class Killed(unittest.TestCase):
    """An experiment killed outright (SIGKILL, no handler runs) leaves no
    child running and no scratch that a later run keeps."""

    def test_a_child_ends_within_2_s_of_a_sigkilled_experiment(self):
        # From the main thread and from a worker's, as the simulations run.
        starts = {"the main thread": "runner.run(['sleep', '60'], timeout=120)",
                  "a worker thread": "runner.each([1, 2], lambda j: runner.run(['sleep', '60'], "
                                     "timeout=120), 2, lambda j, r: None)",
                  "a launched child": "runner.run(['sleep', '60'], timeout=120, peak=True)"}
        for name, start in starts.items():
            with self.subTest(name):
                experiment = subprocess.Popen(
                    python(f"from bitcount_experiment import runner\n{start}"),
                    cwd=Path(__file__).resolve().parent.parent)
                try:
                    children = self._children(experiment.pid)
                    self.assertTrue(children, "no sleep started")
                    experiment.kill()
                    experiment.wait()
                    deadline = time.monotonic() + 2
                    while any(map(running, children)) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertEqual([c for c in children if running(c)], [])
                finally:
                    experiment.kill()
                    experiment.wait()

    @staticmethod
    def _children(pid: int) -> list[int]:
        """The sleeps the experiment started, and what stands between."""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            found = descendants(pid)
            if any(map(sleeping, found)):
                time.sleep(0.3)  # the second worker's child too
                return found + [c for c in descendants(pid) if c not in found]
            time.sleep(0.05)
        return []

    def test_a_later_run_removes_the_scratch_of_a_killed_one_only(self):
        with scratch() as d:
            d = Path(d)
            killed, live, users, other = (d / f"bitcount-experiment-{n}"
                                          for n in ("killed", "live", "users", "other"))
            for folder in (killed, live, users, other):
                folder.mkdir()
                (folder / "orders.txt").write_text("lines")
            os.close(runner.hold_scratch(killed))  # its run is gone: nothing holds it
            held = runner.hold_scratch(live)
            other.rename(d / "not-ours-killed")
            os.close(runner.hold_scratch(d / "not-ours-killed"))
            try:
                gone = runner.remove_orphaned_scratch(d, "bitcount-experiment-")
            finally:
                os.close(held)
            self.assertEqual(gone, [killed])
            self.assertEqual(sorted(p.name for p in d.iterdir()),
                             ["bitcount-experiment-live", "bitcount-experiment-users",
                              "not-ours-killed"])
            self.assertEqual((live / runner.SCRATCH_OWNER).read_text(), f"{os.getpid()}\n")


class Each(unittest.TestCase):
    def test_results_come_back_in_the_jobs_order(self):
        # The first job finishes last.
        seen = []
        runner.each([0.06, 0.0, 0.02], lambda j: (time.sleep(j), j * 2)[1], 3,
                    lambda j, r: seen.append((j, r)))
        self.assertEqual(seen, [(0.06, 0.12), (0.0, 0.0), (0.02, 0.04)])

    def test_a_failure_starts_no_more_and_keeps_what_finished(self):
        # Job 0 fails late, after jobs 1 and 2 finished; the rest never start.
        started, seen = [], []
        stop = threading.Event()

        def work(j):
            started.append(j)
            if j == 0:
                time.sleep(0.1)
                raise RuntimeError("failed")
            if j > 2:
                time.sleep(0.2)
            return j
        with self.assertRaisesRegex(RuntimeError, "failed"):
            runner.each(list(range(50)), work, 3, lambda j, r: seen.append(j), stop)
        self.assertTrue(stop.is_set())
        self.assertIn(1, seen)
        self.assertIn(2, seen)
        self.assertLess(len(started), 10)
        # Each finished job handed over once, in the jobs' order, never the failed one.
        self.assertEqual(seen, sorted(set(seen)))
        self.assertNotIn(0, seen)

    def test_after_a_late_failure_each_finished_job_is_handed_over_once(self):
        # Jobs 0-2 are handed over before job 3 fails; of the rest, those
        # that finished follow, each once, in order.
        seen = []

        def work(j):
            if j == 3:
                time.sleep(0.05)
                raise RuntimeError("failed")
            return j
        with self.assertRaisesRegex(RuntimeError, "failed"):
            runner.each(list(range(8)), work, 3, lambda j, r: seen.append(r))
        self.assertEqual(seen[:3], [0, 1, 2])
        self.assertEqual(seen, sorted(set(seen)))
        self.assertNotIn(3, seen)

    def test_no_more_than_the_workers_at_once(self):
        lock, running, most = threading.Lock(), [0], [0]

        def work(j):
            with lock:
                running[0] += 1
                most[0] = max(most[0], running[0])
            time.sleep(0.02)
            with lock:
                running[0] -= 1
            return j
        for workers, expected in ((3, 3), (1, 1), (0, 1)):  # 0 workers: one all the same
            with self.subTest(workers=workers):
                most[0] = 0
                seen = []
                runner.each(list(range(12)), work, workers, lambda j, r: seen.append(r))
                self.assertEqual(seen, list(range(12)))
                self.assertLessEqual(most[0], expected)

    def test_an_interrupt_doesnt_wait_for_a_stuck_job(self):
        # A job stuck outside any child (as one is when memory runs short)
        # can't be ended: the interrupt goes on without it, with the jobs
        # that finished handed over.
        seen = []

        def work(j):
            if j == 1:
                time.sleep(60)
            return j

        def done(j, r):
            seen.append(j)
            if j == 0:
                raise KeyboardInterrupt
        started = time.monotonic()
        with self.assertRaises(KeyboardInterrupt):
            runner.each([0, 1, 2], work, 3, done)
        self.assertLess(time.monotonic() - started, runner.DRAIN_S + runner.GRACE_S + 3)
        self.assertEqual(seen, [0, 2])



class WindingDown(unittest.TestCase):
    """A batch of jobs after a failure or an interrupt: what is running
    may finish, what finished is handed over, and an interrupt ends the
    children at once."""

    def test_a_failure_lets_the_running_jobs_finish_and_hands_them_over(self):
        handed = []

        def work(job):
            if job == 0:
                # Once job 1's child runs.
                deadline = time.monotonic() + 30
                while not runner._live and time.monotonic() < deadline:
                    time.sleep(0.01)
                raise ValueError("job 0")
            return runner.run(["sleep", "0.3"], timeout=60).status
        with self.assertRaises(ValueError):
            runner.each([0, 1], work, 2, lambda job, r: handed.append((job, r)))
        self.assertEqual(handed, [(1, 0)])

    def test_a_second_interrupt_while_handing_over_loses_none_of_the_rest(self):
        handed = []
        finished = threading.Barrier(3)

        def work(job):
            if job == 0:
                finished.wait(30)
                raise runner.Interrupted()
            finished.wait(30)
            return job

        def done(job, result):
            handed.append(job)
            if job == 1:
                raise KeyboardInterrupt  # a second Ctrl-C
        with self.assertRaises(BaseException) as caught:
            runner.each([0, 1, 2], work, 3, done)
        self.assertIsInstance(caught.exception, runner.Interrupted)
        self.assertEqual(handed, [1, 2])

    def test_an_interrupt_ends_the_running_children_at_once(self):
        # Not after the wait that lets running jobs finish after a failure.
        def work(job):
            if job == 1:
                return runner.run(["sleep", "300"], timeout=600)
            return job

        def done(job, result):
            deadline = time.monotonic() + 30
            while not runner._live and time.monotonic() < deadline:
                time.sleep(0.01)
            raise KeyboardInterrupt
        started = time.monotonic()
        with mock.patch.object(runner, "DRAIN_S", 60.0), \
                self.assertRaises(KeyboardInterrupt):
            runner.each([0, 1], work, 2, done)
        self.assertLess(time.monotonic() - started, 30)


class StoppedWhileStarting(unittest.TestCase):
    """A stop (stop_all, from a signal's handler) while a child is being
    started, after it exists and before the run has noted it: the child
    ends at once and the run is interrupted, as a running child's is,
    rather than running on until its batch's clean-up."""

    def starting(self, after_start):
        """subprocess.Popen as a run starts its child, calling after_start
        once the child exists; the children's pids go to self.pids."""
        self.pids = []
        test = self

        class Starting(subprocess.Popen):
            def __init__(self, *args, **kw):
                super().__init__(*args, **kw)
                test.pids.append(self.pid)
                after_start()
        return mock.patch.object(subprocess, "Popen", Starting)

    def test_the_child_ends_at_once_and_the_run_is_interrupted(self):
        def handler_raising():
            runner.stop_all()
            raise KeyboardInterrupt  # as the run's handler does, in the run's thread
        cases = [("stop_all meanwhile", runner.stop_all),
                 ("stopped by a handler in the run's thread", handler_raising)]
        for (name, after_start), peak in itertools.product(cases, (False, True)):
            with self.subTest(name, peak=peak):
                started = time.monotonic()
                with self.starting(after_start), \
                        self.assertRaises((runner.Interrupted, KeyboardInterrupt)):
                    runner.run(["sleep", "5"], timeout=60, peak=peak)
                self.assertLess(time.monotonic() - started, 3)
                (pid,) = self.pids
                self.assertFalse(running(pid))
                self.assertEqual((runner._live, runner._stopped), ({}, set()))

    def test_a_run_started_after_a_stop_runs_as_usual(self):
        runner.stop_all()
        self.assertEqual(runner.run(["echo", "ran"], timeout=10).out, b"ran\n")


class OpenFiles(unittest.TestCase):
    """Too few files allowed open at once: the run refuses in one line
    before anything is timed, where the soft limit can't be raised."""

    def limited(self, soft: int, hard: int, args: list[str]) -> subprocess.CompletedProcess:
        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        return subprocess.run([sys.executable, *args], capture_output=True, text=True,
                              preexec_fn=limit, cwd=EXPERIMENT)

    def test_a_soft_limit_is_raised_where_the_hard_one_allows(self):
        cases = [(12, 4096, None, runner.OPEN_FILES), (12, 12, "too few open files", 12),
                 (runner.OPEN_FILES - 1, runner.OPEN_FILES - 1, "ulimit -n", 63),
                 (runner.OPEN_FILES, runner.OPEN_FILES, None, runner.OPEN_FILES)]
        check = ("import resource; from bitcount_experiment import runner; "
                 "print(runner.open_files_problem()); "
                 "print(resource.getrlimit(resource.RLIMIT_NOFILE)[0])")
        for soft, hard, said, after in cases:
            with self.subTest(soft=soft, hard=hard):
                r = self.limited(soft, hard, ["-c", check])
                problem, now = r.stdout.splitlines()
                self.assertEqual(int(now), after)
                if said is None:
                    self.assertEqual(problem, "None")
                else:
                    self.assertIn(said, problem)

    @unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
    def test_the_run_refuses_before_timing_in_one_line(self):
        with scratch() as d:
            out = Path(d, "out")
            r = self.limited(12, 12, [str(ENTRY), str(BITCOUNT), *SMALL, "--out", str(out)])
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertEqual(r.stderr.splitlines(), [
                "bitcount-experiment: too few open files allowed (12, ulimit -n): a run "
                f"needs {runner.OPEN_FILES} for its programs and files; raise it with "
                f"ulimit -n {runner.OPEN_FILES}"])
            self.assertFalse(out.exists())


if __name__ == "__main__":
    unittest.main()
