"""The experiment's command line end to end without valgrind, gnuplot or a
probe, or with ones that fail: every figure it can still make is kept."""
import csv
import os
import pty
import shutil
import sys
import unittest
from pathlib import Path

from tests.support import SMALL, built_bitcount, fake_bitcount, run_experiment, scratch

BITCOUNT = built_bitcount()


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
            self.assertEqual(sorted(p.name for p in out.iterdir() if not p.name.startswith(".")),
                             ["branch_sites.csv", "data_facts.csv", "models.csv",
                              "results.csv", "results.html", "results.json", "results.md"])
            self.assertIn("gnuplot isn't installed", (out / "results.md").read_text())
            # The page says so where each picture would be.
            page = (out / "results.html").read_text()
            self.assertNotIn("<svg", page)
            self.assertEqual(page.count("would be here: gnuplot isn&#x27;t installed"), 2)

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

    @unittest.skipUnless(shutil.which("gnuplot"), "gnuplot isn't installed")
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


if __name__ == "__main__":
    unittest.main()
