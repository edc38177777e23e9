"""One route from a run's record to every file it shows: results.json read
back (recorded) and drawn again (render, and the report command) gives the
files the run wrote, byte for byte, on recorded runs: a quick run, one
interrupted in its timings, and one of a user's files. The recorded runs
are made again by fixtures/runs/make after a change to what a run records
or shows."""
import csv
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from unittest import mock

from bitcount_experiment import (capacity, compare, exports, memorisation, plots, recorded,
                                 render, rounds)
from bitcount_experiment.judged import judge
from bitcount_experiment.run_data import ORDERS, Build, Cell, Dataset, Experiment, Timing
from tests.support import settings

RUNS = Path(__file__).resolve().parent / "fixtures" / "runs"
ENTRY = Path(__file__).resolve().parent.parent / "bitcount-experiment"
RECORDED = ("quick", "partial", "files")


def _text_files(folder: Path) -> dict[str, bytes]:
    """The run's text files; the page's pictures, which are another
    version of gnuplot's to draw, each left as an empty <svg>."""
    files = {p.name: p.read_bytes() for p in sorted(folder.iterdir())
             if p.is_file() and p.suffix in (".csv", ".json", ".md", ".html")}
    if "results.html" in files:
        files["results.html"] = re.sub(rb"<svg .*?</svg>", b"<svg></svg>",
                                       files["results.html"], flags=re.S)
    return files


def _json(doc) -> object:
    return json.loads(json.dumps(doc, default=str))


class Rebuilt(unittest.TestCase):
    def test_every_file_drawn_again_is_the_one_the_run_wrote(self):
        for name in RECORDED:
            with self.subTest(name), tempfile.TemporaryDirectory() as out:
                done = render.rebuild(RUNS / name, Path(out), self.fail)
                self.assertEqual(done.problems, [])
                want, got = _text_files(RUNS / name), _text_files(Path(out))
                self.assertEqual(sorted(got), sorted(want))
                for file in want:
                    self.assertEqual(got[file].decode(), want[file].decode(), file)

    def test_the_record_reads_back_to_itself(self):
        # Every field read is the one written: a field the reader drops,
        # renames or swaps differs here, however the report uses it.
        for name in RECORDED:
            with self.subTest(name):
                doc = json.loads((RUNS / name / "results.json").read_text())
                again = _json(exports.document(judge(recorded.experiment(doc))))
                self.assertEqual(again, doc)

    def test_the_record_is_judged_again_not_read(self):
        # C(W) comes from the pairs: a judged figure changed in the file
        # doesn't reach what is drawn from it.
        doc = json.loads((RUNS / "quick" / "results.json").read_text())
        cap = next(iter(doc["memorisation"].values()))["capacities"][0]
        truth = dict(cap["crossing"])
        cap["crossing"]["value"], cap["settled"] = 1.0, not cap["settled"]
        again = _json(exports.document(judge(recorded.experiment(doc))))
        mine = next(iter(again["memorisation"].values()))["capacities"][0]
        self.assertEqual((mine["crossing"], mine["settled"]), (truth, not cap["settled"]))

    def test_a_recorded_warning_is_not_given_twice(self):
        # The plots give the warning the run recorded and one of their own,
        # whatever this machine's gnuplot: only the new one is said and added.
        old = "gnuplot couldn't draw models.png: a recorded reason"
        new = "gnuplot couldn't draw file_sites.png: a new reason"

        def draw(j, out, warn, sites_explained, shown=None, fail=None):
            warn(old)
            warn(new)
            return []
        with tempfile.TemporaryDirectory() as d:
            source = Path(d, "run")
            shutil.copytree(RUNS / "files", source)
            doc = json.loads((source / "results.json").read_text())
            doc["warnings"].append(old)
            (source / "results.json").write_text(json.dumps(doc, indent=1) + "\n")
            said = []
            with mock.patch.object(plots, "draw", side_effect=draw):
                done = render.rebuild(source, source, said.append)
            again = json.loads((source / "results.json").read_text())
            self.assertEqual((said, again["warnings"]), ([new], doc["warnings"] + [new]))
            self.assertEqual(done.problems, [])


# A tiny run whose every judged figure is worked out by hand below: one
# cell of 100 strings, a warm-up far off and three rounds of each order,
# and a probe at two W.
MS = {"generated": (100.0, 3.0, 5.0, 6.0), "sorted": (50.0, 2.0, 2.5, 3.0),
      "reversed": (40.0, 2.0, 2.5, 3.0), "shuffled": (90.0, 6.0, 10.0, 12.0)}


def _walk(k: int, w: int, generated: float, copies: int = 1) -> memorisation.ProbePoint:
    # Three pairs alike: sorted and the branch-free walk at 1 ns a string,
    # strings never seen at 3, so the unlearned share is (generated - 1) / 2.
    return memorisation.ProbePoint(k, w, "unavailable", {
        "generated": [generated] * 3, "sorted": [1.0] * 3, capacity.REFERENCE: [1.0] * 3,
        capacity.NEVER_SEEN: [3.0] * 3}, [["generated", "sorted"]] * 3, copies=copies)


def worked_run() -> Experiment:
    s = settings("/b/bitcount", "--ranges", "1-3", "--strings", "100", "--counts", "none",
                 "--probe-sizes", "1000,4000", "--probe-repeats", "1,64",
                 "--simulation", "none", "--models", "none")
    b = Build(Path("/b/bitcount"), compiler="gcc 12.2.0", form="branch per bit")
    d = Dataset(1, 3, 100, axes={"length"}, bytes=300, counted_bytes=200)
    cell = Cell(b, d)
    for o in ORDERS:
        cell.runs[o] = [Timing(r, ORDERS.index(o), ms, warmup=r == 0)
                        for r, ms in enumerate(MS[o])]
    # Stopped at the most rounds short of a target of 2%.
    cell.precision = rounds.Precision(3, 2.0, 25.0, "max rounds")
    exp = Experiment([b], [d], [cell], s, {})
    probed = memorisation.ProbeRun()
    # W = 1: the smallest walk's share 0.1 draws the line at 0.55; 2,000
    # strings (share 0.2) are learned, 4,000 (0.8) not. W = 64 learns both
    # sizes walked (4,000 left out for time, 2,000 walked twice over in a
    # row): no crossing within them, nothing settled.
    probed.walks = [memorisation.Walks(1, [_walk(1000, 1, 1.2), _walk(2000, 1, 1.4),
                                           _walk(4000, 1, 2.6)]),
                    memorisation.Walks(64, [_walk(1000, 64, 1.2), _walk(2000, 64, 1.2, 2)],
                                       [4000])]
    probed.branches_counting, probed.branches_all = 9.0, 20.0
    # 4-6 ns a miss in the byte loop, 7 in the counting loop at 8 misses a
    # string; 480 misses counted in a buffer of 1,000 random bytes.
    probed.miss_cost = capacity.MissCost(1000, [4.0, 6.0, 5.0], 0.3, 0.5, 2.8, 480.0,
                                         {8.0: [7.0, 7.0]})
    probed.judge()
    probed.curves = [capacity.Curve(1000, "generated", [40.0, 30.0, 20.0], "max_walks")]
    # Two copies of 4,000 strings in a row, held against W = 1's C(W).
    probed.period, probed.period_of = _walk(4000, 1, 2.6, 2), 2828.0
    exp.probe[str(b.path)] = probed
    return exp


def _rows(folder: Path, name: str) -> list[dict]:
    with (folder / name).open(newline="") as f:
        return list(csv.DictReader(f))


class WorkedByHand(unittest.TestCase):
    """Every field a script reads of the files, against the tiny run's
    figures worked out by hand, and the record read back to itself: a
    field swapped, dropped or reckoned from the wrong figure in the writer
    shows here, whatever the recorded runs were made again with."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.out = Path(folder.name)
        self.judged = judge(worked_run())
        written, problems = exports.write(self.judged, self.out, "report\n")
        self.assertEqual(problems, [])
        self.doc = json.loads((self.out / "results.json").read_text())

    def test_results_csv(self):
        # Rounds 1-3 alone, the warm-up left out: generated 3, 5, 6 ms over
        # sorted 2, 2.5, 3 is 1.5, 2, 2 (median 2, min-max 1.5-2 at 75%
        # from three samples); shuffled over sorted 3, 4, 4; reversed 1.
        # A ms over 100 strings is 10,000 ns a string, over 200 bytes 5,000.
        want = {"generated": ("3", "5.000000", "4.666667", "50000.0000", "25000.0000",
                              "2.000000", "1.500000", "2.000000", "min-max (75%)"),
                "sorted": ("3", "2.500000", "2.500000", "25000.0000", "12500.0000",
                           "1", "1", "1", "baseline"),
                "reversed": ("3", "2.500000", "2.500000", "25000.0000", "12500.0000",
                             "1.000000", "1.000000", "1.000000", "min-max (75%)"),
                "shuffled": ("3", "10.000000", "9.333333", "100000.0000", "50000.0000",
                             "4.000000", "3.000000", "4.000000", "min-max (75%)")}
        fields = ["runs", "median_ms", "mean_ms", "ns_per_string", "ns_per_byte",
                  "ratio_median", "ratio_ci_low", "ratio_ci_high", "ci_method"]
        rows = _rows(self.out, "results.csv")
        self.assertEqual({r["order"]: tuple(r[f] for f in fields) for r in rows}, want)
        self.assertEqual([r["order"] for r in rows], list(ORDERS))
        self.assertEqual({(r["build"], r["range"], r["strings"], r["counted_bytes"],
                           r["outlier_runs"]) for r in rows}, {("/b/bitcount", "1-3", "100",
                                                                "200", "")})

    def test_capacity_csv(self):
        # W = 1 crosses one half between 2,000 and 4,000, halfway in log k:
        # sqrt(2,000 * 4,000) = 2,828. Every resample of pairs all alike
        # crosses there too, so the interval is the two sizes. 2,000
        # strings learned at 9 counting branches a string (20 in all).
        # W = 64 learns every size: C(W) lies above 2,000, unbounded.
        want = [{"repeat": "1", "phase": "pooled", "pairs": "9", "crossing_strings": "2828",
                 "crossing_low": "2000", "crossing_high": "4000", "learned_strings": "2000",
                 "not_learned_strings": "4000", "settled": "true",
                 "learned_branches": "18000", "learned_all_branches": "40000",
                 "effect": "2.6", "line": "0.55"},
                {"repeat": "64", "phase": "pooled", "pairs": "6",
                 "crossing_strings": "unavailable", "crossing_low": "2000",
                 "crossing_high": "unavailable", "learned_strings": "2000",
                 "not_learned_strings": "unavailable", "settled": "false",
                 "learned_branches": "18000", "learned_all_branches": "40000",
                 "effect": "2.6", "line": "0.55"}]
        rows = _rows(self.out, "capacity.csv")
        self.assertEqual([{f: r[f] for f in want[0]} for r in rows], want)
        self.assertEqual({(r["build"], r["min"], r["max"]) for r in rows},
                         {("/b/bitcount", "1", "5")})

    def test_memorisation_csv(self):
        # A walk's time above its branch-free one, over the cost of a miss:
        # the byte loop's median, 5 ns, says 0.2 / 5 = 0.04 misses a string,
        # nearest the counting loop's 8, whose 7 ns a miss it then takes.
        want = [("1000", "1", "1.2000", "1.200000", "learned", "3 of 3", "1.0000",
                 f"{0.2 / 7:.6g}", "0"),
                ("2000", "1", "1.4000", "1.400000", "learned", "3 of 3", "1.0000",
                 f"{0.4 / 7:.6g}", "0"),
                ("4000", "1", "2.6000", "2.600000", "not learned", "0 of 3", "0.0000",
                 f"{1.6 / 7:.6g}", "0"),
                ("1000", "64", "1.2000", "1.200000", "learned", "3 of 3", "1.0000",
                 f"{0.2 / 7:.6g}", "0"),
                ("4000", "64", "1.2000", "1.200000", "learned", "3 of 3", "1.0000",
                 f"{0.2 / 7:.6g}", "0")]
        # A walk of copies counts its strings as walked, copies and all.
        fields = ["k", "repeat", "generated_ns_per_string", "ratio_median", "verdict",
                  "learned_pairs", "learned_share", "est_misses_per_string_generated",
                  "est_misses_per_string_sorted"]
        rows = _rows(self.out, "memorisation.csv")
        self.assertEqual([tuple(r[f] for f in fields) for r in rows], want)
        self.assertEqual({(r["sorted_ns_per_string"], r["branch_free_ns_per_string"],
                           r["pairs"]) for r in rows}, {("1.0000", "1.0000", "3")})
        self.assertEqual([r["copies"] for r in rows], ["1", "1", "1", "1", "2"])

    def test_learning_csv(self):
        self.assertEqual([(r["k"], r["order"], r["walk"], r["ns_per_string"], r["stopped"])
                          for r in _rows(self.out, "learning.csv")],
                         [("1000", "generated", str(n + 1), f"{ns:.4f}", "max_walks")
                          for n, ns in enumerate((40.0, 30.0, 20.0))])

    def test_results_json(self):
        cell = self.doc["cells"][0]
        self.assertEqual(cell["orders"]["generated"]["ratio_to_sorted"],
                         {"median": 2.0, "low": 1.5, "high": 2.0, "method": "min-max",
                          "n": 3, "confidence": 0.75})
        self.assertEqual([r["ms"] for r in cell["orders"]["generated"]["runs"]
                          if not r["warmup"]], [3.0, 5.0, 6.0])
        self.assertEqual(cell["control_shuffled_over_generated"]["median"], 2.0)
        probe = self.doc["memorisation"]["/b/bitcount"]
        caps = probe["capacities"]
        self.assertEqual([(c["repeat"], c["learned_strings"], c["not_learned_strings"],
                           c["settled"]) for c in caps], [(1, 2000, 4000, True),
                                                          (64, 2000, None, False)])
        self.assertAlmostEqual(caps[0]["crossing"]["value"], math.sqrt(2000 * 4000))
        self.assertEqual({k: v for k, v in caps[0]["crossing"].items() if k != "value"},
                         {"low": 2000, "high": 4000, "pairs": 9, "below": False})
        self.assertEqual(caps[1]["crossing"], {"value": None, "low": 2000, "high": None,
                                               "pairs": 6, "below": False})
        self.assertEqual([(c["branches_per_string"], c["all_branches_per_string"])
                          for c in caps], [(9.0, 20.0)] * 2)
        self.assertEqual([(c["skipped"], [(p["k"], p["copies"]) for p in c["points"]])
                          for c in caps], [([], [(1000, 1), (2000, 1), (4000, 1)]),
                                           ([4000], [(1000, 1), (2000, 2)])])
        self.assertEqual([p["learned"] for p in caps[0]["points"]],
                         [[True] * 3, [True] * 3, [False] * 3])
        # Half of 1,000 random bits are expected to miss; 480 were counted.
        cost = probe["miss_cost"]
        self.assertEqual({k: cost[k] for k in ("bytes", "ns_per_miss", "ns_per_byte",
                                               "measured_misses", "expected_misses",
                                               "counting")},
                         {"bytes": 1000, "ns_per_miss": [4.0, 6.0, 5.0],
                          "ns_per_byte": {"random": 2.8, "zeros": 0.3, "ones": 0.5},
                          "measured_misses": 480.0, "expected_misses": 500.0,
                          "counting": {"8.0": [7.0, 7.0]}})
        self.assertEqual((cost["interval"]["median"], cost["interval"]["low"],
                          cost["interval"]["high"]), (5.0, 4.0, 6.0))
        self.assertIs(self.doc["partial"], False)
        self.assertEqual(cell["precision"], {"rounds": 3, "target_pct": 2.0, "reached_pct": 25.0,
                                             "stopped_short": "max rounds",
                                             "out_of_time": False})
        self.assertEqual((probe["period"]["k"], probe["period"]["copies"],
                          probe["period"]["of_capacity"]), (4000, 2, 2828.0))

    def test_the_record_reads_back_to_itself(self):
        again = _json(exports.document(judge(recorded.experiment(self.doc))))
        self.assertEqual(again, self.doc)

    def test_a_partial_run_is_recorded_and_read_as_one(self):
        exp = worked_run()
        exp.partial = True
        doc = _json(exports.document(judge(exp)))
        self.assertIs(doc["partial"], True)
        self.assertIs(recorded.experiment(doc).partial, True)
        self.assertIs(compare.read(doc, "run", "A").partial, True)

    def test_compare_reads_what_was_settled(self):
        run = compare.read(self.doc, "run", "A")
        (probe,) = run.probes.values()
        self.assertEqual(probe.capacities, {1: (2000, 4000, True), 64: (2000, None, False)})
        tables = compare.probe_tables([run, compare.read(self.doc, "run", "B")])
        self.assertEqual([row[2:] for row in tables[0].rows],
                         [["2,000 / 4,000"] * 2, ["2,000 / none (unsettled)"] * 2])

    def test_a_flag_is_spelled_true_or_false_in_every_file(self):
        # As JSON spells them, whichever file a script reads.
        for folder in [self.out] + [RUNS / name for name in RECORDED]:
            for path in sorted(folder.glob("*.csv")):
                with self.subTest(str(path)):
                    for row in _rows(folder, path.name):
                        spelled = {v for v in row.values() if v.lower() in ("true", "false")}
                        self.assertLessEqual(spelled, {"true", "false"}, row)


@unittest.skipUnless(shutil.which("gnuplot"), "gnuplot isn't installed")
class Pictures(unittest.TestCase):
    def test_the_pictures_drawn_twice_are_the_same(self):
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            first = render.rebuild(RUNS / "quick", Path(a), self.fail).pictures
            second = render.rebuild(RUNS / "quick", Path(b), self.fail).pictures
            self.assertTrue(first)
            self.assertEqual([p.name for p in first], [p.name for p in second])
            for p, q in zip(first, second):
                self.assertEqual(p.read_bytes(), q.read_bytes(), p.name)
            # And so is the page, its pictures and all.
            page = Path(a, "results.html").read_bytes()
            self.assertEqual(page, Path(b, "results.html").read_bytes())
            self.assertEqual(page.count(b"<svg "), len(first))


class Command(unittest.TestCase):
    def run_report(self, *args: str) -> subprocess.CompletedProcess:
        return subprocess.run([sys.executable, str(ENTRY), "report", *args],
                              capture_output=True, text=True, timeout=120)

    def test_the_report_is_shown_and_the_files_written(self):
        with tempfile.TemporaryDirectory() as d:
            r = self.run_report(str(RUNS / "files"), "--out", d)
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            self.assertIn(f"wrote in {d}: results.csv", r.stdout)
            self.assertEqual(_text_files(Path(d)), _text_files(RUNS / "files"))

    def test_the_report_is_shown_at_the_width_columns_gives(self):
        # Off a terminal COLUMNS says; the folder, longer than a line, is
        # named in the last line by its end.
        with tempfile.TemporaryDirectory() as d:
            out = Path(d, *[f"a-folder-of-the-runs-{i}" for i in range(5)], "the-run")
            for columns, width in (("80", 80), ("132", 132), ("50", 80)):
                with self.subTest(columns):
                    r = subprocess.run([sys.executable, str(ENTRY), "report", str(RUNS / "files"),
                                        "--out", str(out)], capture_output=True, text=True,
                                       timeout=120, env=dict(os.environ, COLUMNS=columns))
                    self.assertEqual((r.returncode, r.stderr), (0, ""))
                    lines = r.stdout.splitlines()
                    self.assertEqual([line for line in lines if len(line) > width], [])
                    self.assertIn("The whole report, with the terms it uses explained: "
                                  "results.md; the page: results.html, in",
                                  " ".join(" ".join(lines[-3:]).split()))
                    self.assertTrue(lines[-1].endswith("/the-run."), lines[-1])
                    self.assertIn(len(max(lines, key=len)), range(width - 10, width + 1))

    def test_drawn_again_in_its_own_folder_twice(self):
        # In place, as a run puts its files: switched in whole, the earlier
        # drawing's folder gone.
        with tempfile.TemporaryDirectory() as d:
            folder = Path(d, "run")
            shutil.copytree(RUNS / "partial", folder)
            for _ in range(2):
                r = self.run_report(str(folder))
                self.assertEqual((r.returncode, r.stderr), (0, ""))
            self.assertEqual(_text_files(folder), _text_files(RUNS / "partial"))
            runs = [p.name for p in folder.iterdir() if p.is_dir() and not p.is_symlink()]
            self.assertEqual(len(runs), 1, runs)

    def test_a_folder_it_cant_draw_from(self):
        with tempfile.TemporaryDirectory() as d:
            Path(d, "results.json").write_text('{"schema_version": 2}\n')
            cases = [(str(Path(d, "none")), "no results.json here"),
                     (d, "not a record this version reads")]
            for folder, said in cases:
                with self.subTest(said):
                    r = self.run_report(folder, "--out", str(Path(d, "out")))
                    self.assertEqual((r.returncode, r.stdout), (2, ""))
                    self.assertIn(said, r.stderr)
                    self.assertEqual(len(r.stderr.splitlines()), 1)


if __name__ == "__main__":
    unittest.main()
