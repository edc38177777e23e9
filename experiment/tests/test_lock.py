"""Runs racing for one --out folder: whatever the order of their steps,
one holds the folder at a time, and what another hand does to the folder
meanwhile is neither lost nor left half done."""
import os
import subprocess
import sys
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import outfolder
from bitcount_experiment.options import UsageError
from tests.support import EXPERIMENT, scratch

# A run of another process holding out (argv[1]) until a line comes on its
# standard input, then letting go as a run does.
HOLDER = """import sys
from pathlib import Path
from bitcount_experiment import outfolder
c = outfolder.claim(Path(sys.argv[1]))
print("held", flush=True)
sys.stdin.readline()
c.release()
"""


def try_claim(out: Path) -> outfolder.Claim | None:
    try:
        return outfolder.claim(out)
    except UsageError as e:
        if "in use by another run" not in str(e):
            raise
        return None


class Racing(unittest.TestCase):
    def held_by_one(self, out: Path, claims: list) -> None:
        """Of the claims that went through, one holds the folder: a run
        that tries now is refused, and once it lets go another gets in."""
        held = [c for c in claims if c is not None]
        try:
            self.assertEqual(len(held), 1, "two runs hold the folder at once")
            self.assertIsNone(try_claim(out), "a third run got in beside the holder")
        finally:
            for c in held:
                c.release()
        again = try_claim(out)
        self.assertIsNotNone(again, "no run can have the folder once its holder let go")
        again.release()

    def test_a_run_that_tries_at_each_step_of_the_holders_letting_go(self):
        # Before each system call of the release, a run tries; once it has
        # ended, another. The file removed while still locked, each finds
        # either the lock held or a fresh file of its own.
        with scratch() as d:
            out = Path(d, "out")
            holder = outfolder.claim(out)
            lock = out / outfolder.LOCK
            claims, steps = [], []
            real_close, real_unlink = os.close, os.unlink
            racing = False

            def before(step: str) -> None:
                nonlocal racing
                if racing:
                    return
                racing = True
                try:
                    steps.append(step)
                    claims.append(try_claim(out))
                finally:
                    racing = False

            def close(fd):
                if fd == holder.fd:
                    before("close")
                return real_close(fd)

            def unlink(path, *args, **kw):
                if Path(path) == lock:
                    before("unlink")
                return real_unlink(path, *args, **kw)
            with mock.patch.object(os, "close", close), mock.patch.object(os, "unlink", unlink):
                holder.release()
            self.assertEqual(sorted(steps), ["close", "unlink"])
            claims.append(try_claim(out))
            self.held_by_one(out, claims)

    def test_a_run_that_opened_the_lock_before_its_holder_let_go(self):
        # The holder, another process, removes the file and lets go between
        # this run's opening it and locking it: what this run locks is no
        # longer the folder's lock, and it must lock the folder's own.
        with scratch() as d:
            out = Path(d, "out")
            out.mkdir()  # else the holder, having made it, takes it away
            other = subprocess.Popen([sys.executable, "-c", HOLDER, str(out)], cwd=EXPERIMENT,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            self.addCleanup(lambda: (other.kill(), other.communicate()))
            self.assertEqual(other.stdout.readline(), "held\n")
            self.assertIsNone(try_claim(out))
            real_flock = outfolder.fcntl.flock
            let_go = []

            def flock(fd, how):
                if not let_go:
                    let_go.append(True)
                    other.stdin.write("\n")
                    other.stdin.flush()
                    self.assertEqual(other.wait(timeout=60), 0)
                return real_flock(fd, how)
            with mock.patch.object(outfolder.fcntl, "flock", flock):
                mine = outfolder.claim(out)
            self.assertTrue(let_go)
            self.held_by_one(out, [mine, try_claim(out)])

    def test_a_lock_a_killed_run_left_names_the_run_that_holds_it_now(self):
        # A run killed outright leaves its lock file, its PID in it: longer
        # than this one's, none of its digits may stay.
        with scratch() as d:
            out = Path(d, "out")
            out.mkdir()
            (out / outfolder.LOCK).write_text("4194303999\n")
            mine = outfolder.claim(out)
            try:
                with self.assertRaisesRegex(UsageError, rf"in use by another run \(process "
                                            rf"{os.getpid()}\): "):
                    outfolder.claim(out)
            finally:
                mine.release()
            self.assertFalse((out / outfolder.LOCK).exists())



def staged_run(c: outfolder.Claim, names: list[str]) -> tuple[Path, list[Path]]:
    staged = outfolder.staging(c)
    files = []
    for name in names:
        (staged / name).write_text(f"{name} of {staged.name}\n")
        files.append(staged / name)
    return staged, files


class Meanwhile(unittest.TestCase):
    """What another hand does to the folder while a run holds it, or
    after one stopped."""

    NAMES = ["results.json", "results.md", "cells.csv"]

    def test_a_name_taken_during_the_run_is_left_to_its_owner(self):
        with scratch() as d:
            out = Path(d, "out")
            c = outfolder.claim(out, self.NAMES)
            try:
                staged, files = staged_run(c, self.NAMES)
                (out / "results.md").write_text("the user's own\n")
                placed, failed = outfolder.swap_in(c, staged, self.NAMES, files)
            finally:
                c.release()
            self.assertEqual((out / "results.md").read_text(), "the user's own\n")
            self.assertEqual(sorted(p.name for p in placed), ["cells.csv", "results.json"])
            self.assertEqual(list(failed), ["results.md"])
            self.assertIn(str(staged / "results.md"), failed["results.md"])
            self.assertEqual((out / "cells.csv").read_text(), f"cells.csv of {staged.name}\n")

    def test_every_link_of_the_run_in_place_is_made_again(self):
        # Stopped after the switch, before any link was made: the next
        # run to claim the folder makes each of them.
        with scratch() as d:
            out = Path(d, "out")
            c = outfolder.claim(out, self.NAMES)
            try:
                staged, files = staged_run(c, self.NAMES)
                outfolder.swap_in(c, staged, self.NAMES, files)
            finally:
                c.release()
            for name in self.NAMES:
                (out / name).unlink()
            again = outfolder.claim(out, self.NAMES)
            again.release()
            self.assertEqual(len(again.notes), 1, again.notes)
            self.assertIn("half made", again.notes[0])
            for name in self.NAMES:
                self.assertEqual((out / name).read_text(), f"{name} of {staged.name}\n")


if __name__ == "__main__":
    unittest.main()
