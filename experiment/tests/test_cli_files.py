"""The experiment's command line end to end, on small files: what a run
writes, where it finds its builds, and what its seed decides."""
import csv
import hashlib
import json
import os
import random
import sys
import unittest
from pathlib import Path

from bitcount_experiment import exports

from tests.support import SMALL, built_bitcount, fake_bitcount, run_experiment, scratch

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
        "verdict", "learned_pairs", "learned_share", "branch_free_ns_per_string",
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
                if name in exports.PROBE_FILES:
                    # This run probes nothing: none of the probe's files, not
                    # empty ones (a probed run's are checked with the probe).
                    self.assertFalse((out / name).exists(), name)
                    continue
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
                                "--simulate-lines", "1000",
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
            # The models play its first 1,000 strings, as --simulate-lines asks.
            self.assertEqual(cell["simulated_strings"], 1000)
            self.assertEqual(list(cell["orders"]), ["given", "sorted", "reversed", "shuffled"])
            self.assertIsNotNone(cell["given_over_shuffled"])
            md = (out / "results.md").read_text()
            self.assertIn("## Your files, ", md)
            self.assertIn(f"- {words}: its own order against a random one, ", md)
            self.assertIn("holds 3,000 strings of 7 bytes", md)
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


if __name__ == "__main__":
    unittest.main()
