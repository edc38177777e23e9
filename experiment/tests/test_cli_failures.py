"""The experiment's command line end to end when a build fails, a file can't
be written or the run is interrupted: it says which, exits as documented
and keeps what it measured."""
import csv
import json
import os
import resource
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

from tests.support import ENTRY, SMALL, built_bitcount, fake_bitcount, run_experiment, scratch

BITCOUNT = built_bitcount()


def _default_sigint() -> None:
    # A background job starts with SIGINT ignored, and an ignored signal stays
    # ignored across exec: the run under test must take Ctrl-C as a terminal's
    # would. Popen's restore_signals doesn't cover SIGINT.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class Failures(unittest.TestCase):
    def _two_builds(self, mode, fake_first=False):
        with scratch() as d:
            fake = fake_bitcount(Path(d), BITCOUNT)
            out = Path(d, "out")
            env = dict(os.environ, FAKE_MODE=mode)
            builds = [str(fake), str(BITCOUNT)] if fake_first else [str(BITCOUNT), str(fake)]
            r = run_experiment([*builds, *SMALL, "--simulation", "none", "--out", str(out)], env=env)
            with (out / "results.csv").open() as f:
                rows = list(csv.DictReader(f))
            return r, fake, rows

    def test_a_crash_exits_1_names_it_and_keeps_the_rest(self):
        r, fake, rows = self._two_builds("crash-sorted")
        self.assertEqual(r.returncode, 1)
        self.assertIn(f"{fake} measure", r.stderr)
        self.assertIn("killed by signal 11 (SIGSEGV)", r.stderr)
        self.assertNotIn("Traceback", r.stderr)
        # The sound build's rows are all there; the crashing one has none.
        self.assertEqual({row["build"] for row in rows}, {str(BITCOUNT)})
        self.assertEqual(len(rows), 8)

    def test_a_file_that_cant_be_written_exits_1_and_the_others_are(self):
        # A file-size limit that the largest file passes and no other does
        # (a folder in its place is refused before timing).
        with scratch() as d:
            first, out = Path(d, "first"), Path(d, "out")
            argv = [str(BITCOUNT), *SMALL, "--simulation", "none", "--models", "none"]
            r = run_experiment([*argv, "--out", str(first)])
            self.assertEqual(r.returncode, 0, r.stderr)
            # Its result files: a picture that can't be written is a warning.
            sizes = {p.name: p.stat().st_size for p in first.iterdir()
                     if not p.name.startswith(".") and p.suffix != ".png"}
            largest = max(sizes, key=sizes.get)
            room = (sizes[largest] + max(v for k, v in sizes.items() if k != largest)) // 2

            def limited():
                resource.setrlimit(resource.RLIMIT_FSIZE, (room, room))
            r = run_experiment([*argv, "--out", str(out)], preexec_fn=limited)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertIn(f"can't write {out / largest}: File too large", r.stderr)
            self.assertNotIn("Traceback", r.stderr)
            for name in sorted(set(sizes) - {largest}):
                self.assertGreater((out / name).stat().st_size, 0, name)
            self.assertEqual(list(out.glob("*.part")), [])
            # The list of files written names the others, not the one that failed.
            listed = r.stdout.split(f"wrote in {out}: ", 1)[1].split("\nThe whole report")[0]
            listed = " ".join(listed.split()).split(", ")
            self.assertIn("results.csv", listed)
            self.assertIn("results.md", listed)
            self.assertNotIn(largest, listed)

    def test_different_counters_exit_1_and_say_which(self):
        # The strings' own count decides, so a wrong build listed first
        # can't take the right one down with it.
        for mode, first in (("miscount-reversed", False), ("miscount-all", True)):
            with self.subTest(mode):
                r, fake, rows = self._two_builds(mode, fake_first=first)
                self.assertEqual(r.returncode, 1)
                self.assertRegex(r.stderr, rf"{fake} counted [\d,]+ on the \w+ order, where "
                                 r"its strings hold [\d,]+ set bits")
                self.assertEqual({row["build"] for row in rows}, {str(BITCOUNT)})

    def test_a_report_naming_another_file_exits_1_and_says_which(self):
        # measure must have read the file it was given, not a namesake.
        for mode, shown in (("name-other-order", r"<[^>]*-2000-(sorted|generated)\.txt>"),
                            ("name-base", r"<1-\d-2000-\w+\.txt>")):
            with self.subTest(mode):
                r, fake, rows = self._two_builds(mode)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(f"{fake} measure", r.stderr)
                self.assertIn("printed an unexpected report", r.stderr)
                self.assertRegex(r.stderr, "measure file: " + shown)
                self.assertNotIn("Traceback", r.stderr)
                self.assertEqual({row["build"] for row in rows}, {str(BITCOUNT)})
                self.assertEqual(len(rows), 8)

    @staticmethod
    def _start(d: str, mode: str) -> tuple[subprocess.Popen, Path]:
        """Starts a run over a stand-in in FAKE_MODE mode, in a session of its own."""
        fake = fake_bitcount(Path(d), BITCOUNT)
        out = Path(d, "out")
        env = dict(os.environ, FAKE_MODE=mode, FAKE_MARK=str(Path(d, "checked")))
        p = subprocess.Popen([sys.executable, str(ENTRY), str(fake), *SMALL, "--simulation", "none",
                              "--out", str(out)], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             start_new_session=True, preexec_fn=_default_sigint)
        return p, out

    def test_interrupt_writes_the_rounds_so_far_and_exits_130(self):
        # Mid-round, some orders of the file have a time and the rest none; in
        # the first round that leaves no complete round at all.
        # Ctrl-C reaches the whole process group, the running bitcount too;
        # SIGTERM, as timeout and kill send it, the experiment alone.
        for moment, how in (("round 1", signal.SIGINT), ("round 2", signal.SIGINT),
                            ("round 2", signal.SIGTERM)):
            with self.subTest(moment, signal=how.name), scratch() as d:
                p, out = self._start(d, "slow")
                seen = ""
                deadline = time.monotonic() + 60
                while moment not in seen and time.monotonic() < deadline:
                    seen += p.stderr.readline()
                time.sleep(0.5)  # each run of the stand-in takes 0.2 s
                if how == signal.SIGINT:
                    os.killpg(p.pid, signal.SIGINT)
                else:
                    os.kill(p.pid, signal.SIGTERM)
                stdout, stderr = p.communicate(timeout=60)
                self.assertEqual(p.returncode, 128 + how, seen + stderr)
                self.assertNotIn("Traceback", seen + stderr)
                self.assertIn("PARTIAL", stdout)
                doc = json.loads((out / "results.json").read_text())
                self.assertIs(doc["partial"], True)
                rounds = [len([r for r in o["runs"] if not r["warmup"]])
                          for c in doc["cells"] for o in c["orders"].values()]
                self.assertLess(min(rounds), 3)
                if moment == "round 2":
                    self.assertTrue(any(rounds), rounds)
                    # The files made so far are explained, interrupted or not.
                    self.assertIn("## Why", (out / "results.md").read_text())
                self.assertIn("(partial)", (out / "results.md").read_text())

    def test_interrupt_before_the_first_timing_exits_130_and_writes_nothing(self):
        with scratch() as d:
            p, out = self._start(d, "slow-check")
            # The stand-in marks the first check, then answers only after 30 s.
            deadline = time.monotonic() + 60
            while not Path(d, "checked").exists() and time.monotonic() < deadline:
                time.sleep(0.05)
            os.killpg(p.pid, signal.SIGINT)
            stdout, stderr = p.communicate(timeout=60)
            self.assertEqual(p.returncode, 130, stderr)
            self.assertNotIn("Traceback", stderr)
            self.assertIn("interrupted before the first timing", stderr)
            self.assertEqual(stdout, "")
            self.assertFalse(out.exists() and any(out.iterdir()))


if __name__ == "__main__":
    unittest.main()
