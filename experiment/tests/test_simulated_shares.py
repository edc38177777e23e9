"""The simulated shares a run reports, from a build valgrind can run: the
shares in results.csv, results.md and results.json are the simulated
counts, and branch_sites.csv's sites add up to them. They depend on the
compiler's code, so they are checked on every build."""
import csv
import json
import shutil
import unittest
from pathlib import Path

from bitcount_experiment.run_data import ORDERS
from tests.support import run_experiment, scratch, simulable_bitcount
from tests.test_figures import md_row

SIMULABLE = simulable_bitcount()


@unittest.skipIf(SIMULABLE is None, "no build valgrind can run (set BITCOUNT_BUILDS)")
@unittest.skipUnless(shutil.which("valgrind"), "valgrind isn't installed")
class SimulatedShares(unittest.TestCase):
    def test_shares_and_sites_are_the_simulated_counts(self):
        with scratch() as d:
            out = Path(d)
            r = run_experiment([str(SIMULABLE), "--ranges", "1-5", "--strings", "500",
                                "--counts", "none", "--rounds", "2", "--no-probe",
                                "--out", d])
            self.assertEqual(r.returncode, 0, r.stderr)
            doc = json.loads((out / "results.json").read_text())
            with (out / "results.csv").open() as f:
                rows = {row["order"]: row for row in csv.DictReader(f)}
            with (out / "branch_sites.csv").open() as f:
                sites = list(csv.DictReader(f))
            md = (out / "results.md").read_text()
        (cell,) = doc["cells"]
        self.assertEqual({s["build"] for s in sites}, {str(SIMULABLE)})
        shown = {}
        for order in ORDERS:
            with self.subTest(order):
                sim = cell["orders"][order]["simulation"]
                self.assertGreater(sim["branches"], sim["mispredicted"])
                pct = 100.0 * sim["mispredicted"] / sim["branches"]
                # Shares below 0.1% have a form of their own; these files miss more.
                self.assertGreaterEqual(pct, 0.1)
                shown[order] = f"{pct:.1f}%" if pct >= 1 else f"{pct:.2f}%"
                row = rows[order]
                self.assertEqual((int(row["sim_branches"]), int(row["sim_mispredicted"])),
                                 (sim["branches"], sim["mispredicted"]))
                self.assertAlmostEqual(float(row["sim_mispredicted_pct"]), pct, places=3)
                self.assertEqual(md_row(md, order)[-1], shown[order])
                mine = [s for s in sites if s["order"] == order]
                self.assertEqual((sum(int(s["branches"]) for s in mine),
                                  sum(int(s["mispredicted"]) for s in mine)),
                                 (sim["branches"], sim["mispredicted"]))
        self.assertIn(f"; simulated mispredictions {shown['generated']} -> "
                      f"{shown['sorted']}\n", md)


def replay_run(how: str, d: str) -> dict:
    r = run_experiment([str(SIMULABLE), "--ranges", "none", "--counts", "3000",
                        "--count-lengths", "1-5", "--rounds", "2", "--no-probe",
                        "--simulation", how, "--models", "valgrind,bimodal", "--out", d])
    if r.returncode != 0:
        raise AssertionError(r.stderr)
    return json.loads((Path(d) / "results.json").read_text())


@unittest.skipIf(SIMULABLE is None, "no build valgrind can run (set BITCOUNT_BUILDS)")
@unittest.skipUnless(shutil.which("valgrind"), "valgrind isn't installed")
class ReplayStandsIn(unittest.TestCase):
    def test_each_figure_says_what_produced_it(self):
        for how in ("auto", "callgrind"):
            with self.subTest(how), scratch() as d:
                doc = replay_run(how, d)
                (models,) = doc["predictor_models"].values()
                (cell,) = doc["cells"]
                source = "replay" if how == "auto" else "callgrind"
                self.assertEqual(models["simulation_source"], source)
                # Checked before it stands in; not checked when callgrind is asked for.
                self.assertIs(models["agreement"]["passed"] if how == "auto" else
                              models["agreement"], True if how == "auto" else None)
                for order in ORDERS:
                    o = cell["orders"][order]
                    self.assertEqual(o["simulation"]["source"], source)
                    valgrind, bimodal = o["models"]
                    self.assertEqual((valgrind["name"], bimodal["name"]), ("valgrind", "bimodal"))
                    self.assertEqual(valgrind["branches"], o["simulation"]["branches"])
                    if how == "auto":
                        self.assertEqual(valgrind["mispredictions"],
                                         o["simulation"]["mispredicted"])
                    else:
                        self.assertLessEqual(abs(valgrind["mispredictions"]
                                                 - o["simulation"]["mispredicted"]),
                                             0.02 * o["simulation"]["mispredicted"])
                self.assertTrue(models["calibration"]["before"]["1"])


if __name__ == "__main__":
    unittest.main()
