"""compare: two recorded runs side by side, from the results.json of a
schema-1 run (A) and an older schema-2 run of both loop forms (B), brought
into today's shape, and from today's recorded runs, whose figures must be
the ones their report shows; the ratio of their ratios checked against
cases worked by hand."""
import copy
import csv
import json
import math
import os
import re
import subprocess
import sys
import unittest
from collections import Counter
from pathlib import Path

from bitcount_experiment import (compare, compare_cli, compare_render, exports, judged,
                                 recorded, results_file, stats)
from tests.support import ENTRY, EXPERIMENT, FIXTURES, run_experiment, scratch

A_FILE, B_FILE = FIXTURES / "compare-A.json", FIXTURES / "compare-B.json"
# Two runs of the generated cell 1-1 and two users' files, one of them
# named with a byte that isn't UTF-8.
FILES_A, FILES_B = FIXTURES / "compare-files-A.json", FIXTURES / "compare-files-B.json"
NOTES, CAFE = "notes.txt", "caf\udce9.txt"
BPB, FREE = "gcc 12.2.0, branch per bit", "gcc 12.2.0, branch-free"
CSV_HEADER = ["build", "range", "strings", "run", "results", "rounds", "ratio_median",
              "ratio_ci_low", "ratio_ci_high", "ratio_ci_method", "over", "ratio_of_ratios",
              "ratio_of_ratios_ci_low", "ratio_of_ratios_ci_high", "ratio_of_ratios_ci_method",
              "file", "ratio"]
SHIFT = CSV_HEADER[11:15]


def fixture(path: Path) -> dict:
    return json.loads(path.read_text())


def results(doc: dict, letter: str = "A") -> compare.Side:
    return compare.read(doc, f"run-{letter}", letter)


def runs_of(*docs: dict) -> list[compare.Side]:
    return [results(d, letter) for d, letter in zip(docs, "ABCDEF")]


def generated(cell) -> tuple[float, ...]:
    return compare.round_ratios(cell, "generated/sorted")


def timed_cell(log_ratios: list[float], build: str = "b", range_: str = "1-5",
               strings: int = 1000) -> dict:
    """A cell whose generated/sorted in round r + 1 is exp(log_ratios[r]),
    with a warm-up and a round that sorted never finished, both far off,
    which no figure may take in; reversed and shuffled take sorted's time."""
    gen = [{"round": 0, "position": 0, "ms": 500.0, "warmup": True}]
    srt = [{"round": 0, "position": 1, "ms": 0.001, "warmup": True}]
    for r, x in enumerate(log_ratios, start=1):
        gen.append({"round": r, "position": 0, "ms": math.exp(x), "warmup": False})
        srt.append({"round": r, "position": 1, "ms": 1.0, "warmup": False})
    gen.append({"round": len(log_ratios) + 1, "position": 0, "ms": 900.0, "warmup": False})
    return {"build": build, "range": range_, "strings": strings,
            "orders": {"generated": {"runs": gen}, "sorted": {"runs": srt},
                       "reversed": {"runs": copy.deepcopy(srt)},
                       "shuffled": {"runs": copy.deepcopy(srt)}}}


def file_cell(given: list[float], shuffled: list[float], name: str = "words.txt",
              sha: str = "1f") -> dict:
    """A user's file's cell whose given and shuffled orders take
    exp(given[r]) and exp(shuffled[r]) ms in round r + 1, sorted 1 ms."""
    cell = timed_cell(given, range_="2-9", strings=50)
    cell["orders"]["given"] = cell["orders"].pop("generated")
    # Its last round unfinished too, that no ratio may take in.
    runs = timed_cell(shuffled)["orders"]["generated"]["runs"]
    cell["orders"]["shuffled"] = {"runs": runs[:-1] + [dict(runs[-1], round=len(runs) + 5)]}
    return cell | {"file": name, "sha256": sha}


def document(*cells: dict, schema: int = 2, settings: dict | None = None) -> dict:
    return {"schema_version": schema, "context": {"cpu": "Test CPU", "date": "today"},
            "settings": settings or {}, "cells": list(cells),
            "builds": [{"path": "b", "compiler": "gcc 12.2.0", "form": "branch per bit",
                        "label": BPB, "build_type": "RelWithDebInfo"}]}


class Reading(unittest.TestCase):
    def test_each_ratio_is_the_one_the_run_recorded_for_itself(self):
        # Both runs recorded their ratios from all four orders' complete
        # rounds; none of these cells lacks a round, so the figures agree.
        for path in (A_FILE, B_FILE):
            doc = fixture(path)
            for raw, cell in zip(doc["cells"], results(doc).cells):
                with self.subTest(path.name, cell=compare.cell_name(cell)):
                    want = raw["orders"]["generated"]["ratio_to_sorted"]
                    got = stats.median_interval(list(generated(cell)))
                    self.assertEqual((got.median, got.low, got.high, got.n),
                                     (want["median"], want["low"], want["high"], want["n"]))

    def test_warm_up_and_unfinished_rounds_are_left_out(self):
        cell = results(document(timed_cell([0.0, math.log(2.0)]))).cells[0]
        self.assertEqual(len(generated(cell)), 2)
        self.assertAlmostEqual(generated(cell)[1], 2.0)

    def test_schema_1_settings_under_schema_2_names(self):
        s = results(fixture(A_FILE)).settings
        self.assertEqual((s["rounds"], s["max_rounds"], s["count_lengths"], s["simulation"]),
                         (9, 40, "1-5", "auto"))
        self.assertFalse({"pairs", "max_pairs", "range", "probe_range"} & s.keys())
        # A probe that walked other lengths than the count sweep says so.
        s = results_file.recorded_settings({"range": "1-5", "probe_range": [2, 9],
                                       "simulation": False})
        self.assertEqual((s["probe_range"], s["simulation"]), ("2-9", "none"))

    def test_the_probe_in_each_shape(self):
        point = {"k": 300, "ns_per_string": {"generated": [2.0, 3.0], "sorted": [1.0, 1.0]}}
        capacity = {"repeat": 64, "learned_strings": 3000, "not_learned_strings": 30000,
                    "settled": True, "points": [dict(point, repeat=64, copies=2)]}
        cases = {
            "k points": ([point], {}, {(None, 300): (2.0, 3.0)}),
            "capacities": ({"capacities": [capacity]}, {64: (3000, 30000, True)},
                           {(64, 600): (2.0, 3.0)}),
        }
        for name, (raw, capacities, points) in cases.items():
            with self.subTest(name):
                self.assertEqual(results_file.read_probe(raw), (capacities, points))
        for raw in ({"unavailable": "no probe"}, "text", None):
            self.assertIsNone(results_file.read_probe(raw))


RUNS = FIXTURES / "runs"


def recorded_run(name: str) -> dict:
    return fixture(RUNS / name / "results.json")


def shown(iv: dict | None, turned: bool = False) -> str:
    """An interval as results.json recorded it for the report, as a
    comparison's table shows it (turned: its reciprocals)."""
    if iv is None:
        return "no rounds"
    m, lo, hi = iv["median"], iv["low"], iv["high"]
    if turned:
        m, lo, hi = 1 / m, 1 / hi, 1 / lo
    return f"{m:.2f} (one round)" if iv["n"] < 2 else f"{m:.2f} ({lo:.2f}-{hi:.2f})"


class TheReportsFigures(unittest.TestCase):
    """On today's recorded runs each figure compare shows is the one the
    run recorded beside its report's, cell by cell: each run's ratio and
    interval in the cell of the same strings, a file's two turned as its
    report turns them, a capacity and whether its search settled."""

    def test_each_runs_ratio_in_the_cell_of_the_same_strings(self):
        docs = {"A": recorded_run("quick"), "B": recorded_run("partial")}
        c = compare.build(runs_of(docs["A"], docs["B"]))
        table = c.tables[0]
        cells = {letter: {(x["range"], x["strings"]): x for x in doc["cells"]}
                 for letter, doc in docs.items()}
        self.assertEqual(len(table.rows), 6)
        # The runs differ: a cell matched with another shows another's figure.
        self.assertNotEqual([r[3] for r in table.rows], [r[4] for r in table.rows])
        for row in table.rows:
            at = (row[1], int(row[2].replace(",", "")))
            for letter, got in (("A", row[3]), ("B", row[4])):
                with self.subTest(cell=at, run=letter):
                    want = cells[letter][at]["orders"]["generated"]["ratio_to_sorted"]
                    self.assertEqual(got, shown(want))
        for row in c.csv_rows:
            want = cells[row["run"]][row["range"], row["strings"]]["orders"]["generated"][
                "ratio_to_sorted"]
            if want is None:
                self.assertEqual(row["ratio_ci_method"], "no rounds")
                continue
            with self.subTest(csv=(row["range"], row["strings"], row["run"])):
                self.assertEqual((row["ratio_median"], row["ratio_ci_low"], row["ratio_ci_high"],
                                  row["rounds"]),
                                 (f"{want['median']:.6f}", f"{want['low']:.6f}",
                                  f"{want['high']:.6f}", want["n"]))

    def test_a_files_two_ratios_turned_as_its_report_turns_them(self):
        doc = recorded_run("files")
        [table] = [t for t in compare.build(runs_of(doc, recorded_run("files"))).tables
                   if t.title.startswith("Your files")]
        cells = {Path(x["file"]).name: x for x in doc["cells"] if "file" in x}
        self.assertEqual(len(table.rows), 2 * len(cells))
        for first, second in zip(table.rows[::2], table.rows[1::2]):
            cell = cells[first[0]]
            for row, iv in ((first, cell["given_over_shuffled"]),
                            (second, cell["orders"]["shuffled"]["ratio_to_sorted"])):
                num, den = row[1].split("/")
                turned = (num, den) in (("shuffled", "given"), ("sorted", "shuffled"))
                with self.subTest(file=first[0], ratio=row[1]):
                    self.assertEqual(turned, iv["median"] < 1)
                    self.assertEqual(row[2:4], [shown(iv, turned)] * 2)

    def test_the_capacity_and_whether_its_search_settled(self):
        doc = recorded_run("quick")
        [[path, probe]] = doc["memorisation"].items()
        # Its walks cut to the smallest three: the search doesn't close.
        unsettled = copy.deepcopy(doc)
        cap = unsettled["memorisation"][path]["capacities"][0]
        cap["points"] = cap["points"][:3]
        # As the report's route records it: the same judges, over the cut walks.
        rejudged = exports.document(judged.judge(recorded.experiment(unsettled)))
        for name, run in (("as recorded", doc), ("cut", unsettled)):
            recorded_cap = (run if run is doc else rejudged)["memorisation"][path][
                "capacities"][0]
            tables = compare.probe_tables(runs_of(doc, run))
            [row] = tables[0].rows
            with self.subTest(name):
                learned, not_learned = (recorded_cap[k] for k in ("learned_strings",
                                                                   "not_learned_strings"))
                said = (("none" if learned is None else f"{learned:,}") + " / "
                        + ("none" if not_learned is None else f"{not_learned:,}")
                        + ("" if recorded_cap["settled"] else " (unsettled)"))
                self.assertEqual(row[-1], said)
        self.assertTrue(probe["capacities"][0]["settled"])
        self.assertFalse(rejudged["memorisation"][path]["capacities"][0]["settled"])


class Documents(unittest.TestCase):
    """The comparison of runs given as parsed documents, as another command
    sets a run beside the one before it."""

    def test_the_same_comparison_as_of_the_files(self):
        docs = [(recorded_run("quick"), "before"), (recorded_run("partial"), "after")]
        c = compare.of_documents(docs)
        self.assertEqual(compare_render.render_text(c),
                         compare_render.render_text(compare.build(
                             [compare.read(d, name, letter)
                              for (d, name), letter in zip(docs, "AB")])))
        self.assertTrue(c.about[0].startswith("A: before (schema 2)"), c.about[0])
        self.assertEqual({r["results"] for r in c.csv_rows}, {"before", "after"})
        # The same record twice, read apart: the run compared with itself.
        again = compare.of_documents([docs[0], (copy.deepcopy(docs[0][0]), "again")])
        self.assertIn("B is A again (a copy of its results.json): a run compared with itself",
                      again.about)
        self.assertNotIn(" again (", " ".join(c.about))

    def test_a_record_of_todays_shape_missing_a_field_is_one_line(self):
        doc = recorded_run("quick")
        del doc["cells"][0]["counted_bytes"]
        with self.assertRaisesRegex(results_file.Unreadable,
                                    r"^not a results.json it can read \(KeyError "
                                    r"'counted_bytes'\)$"):
            compare.of_documents([(doc, "a"), (recorded_run("quick"), "b")])


class Matching(unittest.TestCase):
    def shared_and_only(self, *docs):
        runs = runs_of(*docs)
        groups = compare.holders(runs)
        rows = [(compare.cell_key(g["A"]), sorted(g)) for g in compare.shared(runs, groups)]
        return rows, compare.unshared(runs, groups)

    def test_schema_1_against_schema_2(self):
        rows, only = self.shared_and_only(fixture(A_FILE), fixture(B_FILE))
        self.assertEqual(rows, [((BPB, r, n), ["A", "B"]) for r, n in
                                (("1-1", 100000), ("1-5", 100000), ("1-30", 100000),
                                 ("1-5", 10000))])
        self.assertEqual(only, [
            f"only in A: 1-100, 100,000 strings ({BPB})",
            f"only in B: 1-1, 100,000 strings ({FREE}); 1-5, 100,000 strings ({FREE}); "
            f"3-3, 100,000 strings ({BPB})"])

    def test_another_build_kind_is_no_match(self):
        b = fixture(B_FILE)
        b["cells"] = [c for c in b["cells"]
                      if not (c["build"] == "build/default/bitcount" and c["range"] == "1-1")]
        rows, only = self.shared_and_only(fixture(A_FILE), b)
        self.assertNotIn((BPB, "1-1", 100000), [key for key, _ in rows])
        self.assertIn(f"1-1, 100,000 strings ({BPB})", only[0])
        self.assertIn(f"1-1, 100,000 strings ({FREE})", only[1])

    def test_a_hash_recorded_by_both_must_agree(self):
        for a_hash, b_hash, matched in (("1f", "1f", True), ("1f", "2e", False),
                                        ("1f", None, True)):
            a = document(file_cell([0.1] * 4, [0.0] * 4, sha=a_hash))
            b = document(file_cell([0.2] * 4, [0.0] * 4, sha=b_hash))
            with self.subTest(a=a_hash, b=b_hash):
                rows, only = self.shared_and_only(a, b)
                self.assertEqual(bool(rows), matched)
                self.assertEqual(len(only), 0 if matched else 2)

    def test_a_users_file_is_read_by_its_given_order(self):
        # A --file run keys its cell's first order "given", not "generated".
        a = document(file_cell([0.1] * 4, [0.0] * 4))
        b = document(file_cell([0.2] * 4, [0.0] * 4))
        rows, only = self.shared_and_only(a, b)
        self.assertEqual((rows, only), ([((BPB, "words.txt"), ["A", "B"])], []))

    def test_two_builds_of_a_kind_in_one_run_are_told_apart(self):
        doc = document(*(timed_cell([0.1] * 4, build=p) for p in "xyz"))
        doc["builds"] = [{"path": p, "compiler": "gcc", "form": "f", "build_type": t}
                         for p, t in (("x", "Debug"), ("y", "Release"), ("z", "Release"))]
        self.assertEqual([compare.cell_kind(c) for c in results(doc).cells],
                         ["gcc, f (Debug)", "gcc, f (y)", "gcc, f (z)"])

    def test_more_runs_each_over_the_first(self):
        a, b = fixture(A_FILE), fixture(B_FILE)
        c = copy.deepcopy(b)
        c["cells"] = [x for x in c["cells"] if x["range"] != "1-30"]
        rows, only = self.shared_and_only(a, b, c)
        self.assertIn(((BPB, "1-30", 100000), ["A", "B"]), rows)
        self.assertIn(f"only in A and B: 1-30, 100,000 strings ({BPB})", only)
        self.assertIn(f"only in B and C: 1-1, 100,000 strings ({FREE})", only[-1])
        table = compare.cell_table(runs_of(a, b, c), compare.holders(runs_of(a, b, c)))
        row = next(r for r in table.rows if r[1] == "1-30")
        self.assertEqual(row[-2:], [compare.NOT_IN_RUN, "-"])
        self.assertEqual(table.head[-2:], ["C gen/sorted", "C against A"])


class Files(unittest.TestCase):
    """A user's file: its rows named by the shortest end of its path,
    matched by its sha256 (else its path), and headed for the two figures
    a run's report answers with, each the way the report says it."""

    @staticmethod
    def recorded(cell: dict, inverted: tuple[bool, bool] = (False, False)) -> list[str]:
        """The file's given/shuffled and shuffled/sorted as its run recorded
        them, each turned over where the row is."""
        shown = []
        for iv, turn in zip((cell["given_over_shuffled"],
                             cell["orders"]["shuffled"]["ratio_to_sorted"]), inverted):
            m, lo, hi = iv["median"], iv["low"], iv["high"]
            shown.append(f"{1 / m:.2f} ({1 / hi:.2f}-{1 / lo:.2f})" if turn
                         else f"{m:.2f} ({lo:.2f}-{hi:.2f})")
        return shown

    @staticmethod
    def file_cells(doc: dict) -> dict[str, dict]:
        return {c["file"]: c for c in doc["cells"] if "file" in c}

    def file_rows(self, a: dict, b: dict) -> tuple[dict[str, list[list[str]]], list[str]]:
        """Each shared file's two rows by its name, and the notes under the files."""
        tables = [t for t in compare.build(runs_of(a, b)).tables if t.title.startswith("Your")]
        rows = {}
        for t in tables:
            self.assertEqual(t.head, ["file", "orders", "A", "B", "B against A"])
            for first, second in zip(t.rows[::2], t.rows[1::2]):
                self.assertIn(first[1], ("given/shuffled", "shuffled/given"))
                self.assertIn(second[1], ("shuffled/sorted", "sorted/shuffled"))
                self.assertEqual(second[0], "")
                rows[first[0]] = [first, second]
        return rows, tables[-1].notes

    def test_files_match_by_their_path(self):
        def edited(path, change):
            doc = fixture(path)
            change(doc, self.file_cells(doc))
            return doc

        def generated(b, cells):
            # The file's cell as a generated one of its lengths and count.
            cell = cells[NOTES]
            for key in ("file", "sha256"):
                del cell[key]
            cell["orders"]["generated"] = cell["orders"].pop("given")

        def alike(doc, cells):
            cells[CAFE] |= {k: cells[NOTES][k] for k in ("range", "min", "max", "strings")}

        def alike_reordered(doc, cells):
            # In the other order, and no hash to tell them apart by.
            alike(doc, cells)
            doc["cells"].reverse()
            for cell in cells.values():
                del cell["sha256"]

        def none(doc, cells):
            pass

        cases = [
            # (case, change to B, to A, the files matched, under their table)
            ("as recorded", none, none, [NOTES, CAFE], []),
            ("another order", lambda b, cells: b["cells"].reverse(), none, [NOTES, CAFE], []),
            # The same content under another path is the same file.
            ("renamed", lambda b, cells: cells[NOTES].update(file="old/notes.txt"), none,
             [NOTES, CAFE], ["B named notes.txt old/notes.txt, the same content",
                             "every run has every file"]),
            ("renamed, no sha256", lambda b, cells: cells[NOTES].update(
                file="old/notes.txt", sha256=None), none,
             [CAFE], [f"only in A: notes.txt ({BPB})", f"only in B: old/notes.txt ({BPB})"]),
            ("edited", lambda b, cells: cells[NOTES].update(sha256="0" * 64), none, [CAFE],
             [f"only in {x}: notes.txt ({BPB}), its content not the same in every run"
              for x in "AB"]),
            ("as generated", generated, none, [CAFE], [f"only in A: notes.txt ({BPB})"]),
            # Two files of a run that lengths and count can't tell apart.
            ("alike in lengths", alike_reordered, alike, [NOTES, CAFE], []),
        ]
        for name, change, change_a, matched, only in cases:
            a, b = edited(FILES_A, change_a), edited(FILES_B, change)
            with self.subTest(name):
                rows, notes = self.file_rows(a, b)
                self.assertCountEqual(rows, [x.replace("\udce9", "\\xe9") for x in matched])
                self.assertEqual(notes[-max(len(only), 1):], only or ["every run has every file"])
                # Each run's figures are its own of that file, turned over
                # alike where the first run's faster order is the numerator.
                for file in matched:
                    given, sorting = rows[file.replace("\udce9", "\\xe9")]
                    turned = (given[1] == "shuffled/given", sorting[1] == "sorted/shuffled")
                    cell_b = self.file_cells(b).get(file) or self.file_cells(b)["old/notes.txt"]
                    self.assertEqual([given[2], sorting[2]],
                                     self.recorded(self.file_cells(a)[file], turned))
                    self.assertEqual([given[3], sorting[3]], self.recorded(cell_b, turned))
                # The generated strings keep their table, files never in it.
                cells = compare.build(runs_of(a, b)).tables[0]
                self.assertEqual(cells.head[:4], ["build", "range", "strings", "A gen/sorted"])
                self.assertEqual([row[1] for row in cells.rows], ["1-1"])
                self.assertNotIn("notes.txt", " ".join(cells.notes))
        [cells, *_] = compare.build(runs_of(fixture(FILES_A), edited(FILES_B, generated))).tables
        self.assertIn(f"only in B: 6-128, 297 strings ({BPB})", cells.notes)

    def test_the_two_figures_worked_by_hand(self):
        # Given over shuffled exp(x - y) in each round, shuffled over sorted
        # exp(y): A's shuffled takes sorted's time, B's twice it.
        a = document(file_cell([0.0, 0.1, 0.2, 0.3], [0.0] * 4))
        b = document(file_cell([1.0, 1.1, 1.2, 1.3], [math.log(2)] * 4))
        rows, _ = self.file_rows(a, b)
        self.assertEqual(rows["words.txt"], [
            # The shift exp(1 - log 2) within the smallest and largest of
            # the pairwise differences, 1 - log 2 -+ 0.3.
            ["words.txt", "given/shuffled", "1.16 (1.00-1.35)", "1.58 (1.36-1.83)",
             "1.359 (1.007-1.835)"],
            ["", "shuffled/sorted", "1.00 (1.00-1.00)", "2.00 (2.00-2.00)",
             "2.000 (2.000-2.000)"]])
        c = compare.build(runs_of(a, b))
        self.assertEqual([(r["run"], r["ratio"], r["ratio_median"], r["rounds"])
                          for r in c.csv_rows],
                         [("A", "given/shuffled", f"{(math.exp(0.1) + math.exp(0.2)) / 2:.6f}",
                           4),
                          ("A", "shuffled/sorted", "1.000000", 4),
                          ("B", "given/shuffled", f"{(math.exp(1.1) + math.exp(1.2)) / 4:.6f}",
                           4),
                          ("B", "shuffled/sorted", "2.000000", 4)])

    def test_every_output_names_the_file(self):
        with scratch() as d:
            out = Path(d, "cmp")
            r = run_experiment(["compare", str(FILES_A), str(FILES_B), "--out", str(out)])
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = r.stdout.splitlines()
            # A name's \xNN counted as it is shown: the columns stay aligned.
            at = [line.index("1.0") for line in lines if "shuffled/given  " in line]
            self.assertEqual(len(set(at)), 1, r.stdout)
            # Given ran faster in A: turned over, as the report says it.
            for want in ("notes.txt    shuffled/given   1.03 (0.99-1.09)",
                         "caf\\xe9.txt  shuffled/given   1.02 (0.77-1.11)",
                         "             shuffled/sorted  1.06 (1.03-1.11)"):
                self.assertTrue(any(line.startswith(want) for line in lines), want)
            for line in lines:
                self.assertLessEqual(len(line), 100, line)
            md = (out / "compare.md").read_text()
            self.assertIn("| caf\\xe9.txt | shuffled/given | 1.02 (0.77-1.11) |", md)
            self.assertIn("|  | shuffled/sorted | 1.06 (1.03-1.11) |", md)
            with (out / "compare.csv").open(encoding="utf-8", errors="surrogateescape") as f:
                rows = list(csv.DictReader(f))
        self.assertEqual([(r["run"], r["file"], r["ratio"], r["range"]) for r in rows], [
            ("A", "", "generated/sorted", "1-1"), ("B", "", "generated/sorted", "1-1"),
            *[(run, file, ratio, lengths) for file, lengths in ((NOTES, "6-128"),
                                                                (CAFE, "7-781"))
              for run in "AB" for ratio in ("given/shuffled", "shuffled/sorted")]])

    def test_runs_of_files_alone(self):
        a, b = fixture(FILES_A), fixture(FILES_B)
        for doc in (a, b):
            doc["cells"] = [c for c in doc["cells"] if "file" in c]
        text = compare_render.render_text(compare.build(runs_of(a, b)))
        self.assertNotIn("Generated/sorted", text)
        self.assertNotIn("no cell the runs share", text)
        self.assertIn(f"Your files, {BPB}: each file's two ratios", text)
        # No file in common: said so, with the files each run has.
        for cell in b["cells"]:
            cell["file"] = "other/" + cell["file"]
            cell["sha256"] = "0" * 64
        [table] = [t for t in compare.build(runs_of(a, b)).tables if t.title.startswith("Your")]
        self.assertEqual(table.rows, [])
        self.assertTrue(table.empty.startswith("no file the runs share: no file of the same "
                                               "content (sha256)"), table.empty)
        self.assertEqual(table.notes, [f"only in A: notes.txt ({BPB}); {CAFE} ({BPB})",
                                       f"only in B: other/notes.txt ({BPB}); other/{CAFE} "
                                       f"({BPB})"])

    def test_a_file_without_its_shuffled_order_is_refused(self):
        doc = fixture(FILES_A)
        del doc["cells"][1]["orders"]["shuffled"]
        with self.assertRaisesRegex(results_file.Unreadable,
                                    r"no 'shuffled' in cells\[1\]\.orders"):
            results(doc)


class Header(unittest.TestCase):
    def test_the_settings_that_differ_after_mapping_schema_1_names(self):
        lines = compare.settings_differences(runs_of(fixture(A_FILE), fixture(B_FILE)))
        keys = [line.split(":")[0] for line in lines]
        # Renamed or respelled alike: count_lengths, max_rounds, simulation.
        self.assertEqual(sorted(keys), sorted(["ranges", "counts", "quick", "probe_sizes",
                                               "probe_pairs", "command", "rounds", "out",
                                               "jobs", "probe"]))
        self.assertIn("rounds: A 9; B 6", lines)
        self.assertIn("out: A not recorded; B results-quick", lines)

    def test_a_seed_alone_differs(self):
        a, b = fixture(B_FILE), fixture(B_FILE)
        b["settings"]["seed"] = 7
        self.assertEqual(compare.settings_differences(runs_of(a, b)), ["seed: A 1; B 7"])

    def test_the_processor_with_what_the_run_recorded(self):
        for context, line in (
                ({"cpu": "AMD EPYC", "cpu_family": "25", "cpu_model_number": "1",
                  "cpu_mhz": "2595.9"}, "AMD EPYC (family 25, model 1; 2596 MHz reported)"),
                ({"cpu": "AMD EPYC", "cpu_family": "unknown", "cpu_mhz": "unknown"},
                 "AMD EPYC"),
                ({}, "unknown")):
            with self.subTest(line):
                self.assertEqual(compare.processor(context), line)

    def test_each_run_named_with_its_builds_and_date(self):
        a = results(fixture(A_FILE))
        self.assertEqual(compare.about(a), f"A: run-A (schema 1), 2026-12-24T08:48:45+00:00, "
                                           f"AMD EPYC; builds: {BPB} (RelWithDebInfo)")

    def test_an_interrupted_run_is_said_to_be_one_and_a_run_that_doesnt_say_is_not(self):
        # A writer that recorded no partial flag wrote complete runs alone.
        head = "A: run-A (schema 1"
        for name, partial, said in (("interrupted", True, f"{head}, partial: the run was "
                                                          "interrupted), "),
                                    ("complete", False, f"{head}), "),
                                    ("not recorded", None, f"{head}), ")):
            with self.subTest(name):
                doc = fixture(A_FILE)
                if partial is None:
                    del doc["partial"]
                else:
                    doc["partial"] = partial
                a = results(doc)
                self.assertIs(a.partial, bool(partial))
                self.assertTrue(compare.about(a).startswith(said), compare.about(a))


class Probe(unittest.TestCase):
    def test_capacities_side_by_side_where_both_have_them(self):
        a, b = fixture(B_FILE), fixture(B_FILE)
        path = "build/default/bitcount"
        # The walks of each search, which the capacities stand for.
        walks = [dict(p, repeat=64) for p in a["memorisation"][path]]
        a["memorisation"][path] = {"capacities": [
            {"repeat": 64, "learned_strings": 3000, "not_learned_strings": 30000,
             "settled": True, "points": walks}, {"repeat": 1024, "learned_strings": 30000,
                                                 "not_learned_strings": None, "settled": True}]}
        b["memorisation"][path] = {"capacities": [
            {"repeat": 64, "learned_strings": 1000, "not_learned_strings": 10000,
             "settled": False, "points": walks}]}
        tables = compare.probe_tables(runs_of(a, b))
        self.assertEqual([t.rows for t in tables], [
            [[BPB, "64", "3,000 / 30,000", "1,000 / 10,000 (unsettled)"]],
            # The branch-free build has k points alone.
            [[FREE, f"{k:,}", compare.ratio_text(results(a).probes[FREE].points[None, k]),
              compare.ratio_text(results(b).probes[FREE].points[None, k])]
             for k in (300, 3000, 30000)]])

    def test_k_points_at_the_shared_k_only(self):
        [table] = compare.probe_tables(runs_of(fixture(A_FILE), fixture(B_FILE)))
        self.assertEqual([row[:2] for row in table.rows],
                         [[BPB, "300"], [BPB, "3,000"], [BPB, "30,000"]])


class Command(unittest.TestCase):
    def test_a_path_without_results_exits_2_saying_why(self):
        with scratch() as d:
            d = Path(d)
            (d / "empty").mkdir()
            cases = {
                "empty": (None, "no results.json here"),
                "missing": (None, "no results.json here"),
                "text.json": ("not json", "not JSON: line 1"),
                "list.json": ("[]", "no schema_version"),
                "three.json": ('{"schema_version": 3}', "schema_version 3; this reads 1 and 2"),
                "no-cells.json": ('{"schema_version": 2, "builds": []}', "no 'cells'"),
                "bad-cells.json": ('{"schema_version": 2, "builds": [], "cells": 5}',
                                   "cells: 5, not a list"),
            }
            for name, (content, reason) in cases.items():
                if content is not None:
                    (d / name).write_text(content)
                with self.subTest(name):
                    r = run_experiment(["compare", str(A_FILE), str(d / name)])
                    self.assertEqual((r.returncode, r.stdout), (2, ""))
                    self.assertRegex(r.stderr, rf"^bitcount-experiment: compare: "
                                     rf"{re.escape(str(d / name))}: .*{re.escape(reason)}")
                    self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)

    def test_misuse_exits_2_before_anything_is_shown(self):
        for args, said in (([], "usage: bitcount-experiment compare"),
                           ([str(A_FILE)], "usage: bitcount-experiment compare"),
                           ([str(A_FILE), str(B_FILE), "--out", "/proc/self/cmp"],
                            "--out /proc/self/cmp can't be written")):
            with self.subTest(args=args):
                r = run_experiment(["compare", *args])
                self.assertEqual((r.returncode, r.stdout), (2, ""))
                self.assertIn(said, r.stderr)

    def test_the_comparison_is_laid_out_for_the_width_columns_gives(self):
        # Off a terminal: COLUMNS, else 100; never below 80. A narrower
        # comparison loses no word or figure of a wider one.
        shown = {}
        for columns, width in (("", 100), ("80", 80), ("40", 80), ("132", 132)):
            with self.subTest(columns):
                r = run_experiment(["compare", str(FILES_A), str(FILES_B)],
                                   env=dict(os.environ, COLUMNS=columns))
                self.assertEqual(r.returncode, 0, r.stderr)
                lines = r.stdout.splitlines()
                self.assertEqual([line for line in lines if len(line) > width], [])
                self.assertIn(len(max(lines, key=len)), range(width - 8, width + 1))
                shown[width] = Counter(r.stdout.split())
        self.assertEqual(shown[132] - shown[100], Counter())
        self.assertEqual(shown[100] - shown[80], Counter())

    def test_out_writes_the_table_as_markdown_and_csv(self):
        with scratch() as d:
            out = Path(d, "cmp")
            r = run_experiment(["compare", str(FIXTURES), str(B_FILE), "--out", str(out)])
            self.assertEqual(r.returncode, 2)  # the folder holds no results.json
            r = run_experiment(["compare", str(A_FILE), str(B_FILE), "--out", str(out)])
            self.assertEqual(r.returncode, 0, r.stderr)
            for line in r.stdout.splitlines():
                self.assertLessEqual(len(line), 100, line)
            with (out / "compare.csv").open() as f:
                self.assertEqual(f.readline().rstrip("\n").split(","), CSV_HEADER)
            md = (out / "compare.md").read_text()
            self.assertIn(f"| {BPB} | 1-1 | 100,000 |", md)
            self.assertIn(f"- only in A: 1-100, 100,000 strings ({BPB})", md)
            self.assertIn("wrote in", r.stdout.splitlines()[-1])

    def test_the_hand_worked_shift_from_two_runs_rounds(self):
        with scratch() as d:
            paths = [Path(d, name) for name in ("a.json", "b.json")]
            for path, xs in zip(paths, ([0, 1, 2, 3], [1.5, 2.5, 3.5, 10])):
                path.write_text(json.dumps(document(timed_cell(xs))))
            r = run_experiment(["compare", *map(str, paths), "--out", d])
            self.assertEqual(r.returncode, 0, r.stderr)
            with Path(d, "compare.csv").open() as f:
                rows = list(csv.DictReader(f))
        self.assertEqual([row["run"] for row in rows], ["A", "B"])
        self.assertEqual([rows[0][k] for k in SHIFT], ["1", "1", "1", "baseline"])
        self.assertEqual([rows[1][k] for k in SHIFT],
                         [f"{math.exp(1.5):.6f}", f"{math.exp(-1.5):.6f}",
                          f"{math.exp(10):.6f}", "exact (97.1%)"])
        self.assertEqual(rows[1]["rounds"], "4")
        self.assertIn("4.482 (0.223-22026.466)", r.stdout)

    def test_the_manual_and_help_name_the_subcommand(self):
        page = (EXPERIMENT.parent / "man" / "bitcount-experiment.1").read_text()
        synopsis = page.split(".Sh SYNOPSIS")[1].split(".Sh DESCRIPTION")[0]
        form = synopsis[synopsis.index(".Cm compare"):]
        taken = {s for a in compare_cli.parser("x")._actions for s in a.option_strings
                 if s.startswith("--") and s != "--help"}
        self.assertEqual({"-" + o for o in re.findall(r"^\.Op Fl (-[\w-]+)", form, re.M)},
                         taken)
        for text in (page, run_experiment(["compare", "--help"]).stdout):
            self.assertIn("./compare", text)


def _broken(doc: dict, where: str, value):
    """doc with the value at where (keys and indices joined by dots) put in
    place; value a str is written into the JSON text as it stands."""
    mark = "@@VALUE@@"
    *path, last = [int(k) if k.isdigit() else k for k in where.split(".")]
    obj = doc
    for k in path:
        obj = obj[k]
    obj[last] = mark if isinstance(value, str) else value
    text = json.dumps(doc)
    return text.replace(json.dumps(mark), value) if isinstance(value, str) else text


class Unusable(unittest.TestCase):
    """A results.json with a value of the wrong type or size is refused
    on one line naming the file and the field, exit 2, never a traceback."""
    CELL = "cells.0"
    RUN = "cells.0.orders.generated.runs.1"
    CASES = [
        # (field, value as JSON text, words of the message)
        ("context.cpu_mhz", "null", "context.cpu_mhz: null, not a number"),
        ("context.cpu", "7", "context.cpu: 7, not text"),
        (RUN + ".ms", "1e400", RUN.replace(".runs.1", ".runs[1]").replace("cells.0",
                                                                           "cells[0]")
         + ".ms: 1e400, not a number"),
        (RUN + ".ms", "NaN", "runs[1].ms: NaN, not a number"),
        (RUN + ".ms", "-2.5", "runs[1].ms: -2.5, not a number from 0 to 1e+09"),
        ("cells.0.orders.sorted.runs.1.ms", "1e-310", "e-310, a ratio past a float's range"),
        (RUN + ".round", '"3"', 'runs[1].round: "3", not a whole number'),
        (RUN + ".warmup", "1", "runs[1].warmup: 1, not true or false"),
        (CELL + ".strings", "1e400", "cells[0].strings: 1e400, not a whole number"),
        (CELL + ".strings", "100000.5", "cells[0].strings: 100000.5, not a whole number"),
        (CELL + ".strings", "0", "cells[0].strings: 0, not a whole number from 1"),
        (CELL + ".strings", "true", "cells[0].strings: true, not a whole number"),
        (CELL + ".range", "[1, 5]", "cells[0].range: [1, 5], not text"),
        (CELL + ".orders", "[]", "cells[0].orders: [], not an object"),
        ("builds.0.path", "null", "builds[0].path: null, not text"),
        ("memorisation.build/default/bitcount.0.k", "1e400",
         "memorisation.build/default/bitcount[0].k: 1e400, not a whole number"),
        ("memorisation.build/default/bitcount", '{"capacities": [{"repeat": 64, '
         '"points": 5}]}', "capacities[0].points: 5, not a list"),
        ("memorisation.build/default/bitcount", '{"capacities": 5}',
         "memorisation.build/default/bitcount.capacities: 5, not a list"),
        ("settings.seed", "1e400", "settings.seed: 1e400, not a finite number"),
        ("settings.seed", "[" * 40 + "]" * 40, "settings.seed[0][0]"),
        ("partial", '"no"', 'partial: "no", not true or false'),
        ("warnings", '"busy"', 'warnings: "busy", not a list'),
        (CELL, "[" * 100_000 + "]" * 100_000, "nested too deep"),
        ("schema_version", '"2"', 'schema_version "2" (text); this reads 1 and 2'),
        ("schema_version", "true", "schema_version true (true or false); this reads 1 and 2"),
        ("schema_version", "2.0", "schema_version 2.0; this reads 1 and 2"),
    ]

    def test_each_field_named_on_one_line(self):
        with scratch() as d:
            for where, value, said in self.CASES:
                path = Path(d, "broken.json")
                path.write_text(_broken(fixture(B_FILE), where, value))
                with self.subTest(where=where, value=value[:20]):
                    r = run_experiment(["compare", str(A_FILE), str(path)])
                    self.assertEqual((r.returncode, r.stdout), (2, ""), r.stderr[-300:])
                    self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr[-300:])
                    self.assertTrue(r.stderr.startswith(
                        f"bitcount-experiment: compare: {path}: "), r.stderr)
                    self.assertIn(said, r.stderr)

    def test_schema_1_is_the_number_1_alone(self):
        doc = fixture(A_FILE)
        self.assertEqual(results(doc).schema, 1)
        for version in (True, 1.0, "1"):
            doc["schema_version"] = version
            with self.subTest(version=version):
                with self.assertRaisesRegex(results_file.Unreadable, "this reads 1 and 2"):
                    results(doc)


class Noted(unittest.TestCase):
    """What the table can't say for itself: no cell shared, runs that both
    warned of load, a run compared with itself."""

    def test_runs_with_no_cell_in_common_say_how_cells_match(self):
        a = document(timed_cell([0.1] * 4))
        b = document(timed_cell([0.1] * 4))
        b["builds"][0]["form"] = "branch-free"
        runs = runs_of(a, b)
        table = compare.cell_table(runs, compare.holders(runs), "scripts/order-experiment")
        self.assertEqual(table.rows, [])
        text = compare_render.render_text(compare.build(runs, "scripts/order-experiment"))
        self.assertNotIn("no rows", text)
        self.assertIn("A timed gcc 12.2.0, branch per bit; B timed gcc 12.2.0, branch-free; "
                      "cells match only with the same compiler and loop form",
                      " ".join(text.split()))
        # One path for both: the build was rebuilt between the runs.
        self.assertIn("(scripts/order-experiment BUILD_A BUILD_B)", " ".join(text.split()))
        # Each run's own builds, named as a shell takes them back.
        b["builds"][0]["path"] = b["cells"][0]["build"] = "my build"
        text = compare_render.render_text(compare.build(runs_of(a, b), "bitcount-experiment"))
        self.assertIn("(bitcount-experiment b 'my build')", " ".join(text.split()))
        # From the source tree, the command there.
        with scratch() as d:
            paths = [Path(d, "a.json"), Path(d, "b.json")]
            for path, doc in zip(paths, (a, b)):
                path.write_text(json.dumps(doc))
            as_tree = dict(os.environ, BITCOUNT_EXPERIMENT_AS="scripts/order-experiment")
            r = run_experiment(["compare", *map(str, paths)], env=as_tree)
        # Nothing at all compared: the tables say why, the status says so.
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("nothing compared", r.stderr)
        self.assertIn("(scripts/order-experiment b 'my build')", " ".join(r.stdout.split()))

    def test_the_reason_nothing_matches(self):
        quick = document(timed_cell([0.1] * 4))
        files = document(file_cell([0.1] * 4, [0.0] * 4))
        other_range = document(timed_cell([0.1] * 4, range_="1-1"))
        # (case, A, B, the table, what it says)
        cases = [
            ("B of files alone", quick, files, "Generated",
             "no cell the runs share: B has no sweeps (a run of --file alone)"),
            ("A of files alone", files, quick, "Generated",
             "no cell the runs share: A has no sweeps (a run of --file alone)"),
            ("B without files", files, quick, "Your files",
             "no file the runs share: B has no file of yours (no --file)"),
            ("other lengths", quick, other_range, "Generated",
             "no cell the runs share: the runs timed no range and count in common"),
        ]
        for name, a, b, table, said in cases:
            with self.subTest(name):
                c = compare.build(runs_of(a, b))
                [t] = [t for t in c.tables if t.title.startswith(table)]
                self.assertEqual((t.rows, t.empty), ([], said))
                self.assertFalse(c.compared)
        self.assertTrue(compare.build(runs_of(quick, quick)).compared)

    def test_load_warned_of_by_both_runs(self):
        busy = ("the machine was busy during the run (load 9.1 on 4 CPUs): timings may be "
                "noisy")
        outlier = "outlier in 1-5, 1,000 strings: sorted round 2: 3.1 ms against 1.0 ms"
        cases = [
            ("both busy", [busy], [busy], "A and B both warned of a busy machine"),
            ("unlike", [busy, outlier], [outlier],
             "A warned of a busy machine and outliers, B of outliers"),
            ("one alone", [busy], ["hardware counters unavailable"], None),
            ("neither", [], [], None),
        ]
        for name, warned_a, warned_b, said in cases:
            a, b = document(timed_cell([0.1] * 4)), document(timed_cell([0.2] * 4))
            a["warnings"], b["warnings"] = warned_a, warned_b
            notes = compare.build(runs_of(a, b)).tables[0].notes
            with self.subTest(name):
                found = [n for n in notes if "may be the load's" in n]
                self.assertEqual(found, [] if said is None else
                                 [f"{said}: the differences in B against A may be the load's, "
                                  "not the runs'"])

    def test_a_run_compared_with_itself(self):
        with scratch() as d:
            folder = Path(d, "run")
            folder.mkdir()
            (folder / "results.json").write_text(B_FILE.read_text())
            Path(d, "copy.json").write_text(B_FILE.read_text())
            other = Path(d, "other.json")
            other.write_text(A_FILE.read_text())
            cases = [
                ("the folder and its file", [folder, folder / "results.json"],
                 "B is A again (the same results.json)"),
                ("a copy", [folder, Path(d, "copy.json")],
                 "B is A again (a copy of its results.json)"),
                ("the third the second", [other, folder, folder],
                 "C is B again (the same results.json)"),
                ("two runs", [other, folder], None),
                ("three times", [folder, folder, folder],
                 "B is A again (the same results.json)",
                 "C is A again (the same results.json)"),
            ]
            for name, paths, *said in cases:
                with self.subTest(name):
                    r = run_experiment(["compare", *map(str, paths)])
                    self.assertEqual(r.returncode, 0, r.stderr)
                    found = [line.strip() for line in r.stdout.splitlines() if " again (" in line]
                    self.assertEqual(found, [f"{s}: a run compared with itself"
                                             for s in said if s])
                    # A run's own load warnings are no news about itself.
                    if said[0] and said[0].startswith("B is A"):
                        self.assertNotIn("may be the load's", r.stdout)

    def test_a_thousand_rounds_and_more(self):
        # Past 1,023 rounds 2^n is no float: each run's interval and the
        # shift between them still come out.
        rng = __import__("random").Random(5)
        a = document(timed_cell([rng.gauss(0.4, 0.05) for _ in range(1030)]))
        b = document(timed_cell([rng.gauss(0.5, 0.05) for _ in range(5000)]))
        c = compare.build(runs_of(a, b))
        [row] = c.tables[0].rows
        self.assertRegex(row[3], r"^1\.\d\d \(1\.\d\d-1\.\d\d\)$")
        self.assertRegex(row[5], r"^1\.1\d\d \(1\.1\d\d-1\.1\d\d\)$")
        self.assertEqual([r["rounds"] for r in c.csv_rows], [1030, 5000])
        self.assertEqual(c.csv_rows[1]["ratio_of_ratios_ci_method"], "normal approximation (95.0%)")


class Bytes(unittest.TestCase):
    def test_a_name_that_isnt_utf8(self):
        # Linux names are bytes: shown as \xNN where people read them, kept
        # as they are in the CSV, and never a traceback.
        with scratch() as d:
            d = os.fsencode(d)
            named = os.path.join(d, b"run-\xff.json")
            with open(named, "wb") as f:
                f.write(A_FILE.read_bytes())
            out = os.path.join(d, b"cmp")
            r = subprocess.run([sys.executable, str(ENTRY), "compare", named, str(B_FILE),
                                "--out", out], capture_output=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(b"run-\\xff.json (schema 1)", r.stdout)
            with open(os.path.join(out, b"compare.md"), "rb") as f:
                self.assertIn(b"run-\\xff.json (schema 1)", f.read())
            with open(os.path.join(out, b"compare.csv"), "rb") as f:
                self.assertIn(b"run-\xff.json", f.read())
            os.unlink(named)
            r = subprocess.run([sys.executable, str(ENTRY), "compare", named, str(B_FILE)],
                               capture_output=True)
            self.assertEqual(r.returncode, 2)
            self.assertIn(b"run-\\xff.json: no results.json here", r.stderr)


class Output(unittest.TestCase):
    """Standard output that can't take the comparison: one line on
    standard error and exit 1, the files written first and kept."""

    def run_into(self, out: Path, **how) -> subprocess.CompletedProcess:
        return subprocess.run([sys.executable, str(ENTRY), "compare", str(A_FILE), str(B_FILE),
                               "--out", str(out)], stderr=subprocess.PIPE, text=True, **how)

    def check(self, r, out: Path, why: str):
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr, "bitcount-experiment: compare: can't write the comparison "
                                   f"on standard output: {why}\n")
        self.assertTrue((out / "compare.md").is_file())
        self.assertTrue((out / "compare.csv").is_file())

    def test_a_full_disk(self):
        with scratch() as d, open("/dev/full", "w") as full:
            r = self.run_into(Path(d), stdout=full)
            self.check(r, Path(d), "No space left on device")

    def test_no_standard_output(self):
        with scratch() as d:
            # As a shell's >&- leaves it.
            r = self.run_into(Path(d), stdout=subprocess.DEVNULL,
                              preexec_fn=lambda: os.close(1))
            self.check(r, Path(d), "it is closed")

    def test_a_reader_that_quits(self):
        # A pager that quits, or head: the pipe is closed before the text
        # is all written.
        with scratch() as d:
            read, write = os.pipe()
            os.close(read)
            try:
                r = self.run_into(Path(d), stdout=write)
            finally:
                os.close(write)
            self.check(r, Path(d), "Broken pipe")


if __name__ == "__main__":
    unittest.main()
