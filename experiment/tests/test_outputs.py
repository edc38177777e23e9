"""Where a run's results go, whatever happens around it: a terminal that
can't take the report, an earlier run in --out (complete or interrupted),
two runs into one folder, no temporary folder to work in, a file that
fails to write, names that are bytes, and paths that must reach gnuplot,
a shell or a Markdown table intact."""
import contextlib
import csv
import hashlib
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import baseline, exports, names, outfolder, plots, tables
from bitcount_experiment.judged import judge
from bitcount_experiment.options import UsageError
from tests.support import ENTRY, built_bitcount, fake_bitcount, run_experiment, scratch
from tests.test_plots import experiment as plotted_experiment

BITCOUNT = built_bitcount()
CHEAP = ["--ranges", "none", "--counts", "none", "--rounds", "2", "--no-probe",
         "--simulation", "none", "--models", "none"]
# What a cheap run of one file writes: its files but the probe's (it runs
# no probe) and, with gnuplot, the picture of its ratios (it simulates
# nothing: no picture of its sites).
OWN = [n for n in exports.OWN_FILES if n not in exports.PROBE_FILES]
WRITTEN = sorted(OWN + (["file_ratios.png"] if shutil.which("gnuplot") else []))
# Printed on standard error when stdout can't take the report.
UNSHOWN = "can't write the report on standard output"


def small_file(folder: Path, name: bytes = b"words.txt") -> Path:
    path = Path(os.fsdecode(os.path.join(os.fsencode(folder), name)))
    path.write_bytes(b"".join(b"line %d of the file\n" % (i * 7919 % 101) for i in range(60)))
    return path


def cheap_run(out: Path, file: Path, exe=None, **kw) -> subprocess.CompletedProcess:
    return run_experiment([str(exe or BITCOUNT), *CHEAP, "--file", str(file), "--out", str(out)],
                          **kw)


def contents(out: Path) -> dict[str, str]:
    """Every file a user sees under out (the run's own hidden folders and
    links aside), by its path there, as a digest."""
    return {str(p.relative_to(out)): hashlib.sha256(p.read_bytes()).hexdigest()
            for p in sorted(out.rglob("*")) if p.is_file()
            and not any(part.startswith(".") for part in p.relative_to(out).parts)}


def listing(folder: Path) -> list[str]:
    """The names a user sees in folder, the run's hidden ones aside."""
    return sorted(p.name for p in folder.iterdir() if not p.name.startswith("."))


def folders(folder: Path) -> list[Path]:
    """The folders a user sees in folder."""
    return [p for p in folder.iterdir() if p.is_dir() and not p.name.startswith(".")]


def _default_sigint() -> None:
    # A background job starts with SIGINT ignored, and that survives exec.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class Terminal(unittest.TestCase):
    def test_a_report_that_cant_be_shown_keeps_every_file_and_says_so_in_one_line(self):
        # `| true` (a pipe closed at once), `> /dev/full`, `>&-`; and both
        # streams unwritable, where nothing can be said.
        cases = [("a pipe nobody reads", "pipe", None), ("a full device", "full", None),
                 ("a closed stdout", "closed", None), ("stderr full too", "full", "full")]
        for name, stdout, stderr in cases:
            with self.subTest(name), scratch() as d:
                out = Path(d, "out")
                argv = [sys.executable, str(ENTRY), str(BITCOUNT), *CHEAP, "--file",
                        str(small_file(Path(d))), "--out", str(out)]
                with open("/dev/full", "w") as full:
                    p = subprocess.Popen(
                        argv, stdout={"pipe": subprocess.PIPE, "full": full}.get(stdout),
                        stderr=full if stderr else subprocess.PIPE,
                        preexec_fn=(lambda: os.close(1)) if stdout == "closed" else None)
                    if stdout == "pipe":
                        p.stdout.close()
                    err = b""
                    if not stderr:
                        with p.stderr:
                            err = p.stderr.read()
                    p.wait(timeout=60)
                err = err.decode()
                self.assertEqual(p.returncode, 1, err)
                self.assertTrue(set(OWN) <= {f.name for f in out.iterdir()})
                self.assertIs(json.loads((out / "results.json").read_text())["partial"], False)
                if not stderr:
                    said = [line for line in err.splitlines() if UNSHOWN in line]
                    self.assertEqual(len(said), 1, err)
                    self.assertIn(f"the files are in {out}", said[0])
                    self.assertNotIn("Traceback", err)
                    self.assertNotIn("Exception ignored", err)


def interrupted_run(d: Path, out: Path, file: Path, at: str, wait: float = 0.0
                    ) -> subprocess.CompletedProcess:
    """A run with bitcount slowed down, Ctrl-C'd wait seconds after its
    progress shows at."""
    fake = fake_bitcount(d, BITCOUNT)
    p = subprocess.Popen([sys.executable, str(ENTRY), str(fake), *CHEAP, "--file", str(file),
                          "--out", str(out)],
                         env=dict(os.environ, FAKE_MODE="slow"), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, start_new_session=True,
                         preexec_fn=_default_sigint)
    seen = ""
    deadline = time.monotonic() + 60
    while at not in seen and time.monotonic() < deadline:
        seen += p.stderr.readline()
    time.sleep(wait)
    os.killpg(p.pid, signal.SIGINT)
    stdout, stderr = p.communicate(timeout=60)
    return subprocess.CompletedProcess(p.args, p.returncode, stdout, seen + stderr)


def _sizes(out: Path) -> dict[str, int]:
    """The run's files by size, the page aside: the pictures it holds are
    drawn by gnuplot, which the same limit stops, so it shrinks under one."""
    return {name: (out / name).stat().st_size for name in OWN if name != "results.html"}


def _the_others_written(test, listed: list[str], largest: str, shown: Path, said: str):
    """Every file but the largest written; the page, its size unknown
    beforehand, written or said not to be."""
    test.assertEqual([n for n in listed if n != "results.html"],
                     sorted(set(OWN) - {largest, "results.html"}))
    test.assertNotEqual("results.html" in listed,
                        f"can't write {shown / 'results.html'}: File too large" in said)


def _limited(size: int):
    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class EarlierRun(unittest.TestCase):
    """A folder holds one run, whole: the new one or, where it couldn't be
    written whole, the earlier one, with the new files set aside."""

    def setUp(self):
        folder = scratch()
        self.dir = Path(folder.__enter__())
        self.addCleanup(folder.__exit__, None, None, None)
        self.file = small_file(self.dir)
        self.out = self.dir / "out"

    def earlier(self) -> dict[str, str]:
        r = cheap_run(self.out, self.file)
        self.assertEqual(r.returncode, 0, r.stderr)
        return contents(self.out)

    def test_a_new_run_replaces_the_earlier_one_and_its_leftovers_go(self):
        self.earlier()
        # A picture the earlier run drew and this one doesn't (its file
        # alone has no sweep to plot), as its manifest records it; a
        # staging folder of a run killed while writing; a folder of the
        # user's named like one; and the user's own file.
        run = self.out / os.readlink(self.out / outfolder.CURRENT)
        (run / "ratio_by_range.png").write_bytes(b"earlier picture")
        manifest = json.loads((run / outfolder.MANIFEST).read_text())
        manifest["files"].append("ratio_by_range.png")
        (run / outfolder.MANIFEST).write_text(json.dumps(manifest))
        (self.out / "ratio_by_range.png").symlink_to(f"{outfolder.CURRENT}/ratio_by_range.png")
        killed = self.out / (outfolder.STAGING + "killed")
        killed.mkdir()
        (killed / outfolder.MARK).write_text("1\n")
        (killed / "results.json").write_text("{}")
        users = self.out / (outfolder.STAGING + "mine")
        users.mkdir()
        (users / "kept.txt").write_text("mine")
        (self.out / "notes.txt").write_text("mine")
        r = cheap_run(self.out, self.file)
        self.assertEqual(r.returncode, 0, r.stderr)
        # The earlier run, of the same settings, is this one's baseline.
        self.assertEqual(listing(self.out),
                         sorted([*WRITTEN, *baseline.NAMES, "notes.txt"]))
        self.assertEqual((self.out / "baseline" / "ratio_by_range.png").read_bytes(),
                         b"earlier picture")
        self.assertEqual((self.out / "notes.txt").read_text(), "mine")
        self.assertEqual((users / "kept.txt").read_text(), "mine")
        self.assertFalse(killed.exists())
        self.assertFalse(run.exists(), "the earlier run's folder stays")
        runs = [p.name for p in self.out.iterdir() if p.name.startswith(outfolder.RUN_FOLDER)]
        self.assertEqual(sorted(runs), sorted([os.readlink(self.out / outfolder.CURRENT),
                                                users.name]))

    def test_a_file_too_large_to_write_leaves_the_earlier_run_whole(self):
        before = self.earlier()
        sizes = _sizes(self.out)
        largest = max(sizes, key=sizes.get)
        # Room for every file but the largest.
        room = (sizes[largest] + max(v for k, v in sizes.items() if k != largest)) // 2
        r = cheap_run(self.out, self.file, preexec_fn=_limited(room))
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertNotIn("Traceback", r.stderr)
        self.assertIn(f"can't write {self.out / largest}: File too large", r.stderr)
        aside = folders(self.out)
        self.assertEqual(len(aside), 1, aside)
        self.assertTrue(aside[0].name.startswith(outfolder.INCOMPLETE))
        self.assertIn(f"the earlier run in {self.out} is kept whole; this run's other files "
                      f"are in {aside[0]}", r.stderr)
        self.assertIn(f"wrote in {aside[0]}", " ".join(r.stdout.split()))
        # The earlier run byte for byte, and the new files beside it.
        now = contents(self.out)
        self.assertEqual({k: v for k, v in now.items() if "/" not in k}, before)
        # The earlier run, of the same settings, kept as this one's baseline.
        listed = listing(aside[0])
        self.assertTrue(set(baseline.NAMES) <= set(listed), listed)
        _the_others_written(self, [n for n in listed if n not in baseline.NAMES], largest,
                            self.out, r.stderr)

    def test_a_file_too_large_to_write_in_an_empty_folder_leaves_the_others(self):
        self.earlier()
        sizes = _sizes(self.out)
        largest = max(sizes, key=sizes.get)
        room = (sizes[largest] + max(v for k, v in sizes.items() if k != largest)) // 2
        fresh = self.dir / "fresh"
        r = cheap_run(fresh, self.file, preexec_fn=_limited(room))
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(f"can't write {fresh / largest}: File too large", r.stderr)
        _the_others_written(self, listing(fresh), largest, fresh, r.stderr)

    def test_an_interrupt_before_the_first_timing_leaves_the_folder_as_it_was(self):
        # At the warm-up, after the folder was locked and the orders made.
        before = self.earlier()
        # Each of the four warm-up runs takes 0.2 s: a warm-up is done, no round.
        r = interrupted_run(self.dir, self.out, self.file, "warm-up", 0.5)
        self.assertEqual(r.returncode, 130, r.stderr)
        self.assertIn("interrupted before the first timing: nothing written", r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertEqual(contents(self.out), before)
        self.assertEqual(listing(self.out), WRITTEN)

    def test_an_interrupted_run_goes_beside_an_earlier_complete_one_not_over_it(self):
        def unreadable():
            self.earlier()
            (self.out / "results.json").write_text('{"partial": fal')

        def partial():
            # An interrupted run into a folder that doesn't exist yet: it goes in.
            r = interrupted_run(self.dir, self.out, self.file, "round 2")
            self.assertEqual(r.returncode, 130, r.stderr)
            self.assertEqual(listing(self.out), WRITTEN)
        # What the folder holds, and whether this run's rounds go in its place.
        cases = [("a complete run", self.earlier, False),
                 ("a run whose results can't be read", unreadable, False),
                 ("an interrupted run", partial, True)]
        for n, (name, make, replaced) in enumerate(cases):
            with self.subTest(name):
                self.out = self.dir / f"out{n}"
                make()
                before = contents(self.out)
                r = interrupted_run(self.dir, self.out, self.file, "round 2")
                self.assertEqual(r.returncode, 130, r.stderr)
                self.assertNotIn("Traceback", r.stderr)
                aside = folders(self.out)
                if replaced:
                    self.assertEqual(aside, [])
                    self.assertNotEqual(contents(self.out), before)
                    placed = self.out
                else:
                    self.assertEqual(len(aside), 1, aside)
                    placed = aside[0]
                    self.assertTrue(placed.name.startswith(outfolder.PARTIAL), placed)
                    self.assertEqual({k: v for k, v in contents(self.out).items()
                                      if "/" not in k}, before)
                    said = [line for line in r.stderr.splitlines() if str(placed) in line]
                    self.assertEqual(said, [f"bitcount-experiment: the earlier complete run in "
                                            f"{self.out} is kept; this interrupted run's rounds "
                                            f"so far are in {placed}"], r.stderr)
                self.assertIn(f"wrote in {placed}", " ".join(r.stdout.split()))
                # The last line names the folder the files are in.
                self.assertTrue(" ".join(r.stdout.split()).endswith(
                    f"explained: results.md; the page: results.html, in {placed}."),
                    r.stdout[-300:])
                doc = json.loads((placed / "results.json").read_text())
                self.assertIs(doc["partial"], True)
                self.assertEqual([sorted(r["round"] for r in o["runs"])
                                  for o in doc["cells"][0]["orders"].values()], [[0, 1]] * 4)
                # What the run before was, said; no baseline kept beside it.
                self.assertEqual(listing(placed), sorted([*WRITTEN, baseline.RECORD]))


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class Scratch(unittest.TestCase):
    def test_no_usable_temporary_folder_is_one_line_and_exit_2_before_any_timing(self):
        with scratch() as d:
            d = Path(d)
            file, good = small_file(d), d / "tmp"
            good.mkdir()
            read_only = d / "read-only"
            read_only.mkdir(mode=0o555)
            # TMPDIR, a file-size limit, and the line that says why.
            cases = [("missing", d / "gone", None,
                      f"{d / 'gone'} (TMPDIR): No such file or directory"),
                     ("a file", file, None, f"{file} (TMPDIR): Not a directory"),
                     # Said as the report would show it.
                     ("a name of bytes and lines", d / os.fsdecode(b"gone\nbad\xff"), None,
                      f"{d}/gone\\nbad\\xff (TMPDIR): No such file or directory"),
                     ("read-only", read_only, None, f"{read_only} (TMPDIR): Permission denied"),
                     ("no byte can be written", good, 0, f"{good} (TMPDIR): File too large"),
                     # Where Python finds no folder either, the one it looks in first.
                     ("no byte can be written, no TMPDIR", None, 0, "/tmp: File too large")]
            for n, (name, tmp, limit, said) in enumerate(cases):
                if name == "read-only" and os.access(read_only, os.W_OK):
                    continue  # root writes in it all the same
                with self.subTest(name):
                    out = d / f"out{n}"
                    env = {k: v for k, v in os.environ.items() if k != "TMPDIR"}
                    if tmp is not None:
                        env["TMPDIR"] = str(tmp)
                    r = cheap_run(out, file, env=env,
                                  preexec_fn=None if limit is None else _limited(limit))
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertEqual(r.stdout, "")
                    self.assertEqual(r.stderr.splitlines()[-1], "bitcount-experiment: no usable "
                                     f"temporary folder: can't write in {said}")
                    self.assertNotIn("making the four orders", r.stderr)
                    self.assertFalse(out.exists(), "a folder made for a run that didn't run")
                    self.assertEqual(list(good.iterdir()), [], "the scratch folder stays")

    def test_a_limit_met_after_the_start_fails_the_file_and_keeps_the_run(self):
        # Room for the start's check and for every result file, not for the
        # file's four orders in the scratch folder.
        with scratch() as d:
            d = Path(d)
            file, out = d / "big.txt", d / "out"
            file.write_bytes(b"".join(b"line %06d\n" % (i * 7919 % 3001) for i in range(3000)))
            r = cheap_run(out, file, preexec_fn=_limited(6000))
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertNotIn("Traceback", r.stderr)
            why = "the scratch folder can't hold its files: File too large"
            self.assertIn(f"bitcount-experiment: {file}: {why}", r.stderr.splitlines())
            doc = json.loads((out / "results.json").read_text())
            self.assertIs(doc["partial"], False)
            self.assertEqual([c["failure"] for c in doc["cells"]], [why])


def fake_run(out: Path, tag: str, files=("results.json", "results.csv", "results.md")
             ) -> Path:
    """A run folder as a run leaves it, each file reading `tag NAME`, not yet
    switched in."""
    out.mkdir(exist_ok=True)
    run = out / f"{outfolder.RUN_FOLDER}{tag}"
    run.mkdir()
    (run / outfolder.MARK).write_text("1\n")
    for name in files:
        (run / name).write_text(f"{tag} {name}")
    (run / outfolder.MANIFEST).write_text(json.dumps({"files": list(files)}))
    return run


def switched_in(out: Path, run: Path) -> None:
    (out / outfolder.CURRENT).symlink_to(run.name)
    for name in json.loads((run / outfolder.MANIFEST).read_text())["files"]:
        (out / name).symlink_to(f"{outfolder.CURRENT}/{name}")


def seen(out: Path) -> dict[str, str]:
    """What a reader of out gets from each visible name, now."""
    got = {}
    for p in out.iterdir():
        if not p.name.startswith("."):
            with contextlib.suppress(OSError):
                got[p.name] = p.read_text()
    return got


class Switch(unittest.TestCase):
    """One step from the earlier run to the new one, and a step left half
    done set right by the next run."""

    def test_every_moment_of_the_switch_shows_one_run_whole(self):
        with scratch() as d:
            out = Path(d, "out")
            switched_in(out, fake_run(out, "old", ("results.json", "results.csv", "old.png")))
            c = outfolder.claim(out)
            new = fake_run(out, "new", ())
            (new / outfolder.MANIFEST).unlink()
            for name in ("results.json", "results.csv", "new.png"):
                (new / name).write_text(f"new {name}")
            moments = []
            real_rename, real_unlink = os.rename, os.unlink

            def look():
                runs = {text.split()[0] for text in seen(out).values()}
                moments.append(runs)

            def rename(a, b):
                real_rename(a, b)
                look()

            def unlink(p, *a, **kw):
                real_unlink(p, *a, **kw)
                look()
            try:
                with mock.patch("os.rename", rename), mock.patch("os.unlink", unlink):
                    placed, failed = outfolder.swap_in(
                        c, new, (), [new / "results.json", new / "results.csv", new / "new.png"])
            finally:
                c.release()
            self.assertEqual(failed, {})
            self.assertTrue(moments)
            for runs in moments:
                self.assertEqual(len(runs), 1, moments)
            self.assertEqual(moments[-1], {"new"})
            self.assertEqual(seen(out), {"results.json": "new results.json",
                                         "results.csv": "new results.csv",
                                         "new.png": "new new.png"})
            self.assertFalse((out / "old.png").is_symlink())

    def test_a_switch_left_half_done_is_completed_or_undone_and_said(self):
        def pending_whole(out):
            switched_in(out, fake_run(out, "old"))
            (out / outfolder.PENDING).symlink_to(fake_run(out, "new").name)

        def pending_unwhole(out):
            switched_in(out, fake_run(out, "old"))
            new = fake_run(out, "new")
            (new / outfolder.MANIFEST).unlink()
            (out / outfolder.PENDING).symlink_to(new.name)

        def links_half_made(out):
            switched_in(out, fake_run(out, "new", ("results.json", "results.csv", "x.png")))
            (out / "results.csv").unlink()
            (out / "gone.png").symlink_to(f"{outfolder.CURRENT}/gone.png")
        # What a kill left, what the next run says, and the run in place after.
        cases = [("the link made, not renamed", pending_whole, "completed it", "new"),
                 ("the link to a run not whole", pending_unwhole, "undone", "old"),
                 ("links missing and left over", links_half_made, "completed", "new")]
        for name, make, said, after in cases:
            with self.subTest(name), scratch() as d:
                out = Path(d, "out")
                make(out)
                c = outfolder.claim(out, ("results.json", "results.csv", "gone.png"))
                c.release()
                self.assertEqual(len(c.notes), 1, c.notes)
                self.assertIn(said, c.notes[0])
                self.assertIn(str(out), c.notes[0])
                self.assertEqual({v.split()[0] for v in seen(out).values()}, {after})
                self.assertEqual(seen(out)["results.csv"], f"{after} results.csv")
                self.assertNotIn("gone.png", os.listdir(out))
                self.assertFalse(os.path.lexists(out / outfolder.PENDING))
                runs = [n for n in os.listdir(out) if n.startswith(outfolder.RUN_FOLDER)]
                self.assertEqual(runs, [f"{outfolder.RUN_FOLDER}{after}"])

    def test_a_partial_run_takes_the_next_free_name_never_a_staging_one(self):
        with scratch() as d:
            out = Path(d, "out")
            out.mkdir()
            stamp = "20270101-000000"
            taken = [out / f"{outfolder.PARTIAL}{stamp}"] + [
                out / f"{outfolder.PARTIAL}{stamp}-{n}" for n in (1, 2)]
            for folder in taken:
                folder.mkdir()  # empty: a plain rename would replace it
            (out / f"{outfolder.PARTIAL}{stamp}-3").write_text("a file of the user's")
            c = outfolder.claim(out)
            staged = fake_run(out, "staged")
            try:
                with mock.patch("time.strftime", return_value=stamp):
                    aside = outfolder.set_aside(c, staged, outfolder.PARTIAL)
            finally:
                c.release()
            self.assertEqual(aside, out / f"{outfolder.PARTIAL}{stamp}-4")
            self.assertTrue((aside / "results.json").is_file())
            self.assertFalse(staged.exists())
            self.assertEqual([os.listdir(f) for f in taken], [[], [], []])
            # A later run removes what is left of its own staging, never this.
            outfolder.claim(out).release()
            self.assertTrue((aside / "results.json").is_file())


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class Planted(unittest.TestCase):
    """What someone else left in --out under the run's names: never
    followed, never taken, one line and exit 2 before any timing."""

    def test_a_planted_name_stops_the_run_before_timing_and_says_what_it_is(self):
        def lock_link(out, victim):
            (out / outfolder.LOCK).symlink_to(victim)

        def lock_fifo(out, victim):
            os.mkfifo(out / outfolder.LOCK)

        def lock_hard_link(out, victim):
            os.link(victim, out / outfolder.LOCK)

        def results_fifo(out, victim):
            os.mkfifo(out / "results.json")

        def results_zero(out, victim):
            (out / "results.json").symlink_to("/dev/zero")

        def users_markdown(out, victim):
            (out / "results.md").write_text("my notes")

        def users_picture(out, victim):
            (out / "models.png").write_bytes(b"my picture")
        cases = [("the lock a link", lock_link, f"{outfolder.LOCK} is a symbolic link"),
                 ("the lock a FIFO", lock_fifo, f"{outfolder.LOCK} is a FIFO"),
                 ("the lock a hard link", lock_hard_link, "has another name (a hard link)"),
                 ("results.json a FIFO", results_fifo, "holds results.json (a FIFO)"),
                 ("results.json a link to /dev/zero", results_zero,
                  "holds results.json (a symbolic link)"),
                 ("the user's results.md", users_markdown, "holds results.md (a regular file)"),
                 ("the user's models.png", users_picture, "holds models.png (a regular file)")]
        for name, plant, said in cases:
            with self.subTest(name), scratch() as d:
                d = Path(d)
                out, victim = d / "out", d / "victim"
                out.mkdir()
                victim.write_text("someone's file")
                plant(out, victim)
                before = sorted(os.listdir(out))
                r = cheap_run(out, small_file(d), timeout=60)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertIn(said, r.stderr)
                self.assertIn(str(out), r.stderr)
                self.assertEqual(victim.read_text(), "someone's file")
                self.assertEqual(sorted(os.listdir(out)), before)

    def test_a_dangling_out_link_is_named_as_one(self):
        with scratch() as d:
            d = Path(d)
            out = d / "out"
            out.symlink_to(d / "nowhere")
            r = cheap_run(out, small_file(d))
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertEqual(r.stderr, f"bitcount-experiment: --out {out} is a symbolic link "
                             f"to {d / 'nowhere'}, which doesn't exist\n")


class Lock(unittest.TestCase):
    def test_a_folder_is_held_by_one_run_until_it_lets_go(self):
        with scratch() as d:
            out = Path(d, "out")
            out.mkdir()
            first = outfolder.claim(out)
            with self.assertRaisesRegex(UsageError, rf"--out {out} is in use by another run "
                                        rf"\(process {os.getpid()}\)"):
                outfolder.claim(out)
            first.release()
            self.assertEqual(list(out.iterdir()), [], "the lock file stays")
            outfolder.claim(out).release()

    def test_a_folder_the_run_made_goes_when_it_wrote_nothing(self):
        for wrote in (False, True):
            with self.subTest(wrote=wrote), scratch() as d:
                out = Path(d, "new", "out")
                c = outfolder.claim(out)
                if wrote:
                    outfolder.staging(c)
                c.release()
                self.assertEqual(Path(d, "new").exists(), wrote)

    @unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
    def test_a_second_run_into_a_folder_in_use_exits_2_before_timing_anything(self):
        with scratch() as d:
            d = Path(d)
            file, out = small_file(d), d / "out"
            fake = fake_bitcount(d, BITCOUNT)
            first = subprocess.Popen([sys.executable, str(ENTRY), str(fake), *CHEAP, "--file",
                                      str(file), "--out", str(out)],
                                     env=dict(os.environ, FAKE_MODE="slow"),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            seen = ""
            deadline = time.monotonic() + 60
            while "round 1" not in seen and time.monotonic() < deadline:
                seen += first.stderr.readline()
            second = cheap_run(out, file)
            stdout, stderr = first.communicate(timeout=60)
            self.assertEqual(second.returncode, 2, second.stderr)
            self.assertEqual(second.stdout, "")
            self.assertEqual(second.stderr.splitlines(),
                             [f"bitcount-experiment: --out {out} is in use by another run "
                              f"(process {first.pid}): wait for it to end, or give another "
                              "--out"])
            # The first run's files are its own, whole.
            self.assertEqual(first.returncode, 0, seen + stderr)
            doc = json.loads((out / "results.json").read_text())
            self.assertEqual(doc["settings"]["files"], [str(file)])
            self.assertEqual([sorted(r["round"] for r in o["runs"])
                              for o in doc["cells"][0]["orders"].values()], [[0, 1, 2]] * 4)
            self.assertEqual(listing(out), WRITTEN)


def shell_words(line: str) -> list[bytes]:
    """The words bash makes of a command line."""
    r = subprocess.run(["bash", "-c", "printf '%s\\0' " + line], capture_output=True,
                       check=True)
    return r.stdout.split(b"\0")[:-1]


# Names that a shell, a JSON reader or a Markdown table could take apart.
AWKWARD = [b"plain", b"with space", b"it's", b'say "hi"', b"$(touch x) `id` $HOME", b"a|b",
           b"two\nlines", b"tab\there", b"bad\xffname", "caf\u00e9".encode(), b"-", b"",
           b"back\\slash", b"*?[a]", b"~user", b"semi;colon&"]


class Names(unittest.TestCase):
    def test_the_regenerate_line_gives_the_shell_every_word_back(self):
        argv = [os.fsdecode(w) for w in AWKWARD]
        self.assertEqual(shell_words(names.shell_line(argv)), AWKWARD)
        self.assertNotIn("\n", names.shell_line(argv))

    def test_a_code_span_holds_backticks(self):
        for text in ("plain", "a`b", "``x``", "`start", "end`"):
            with self.subTest(text):
                span = names.code_span(text)
                fence = re.match("`+", span).group()
                inner = span[len(fence):-len(fence)]
                # CommonMark strips one space each side when both are there.
                if inner.startswith(" ") and inner.endswith(" ") and inner.strip():
                    inner = inner[1:-1]
                self.assertEqual(inner, text)
                self.assertNotIn(fence, inner)

    def test_a_markdown_table_keeps_one_row_a_line_and_its_cells(self):
        rows = [[os.fsdecode(w), "1"] for w in AWKWARD]
        lines = tables.md_table(["file", "n"], rows)
        self.assertEqual(len(lines), 2 + len(rows))
        for line in lines[2:]:
            # Cells part at a | that no backslash escapes.
            self.assertEqual(len(re.split(r"(?<!\\)\|", line)), 4, line)

    def test_a_part_file_goes_whatever_stops_its_writer(self):
        def fails(error):
            def writer(path):
                path.write_text("half")
                raise error
            return writer
        cases = [("a full disk", OSError(28, "No space left on device"),
                  "No space left on device"),
                 ("memory", MemoryError(), "out of memory"),
                 ("a name it can't encode", UnicodeEncodeError("utf-8", "x", 0, 1, "no"), None)]
        for name, error, said in cases:
            with self.subTest(name), scratch() as d:
                out = Path(d)
                writers = {"first.txt": lambda p: p.write_text("one"), "bad.txt": fails(error),
                           "last.txt": lambda p: p.write_text("three")}
                if said is None:
                    with self.assertRaises(type(error)):
                        exports.write_in_place(out, writers)
                    self.assertEqual(sorted(p.name for p in out.iterdir()), ["first.txt"])
                    continue
                written, problems = exports.write_in_place(out, writers, Path("meant", "for"))
                self.assertEqual([p.name for p in written], ["first.txt", "last.txt"])
                self.assertEqual(problems, [f"can't write meant/for/bad.txt: {said}"])
                self.assertEqual(sorted(p.name for p in out.iterdir()),
                                 ["first.txt", "last.txt"])


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class NamesInARun(unittest.TestCase):
    def test_every_output_carries_a_name_that_is_bytes(self):
        with scratch() as d:
            d = Path(d)
            given = [b"bad\xffname", b"two\nli|nes `x`"]
            files = [small_file(d, n) for n in given]
            out = d / "out"
            r = run_experiment([str(BITCOUNT), *CHEAP, *(a for f in files for a in
                                                        ("--file", str(f))), "--out", str(out)])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertNotIn("Traceback", r.stderr)
            self.assertIn("bad\\xffname", r.stdout)
            # The terminal's progress and warnings escape them as the report does.
            self.assertIn("bad\\xffname: round 1", r.stderr)
            self.assertIn("two\\nli|nes `x`: round 1", r.stderr)
            self.assertNotIn("\\udc", r.stderr)
            doc = json.loads((out / "results.json").read_bytes())
            typed = [os.fsencode(f) for f in files]
            self.assertEqual([os.fsencode(c["file"]) for c in doc["cells"]], typed)
            self.assertEqual([os.fsencode(f) for f in doc["settings"]["files"]], typed)
            with (out / "results.csv").open(newline="", encoding="utf-8",
                                            errors="surrogateescape") as f:
                self.assertEqual({os.fsencode(row["file"]) for row in csv.DictReader(f)},
                                 set(typed))
            md = (out / "results.md").read_bytes().decode("utf-8")  # UTF-8 throughout
            self.assertIn(f"| {d}/bad\\xffname |", md)
            self.assertIn(f"| {d}/two\\nli\\|nes `x` |", md)
            self.assertNotIn("two\nli", md, "a name that runs onto a second line")
            command = re.search(r"^Regenerate with (`+) ?(.*?) ?\1\.$", md, re.M)
            self.assertIsNotNone(command, md)
            words = shell_words(command.group(2))
            self.assertEqual(words, [os.fsencode(w) for w in doc["settings"]["command"]])
            self.assertEqual([words[i + 1] for i, w in enumerate(words) if w == b"--file"],
                             typed)
            # Every row of a table has its header's cells.
            for table in re.findall(r"(?:^\|.*\n)+", md, re.M):
                widths = {len(re.split(r"(?<!\\)\|", line)) for line in table.splitlines()}
                self.assertEqual(len(widths), 1, table)


@unittest.skipUnless(plots.shutil.which("gnuplot"), "gnuplot isn't installed")
class GnuplotPaths(unittest.TestCase):
    def test_a_scratch_folder_with_quotes_and_commands_in_its_name_still_plots(self):
        with scratch() as d:
            odd = Path(d, "it's \"x\" `touch ran` @macro $(touch ran)\nnext")
            odd.mkdir()
            out = Path(d, "out")
            out.mkdir()
            saved, here = tempfile.tempdir, os.getcwd()
            # A command gnuplot was made to run would run here.
            os.chdir(d)
            tempfile.tempdir = str(odd)
            try:
                warnings = []
                drawn = plots.draw(judge(plotted_experiment()), out, warnings.append, False)
            finally:
                tempfile.tempdir = saved
                os.chdir(here)
            self.assertEqual(warnings, [])
            self.assertEqual(sorted(p.name for p in drawn), sorted(plots.PICTURES))
            self.assertFalse(Path(d, "ran").exists(), "gnuplot ran a command from a path")
