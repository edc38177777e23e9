"""The experiment's command line end to end with the memorisation probe,
the slowest of its runs: apart, so that ctest -j runs it beside the others."""
import csv
import json
import unittest
from pathlib import Path

from bitcount_experiment import exports

from tests.support import SMALL, built_bitcount, run_experiment, scratch
from tests.test_cli_files import HEADERS

BITCOUNT = built_bitcount()


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class Probe(unittest.TestCase):
    def test_with_the_probe_every_line_still_fits(self):
        with scratch() as d:
            args = [a for a in SMALL if a != "--no-probe"]
            r = run_experiment([str(BITCOUNT), *args, "--simulation", "none", "--probe-sizes",
                                "300,3000", "--probe-repeats", "16,256", "--probe-pairs", "2",
                                "--out", d])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("Memorisation", r.stdout)
            for line in r.stdout.splitlines():
                self.assertLessEqual(len(line), 100, line)
            # Each model's C(W) is scanned at the W asked for, up to the
            # largest size, its reference walked there.
            with Path(d, "model_capacity.csv").open() as f:
                rows = list(csv.DictReader(f))
            self.assertTrue(rows)
            self.assertEqual({row["repeat"] for row in rows}, {"16", "256"})
            self.assertEqual({row["reference_k"] for row in rows}, {"3000"})
            # Without a simulation, the capacity in branches is counted from
            # the loop and the strings, and the stated start is recorded.
            recorded = json.loads(Path(d, "results.json").read_text())
            probe = next(iter(recorded["memorisation"].values()))
            self.assertEqual(probe["start"], {"clean_strings": 20000, "clean_walks": 3})
            # Each walk call's seed recorded, its own, and neither the
            # timings' seed nor the files'.
            seed = recorded["settings"]["seed"]
            self.assertEqual(probe["seeds"], list(range(seed + 2, seed + 2 + len(probe["seeds"]))))
            self.assertGreaterEqual(len(probe["seeds"]), 2)
            per_string = {c["branches_per_string"] for c in probe["capacities"]}
            self.assertEqual(len(per_string), 1)
            # 1-5 bytes: a length check and 9 branches a byte of 3 or so.
            self.assertTrue(25 < per_string.pop() < 31)
            # The probe's files, with their documented headers.
            for name in exports.PROBE_FILES:
                with self.subTest(name), Path(d, name).open() as f:
                    self.assertEqual(f.readline().rstrip("\r\n").split(","), HEADERS[name])


if __name__ == "__main__":
    unittest.main()
