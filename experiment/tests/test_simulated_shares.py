"""The simulated shares a run reports, from a build valgrind can run: the
shares in results.csv, results.md and results.json are the simulated
counts, and branch_sites.csv's sites add up to them. They depend on the
compiler's code, so they are checked on every build."""
import csv
import json
import shutil
import unittest
from pathlib import Path

from bitcount_experiment.model import ORDERS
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


if __name__ == "__main__":
    unittest.main()
