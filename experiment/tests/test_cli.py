"""The experiment's command line end to end, on small files: its options,
files, and every way it can fail without losing what it measured."""
import csv
import hashlib
import json
import os
import pty
import random
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

from tests.support import (ENTRY, SMALL, built_bitcount, fake_bitcount, run_experiment,
                           scratch, table_env)

BITCOUNT = built_bitcount()
# The CSV files' columns, in their documented order.
HEADERS = {
    "results.csv": [
        "build", "compiler", "form", "axes", "range", "min", "max", "strings", "bytes",
        "counted_bytes", "order", "runs", "median_ms", "mean_ms", "sd_ms", "cv_pct",
        "ns_per_string", "ns_per_byte", "ratio_median", "ratio_ci_low", "ratio_ci_high",
        "ci_method", "sim_branches", "sim_mispredicted", "sim_mispredicted_pct",
        "outlier_runs", "mean_shared_prefix", "equal_length_share", "file", "file_bytes",
        "nul_dropped_bytes", "split_bytes", "cr_strings"],
    "branch_sites.csv": ["build", "order", "range", "strings", "site", "branches",
                         "mispredicted"],
    "data_facts.csv": ["file", "range", "min", "max", "strings", "order", "bit", "set_share",
                       "counter_miss", "conditional_entropy", "same_as_previous_line",
                       "mean_shared_prefix", "equal_length_share"],
    "memorisation.csv": [
        "build", "k", "repeat", "copies", "min", "max", "pairs", "generated_ns_per_string",
        "sorted_ns_per_string", "ratio_median", "ratio_ci_low", "ratio_ci_high", "ci_method",
        "verdict", "learned_pairs", "branch_free_ns_per_string",
        "sim_mispredicted_per_string_generated",
        "sim_mispredicted_per_string_sorted", "est_misses_per_string_generated",
        "est_misses_per_string_sorted", "baseline", "hw_branches_per_string_generated",
        "hw_misses_per_string_generated", "hw_branches_per_string_sorted",
        "hw_misses_per_string_sorted"],
    "capacity.csv": ["build", "repeat", "min", "max", "phase", "pairs", "crossing_strings",
                     "crossing_low", "crossing_high", "learned_strings", "not_learned_strings",
                     "settled", "learned_branches", "learned_all_branches", "effect", "line"],
    "learning.csv": ["build", "k", "order", "walk", "ns_per_string", "stopped"],
    "models.csv": ["build", "range", "strings", "order", "model", "branches", "mispredictions",
                   "mispredicted_pct", "simulated_mispredicted_pct", "simulated_by", "file"],
    "model_capacity.csv": ["build", "model", "repeat", "learned_strings", "not_learned_strings",
                           "line", "reference_k", "reference_repeat",
                           "reference_misses_per_string_generated",
                           "reference_misses_per_string_sorted", "ratio", "skipped"],
}


def failing_tool_env(directory: Path, tool: str, message: str) -> dict:
    """An environment whose PATH finds first a `tool` that prints message
    on standard error and exits 1."""
    bin_dir = directory / "bin"
    bin_dir.mkdir()
    fake = bin_dir / tool
    fake.write_text(f"#!/bin/sh\necho '{message}' >&2\nexit 1\n")
    fake.chmod(0o755)
    return dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}")


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class Options(unittest.TestCase):
    def test_misuse_exits_2_with_one_message_and_no_traceback(self):
        with scratch() as d:
            a_file = Path(d, "plain")
            a_file.write_text("")
            blank = Path(d, "blank")
            blank.write_text("\n\n\n")
            cases = [
                ("no bitcount", []),
                ("not a bitcount", ["/nonexistent/bitcount"]),
                ("something else", ["/bin/true"]),
                ("range upside down", [str(BITCOUNT), "--ranges", "5-1"]),
                ("range too long", [str(BITCOUNT), "--ranges", "1-1024"]),
                ("no rounds", [str(BITCOUNT), "--rounds", "0"]),
                ("bad count", [str(BITCOUNT), "--counts", "10,x"]),
                ("bad target", [str(BITCOUNT), "--target-ci", "0"]),
                ("unknown option", [str(BITCOUNT), "--bogus"]),
                ("both sweeps empty", [str(BITCOUNT), "--ranges", "none", "--counts", "none"]),
                ("--out is a file", [str(BITCOUNT), "--out", str(a_file)]),
                ("--out under a file", [str(BITCOUNT), "--out", str(a_file / "sub")]),
                ("negative seed", [str(BITCOUNT), "--seed", "-5"]),
                ("seed past the probe's", [str(BITCOUNT), "--seed", "4294967294"]),
                ("no such probe", [str(BITCOUNT), "--probe", "/nonexistent/probe"]),
                ("not a probe", [str(BITCOUNT), "--probe", str(BITCOUNT)]),
                ("strings past 32 bits", [str(BITCOUNT), "--strings", "99999999999"]),
                ("one build twice", [str(BITCOUNT), str(BITCOUNT)]),
                ("an empty --file", [str(BITCOUNT), "--file", str(a_file)]),
                ("a --file of empty lines", [str(BITCOUNT), "--file", str(blank)]),
                ("no such --file", [str(BITCOUNT), "--file", "/nonexistent/file"]),
                ("a --file twice", [str(BITCOUNT), "--file", str(blank), "--file", str(blank)]),
                ("one probe for two builds", [str(BITCOUNT), str(BITCOUNT), "--probe",
                                              str(a_file)]),
                ("an unknown model", [str(BITCOUNT), "--models", "valgrind,tage-16k"]),
                ("a model past its bounds", [str(BITCOUNT), "--models", "gshare-14-12"]),
                ("an empty model", [str(BITCOUNT), "--models", "valgrind,"]),
            ]
            for name, args in cases:
                with self.subTest(name):
                    r = run_experiment(args)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertEqual(r.stdout, "")
                    self.assertIn("bitcount-experiment", r.stderr)
                    self.assertNotIn("Traceback", r.stderr)
            self.assertEqual(a_file.read_text(), "")

    @unittest.skipIf(os.geteuid() == 0, "root writes anywhere")
    def test_unwritable_out_exits_2(self):
        with scratch() as d:
            locked = Path(d, "locked")
            locked.mkdir(mode=0o500)
            r = run_experiment([str(BITCOUNT), "--out", str(locked / "results")])
            self.assertEqual(r.returncode, 2)
            self.assertIn("can't be written", r.stderr)

    def test_out_where_no_folder_can_be_made_exits_2(self):
        # Holds for root too, whom a locked folder doesn't stop.
        r = run_experiment([str(BITCOUNT), "--out", "/proc/self/results"])
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertIn("--out /proc/self/results can't be written", r.stderr)


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class Files(unittest.TestCase):
    def test_a_run_writes_every_file_with_the_raw_samples(self):
        with scratch() as d:
            out = Path(d, "out")
            r = run_experiment([str(BITCOUNT), *SMALL, "--simulation", "none", "--seed", "9",
                                "--out", str(out)])
            self.assertEqual(r.returncode, 0, r.stderr)
            for line in r.stdout.splitlines():
                self.assertLessEqual(len(line), 100, line)
            # Three rounds give a ratio and no verdict.
            self.assertRegex(" ".join(r.stdout.split()),
                             r"1-5, 2,000 strings: generated/sorted \d+\.\d\d from 3 rounds, "
                             r"too few for a verdict")
            # Scripts may read the files by column position: the headers are
            # the documented ones, in order.
            for name, header in HEADERS.items():
                with self.subTest(name), (out / name).open() as f:
                    self.assertEqual(f.readline().rstrip("\r\n").split(","), header)
            with (out / "results.csv").open() as f:
                rows = list(csv.DictReader(f))
            self.assertEqual([(r["range"], r["order"]) for r in rows],
                             [(rg, o) for rg in ("1-1", "1-5")
                              for o in ("generated", "sorted", "reversed", "shuffled")])
            for row in rows:
                low, mid, high = (float(row[k]) for k in
                                  ("ratio_ci_low", "ratio_median", "ratio_ci_high"))
                self.assertLessEqual(low, mid)
                self.assertLessEqual(mid, high)
                self.assertEqual(row["sim_mispredicted_pct"], "unavailable")
                self.assertEqual(row["strings"], "2000")
            doc = json.loads((out / "results.json").read_text())
            self.assertEqual(doc["schema_version"], 2)
            self.assertIs(doc["partial"], False)
            self.assertEqual(doc["settings"]["seeds"]["rounds"], 9)
            if sys.platform.startswith("linux"):
                for when in ("load_before", "load_after"):
                    load = doc["context"][when]
                    self.assertIsInstance(load, list, when)
                    self.assertEqual(len(load), 3, when)
                    for x in load:
                        self.assertIn(type(x), (int, float), when)
                        self.assertGreaterEqual(x, 0, when)
            for cell in doc["cells"]:
                for order, o in cell["orders"].items():
                    runs = o["runs"]
                    # One discarded warm-up, then one run a round.
                    self.assertEqual([r["warmup"] for r in runs], [True, False, False, False])
                    self.assertEqual(sorted(r["round"] for r in runs[1:]), [1, 2, 3])
            # Within a round the orders ran in a seeded random order, not always
            # generated first.
            firsts = set()
            for cell in doc["cells"]:
                for rnd in (1, 2, 3):
                    first = min((o for o in cell["orders"]),
                                key=lambda o: next(r["position"] for r in
                                                   cell["orders"][o]["runs"] if r["round"] == rnd))
                    firsts.add(first)
            self.assertGreater(len(firsts), 1)
            md = (out / "results.md").read_text()
            self.assertIn("## Length sweep: 2,000 strings in every row", md)
            self.assertIn("- 1-1, 2,000 strings:", md)
            self.assertNotIn("partial", md.lower())

    def test_with_the_probe_every_line_still_fits(self):
        with scratch() as d:
            args = [a for a in SMALL if a != "--no-probe"]
            r = run_experiment([str(BITCOUNT), *args, "--simulation", "none", "--probe-sizes",
                                "300,3000", "--probe-pairs", "2", "--out", d])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("Memorisation", r.stdout)
            for line in r.stdout.splitlines():
                self.assertLessEqual(len(line), 100, line)

    def test_a_build_named_in_this_folder_runs_from_it(self):
        # A bare name must not be looked up on PATH.
        with scratch() as d:
            r = run_experiment(["./" + BITCOUNT.name, *SMALL, "--simulation", "none", "--out", d],
                               cwd=BITCOUNT.resolve().parent)
            self.assertEqual(r.returncode, 0, r.stderr)
            doc = json.loads(Path(d, "results.json").read_text())
            # Recorded as named, and where it was found.
            self.assertEqual(doc["builds"][0]["path"], "./" + BITCOUNT.name)
            self.assertEqual(doc["builds"][0]["resolved"], str(BITCOUNT.resolve()))

    def test_the_shuffled_file_follows_the_recorded_seed(self):
        with scratch() as d:
            fake = fake_bitcount(Path(d), BITCOUNT)
            copies = Path(d, "copies")
            copies.mkdir()
            r = run_experiment([str(fake), *SMALL, "--simulation", "none", "--seed", "9",
                                "--out", str(Path(d, "out"))],
                               env=dict(os.environ, FAKE_COPIES=str(copies)))
            self.assertEqual(r.returncode, 0, r.stderr)
            doc = json.loads(Path(d, "out", "results.json").read_text())
            seed = doc["settings"]["seeds"]["shuffled_order"]
            for span in ("1-1", "1-5"):
                with self.subTest(span):
                    lines = Path(copies, f"{span}-2000-generated.txt").read_bytes() \
                        .splitlines(keepends=True)
                    expected = sorted(lines)
                    random.Random(seed).shuffle(expected)
                    shuffled = Path(copies, f"{span}-2000-shuffled.txt").read_bytes()
                    self.assertTrue(shuffled == b"".join(expected),
                                    f"not the sorted lines shuffled with seed {seed}")

    def test_a_users_file_gets_its_own_rows_and_sentences(self):
        with scratch() as d:
            words = Path(d, "words.txt")
            words.write_bytes(b"".join(b"w%05d\r\n" % (n * 7919 % 3000) for n in range(3000)))
            r = run_experiment([str(BITCOUNT), "--ranges", "none", "--counts", "none",
                                "--rounds", "6", "--no-probe", "--simulation", "none",
                                "--file", str(words), "--out", str(Path(d, "out"))])
            self.assertEqual(r.returncode, 0, r.stderr)
            out = Path(d, "out")
            with (out / "results.csv").open() as f:
                rows = list(csv.DictReader(f))
            self.assertEqual([row["order"] for row in rows],
                             ["given", "sorted", "reversed", "shuffled"])
            self.assertEqual({row["file"] for row in rows}, {str(words)})
            doc = json.loads((out / "results.json").read_text())
            (cell,) = doc["cells"]
            self.assertEqual(cell["sha256"], hashlib.sha256(words.read_bytes()).hexdigest())
            self.assertEqual(cell["strings"], 3000)
            self.assertEqual(list(cell["orders"]), ["given", "sorted", "reversed", "shuffled"])
            self.assertIsNotNone(cell["given_over_shuffled"])
            md = (out / "results.md").read_text()
            self.assertIn(f"## Your files, ", md)
            self.assertIn(f"- {words}: its own order against a random one, ", md)
            self.assertIn("holds 3,000 strings of 7 to 7 bytes", md)
            self.assertNotIn("shuffled control", md)

    def test_the_seed_decides_the_orders(self):
        places = {}
        for run, seed in (("first", "1"), ("again", "1"), ("another seed", "2")):
            with scratch() as d:
                r = run_experiment([str(BITCOUNT), *SMALL, "--simulation", "none",
                                    "--seed", seed, "--out", d])
                self.assertEqual(r.returncode, 0, r.stderr)
                doc = json.loads(Path(d, "results.json").read_text())
                places[run] = [[(r["round"], r["position"]) for r in o["runs"]]
                               for c in doc["cells"] for o in c["orders"].values()]
        for run, same in (("again", True), ("another seed", False)):
            with self.subTest(run):
                self.assertEqual(places[run] == places["first"], same)


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class MissingTools(unittest.TestCase):
    def test_no_valgrind_no_gnuplot_keeps_every_figure(self):
        with scratch() as d:
            bin_dir = Path(d, "bin")
            bin_dir.mkdir()
            (bin_dir / "python3").symlink_to(sys.executable)
            out = Path(d, "out")
            env = dict(os.environ, PATH=str(bin_dir))
            r = run_experiment([str(BITCOUNT), *SMALL, "--out", str(out)], env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr.count("valgrind isn't installed"), 1, r.stderr)
            self.assertEqual(r.stderr.count("gnuplot isn't installed"), 1, r.stderr)
            self.assertIn("unavailable", r.stdout)
            self.assertEqual(sorted(p.name for p in out.iterdir()),
                             ["branch_sites.csv", "capacity.csv", "data_facts.csv",
                              "learning.csv", "memorisation.csv", "model_capacity.csv",
                              "models.csv", "results.csv", "results.json", "results.md"])
            self.assertIn("gnuplot isn't installed", (out / "results.md").read_text())

    def test_a_valgrind_that_fails_keeps_the_timings(self):
        # As valgrind 3.19 does on an executable whose debug information it
        # can't read.
        with scratch() as d:
            env = failing_tool_env(Path(d), "valgrind", "valgrind: unhandled DWARF form")
            out = Path(d, "out")
            r = run_experiment([str(BITCOUNT), *SMALL, "--out", str(out)], env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr.count("simulation failed for"), 1, r.stderr)
            self.assertIn("unhandled DWARF form", r.stderr)
            with (out / "results.csv").open() as f:
                rows = list(csv.DictReader(f))
            self.assertEqual(len(rows), 8)
            for row in rows:
                self.assertEqual(row["sim_mispredicted_pct"], "unavailable")
                self.assertGreater(float(row["median_ms"]), 0)
            self.assertFalse((out / "branch_sites.png").exists())

    def test_builds_without_a_probe_give_one_warning(self):
        with scratch() as d:
            fakes = []
            for name in ("a", "b"):
                Path(d, name).mkdir()
                fakes.append(fake_bitcount(Path(d, name), BITCOUNT))
            args = [a for a in SMALL if a != "--no-probe"]
            r = run_experiment([*map(str, fakes), *args, "--probe-sizes", "300",
                                "--simulation", "none", "--out", str(Path(d, "out"))])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr.count("no bitcount-probe beside"), 1, r.stderr)
            self.assertIn(f"beside {fakes[0]}, {fakes[1]}:", r.stderr)

    def test_a_gnuplot_that_fails_gives_one_warning_and_no_picture(self):
        with scratch() as d:
            env = failing_tool_env(Path(d), "gnuplot", "gnuplot: no fonts")
            out = Path(d, "out")
            r = run_experiment([str(BITCOUNT), *SMALL, "--simulation", "none", "--out", str(out)],
                               env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr.count("gnuplot couldn't draw"), 1, r.stderr)
            self.assertIn("ratio_by_range.png, time_per_mb.png: gnuplot: no fonts", r.stderr)
            self.assertEqual(list(out.glob("*.png")), [])

    @unittest.skipUnless(__import__("shutil").which("gnuplot"), "gnuplot isn't installed")
    def test_without_simulation_the_other_plots_are_drawn_from_a_terminal(self):
        # Started from a shell, standard input is a terminal, where gnuplot
        # would wait for a key if it were handed on.
        main, terminal = pty.openpty()
        self.addCleanup(os.close, main)
        self.addCleanup(os.close, terminal)
        with scratch() as d:
            r = run_experiment([str(BITCOUNT), *SMALL, "--simulation", "none", "--out", d],
                               stdin=terminal, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            pictures = sorted(p.name for p in Path(d).glob("*.png"))
            self.assertEqual(pictures, ["ratio_by_range.png", "time_per_mb.png"])
            for p in Path(d).iterdir():
                self.assertGreater(p.stat().st_size, 0, p.name)
                self.assertFalse(p.name.endswith((".part", ".dat")), p.name)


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
        with scratch() as d:
            out = Path(d, "out")
            (out / "results.json").mkdir(parents=True)
            r = run_experiment([str(BITCOUNT), *SMALL, "--simulation", "none", "--out", str(out)])
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertIn(f"can't write {out / 'results.json'}: Is a directory", r.stderr)
            self.assertNotIn("Traceback", r.stderr)
            for name in ("results.csv", "branch_sites.csv", "results.md"):
                self.assertGreater((out / name).stat().st_size, 0, name)
            self.assertEqual(list(out.glob("*.part")), [])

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


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class TargetInterval(unittest.TestCase):
    def _run(self, mode, *args):
        with scratch() as d:
            fake = fake_bitcount(Path(d), BITCOUNT)
            env = dict(os.environ, FAKE_MODE=mode)
            r = run_experiment([str(fake), *SMALL, "--simulation", "none", "--out", d, *args],
                               env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            return r, json.loads(Path(d, "results.json").read_text())

    def test_steady_times_stop_at_the_first_95_percent_interval(self):
        # Three rounds give only a 75% interval, however narrow: six give 95%.
        _, doc = self._run("steady", "--rounds", "3", "--target-ci", "1", "--max-rounds", "10")
        self.assertEqual(doc["stopped_short"], [])
        for c in doc["cells"]:
            self.assertEqual(len(c["orders"]["sorted"]["runs"]), 1 + 6)
            self.assertEqual(c["orders"]["generated"]["ratio_to_sorted"]["confidence"], 0.95)

    def test_each_dataset_stops_when_every_one_of_its_ratios_is_narrow(self):
        # 1-1 is steady throughout. 1-5's generated/sorted is steady too, but
        # its reversed and shuffled times wander: that dataset, and it alone,
        # goes on to the cap.
        rounds = 7
        steady = {o: [1.0 if o in ("sorted", "reversed") else 2.0] * (1 + rounds)
                  for o in ("generated", "sorted", "reversed", "shuffled")}
        wandering = [1.0 + k % 3 / 10 for k in range(1 + rounds)]
        times = {f"1-1 {o}": t for o, t in steady.items()}
        times |= {"1-5 generated": steady["generated"], "1-5 sorted": steady["sorted"],
                  "1-5 reversed": wandering, "1-5 shuffled": [2 * t for t in wandering]}
        with scratch() as d:
            fake = fake_bitcount(Path(d), BITCOUNT)
            r = run_experiment([str(fake), *SMALL, "--simulation", "none", "--out", d,
                                "--rounds", "3", "--target-ci", "1",
                                "--max-rounds", str(rounds)], env=table_env(Path(d), times))
            self.assertEqual(r.returncode, 0, r.stderr)
            doc = json.loads(Path(d, "results.json").read_text())
        runs = {c["range"]: {o: len(v["runs"]) for o, v in c["orders"].items()}
                for c in doc["cells"]}
        self.assertEqual(runs, {"1-1": dict.fromkeys(steady, 1 + 6),
                                "1-5": dict.fromkeys(steady, 1 + rounds)})
        self.assertEqual(doc["stopped_short"], ["1-5, 2,000 strings"])
        self.assertIn(f"1-5, 2,000 strings: stopped at --max-rounds {rounds}", r.stderr)
        self.assertNotIn("1-1, 2,000 strings: stopped", r.stderr)

    def test_noisy_times_add_rounds_up_to_the_cap_and_say_so(self):
        # The earlier spellings of --rounds and --max-rounds still work.
        r, doc = self._run("noisy", "--pairs", "3", "--target-ci", "0.5", "--max-pairs", "7")
        self.assertEqual(doc["stopped_short"], ["1-1, 2,000 strings", "1-5, 2,000 strings"])
        for c in doc["cells"]:
            self.assertEqual(len(c["orders"]["sorted"]["runs"]), 1 + 7)
        self.assertIn("1-5, 2,000 strings: stopped at --max-rounds 7", r.stderr)


if __name__ == "__main__":
    unittest.main()
