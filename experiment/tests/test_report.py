"""The coverage the report and the plots name for their intervals, and
the predictor models' section and files, from a recorded run."""
import dataclasses
import html
import io
import json
import os
import re
import tempfile
import unittest
from collections import Counter
from pathlib import Path
from types import SimpleNamespace
from unittest import mock

from bitcount_experiment import exports, replays, plots, report, stats, terminal
from bitcount_experiment.judged import judge
from bitcount_experiment.recorded import experiment as record_of
from bitcount_experiment.recorded import read as read_record
from bitcount_experiment.report import predictor_figures, render_text, timing_table
from bitcount_experiment.run_data import ORDERS, Build, Experiment, Simulation
from bitcount_experiment.report.render_html import render_html
from bitcount_experiment.report.render_markdown import render_markdown
from tests import test_explain
from tests.test_render import RUNS


class Coverage(unittest.TestCase):
    def test_every_coverage_in_use_is_named(self):
        # Rows that stopped after two or five rounds have less than 95%.
        intervals = [stats.median_interval(s) for s in
                     ([1.0, 2.0], [1.0, 2.0, 3.0, 4.0, 5.0], [1.0] * 6, [1.0])]
        cfs = [SimpleNamespace(orders={"generated": SimpleNamespace(ratio=iv)})
               for iv in intervals]
        self.assertEqual(timing_table.ci_methods(cfs), "min-max (50%, 94%) and order statistic (95%)")
        self.assertEqual(plots._ci_label(intervals), "median, 50%, 94%, 95% CI")
        self.assertEqual(plots._ci_label(intervals[2:]), "median, 95% CI")
        self.assertEqual(plots._ci_label(intervals[3:]), "median of one round, no interval")


def count_cell(build, strings: int, runs: dict[str, tuple[int, int]], sim: tuple[int, int]):
    """A count-sweep cell of 1-5 byte strings: each model's mispredictions
    of 1,000 branches in generated and sorted order (the other orders
    alike), and the simulated ones."""
    c = test_explain.cell(build, 1, 5, strings, {"generated": test_explain.spread(1.6, 1.5, 1.7)},
                          axes=("count",))
    for i, order in enumerate(ORDERS):
        c.models[order] = [replays.ModelRun(name, "", 1000, pair[i % 2])
                           for name, pair in runs.items()]
        c.simulation[order] = Simulation(1000, sim[i % 2], [])
    return c


def recorded() -> Experiment:
    """One build: two count-sweep files, the models' C(W) and the
    processor's probe (test_explain's), the replay checked on 8 files."""
    b = Build(Path("/b/bitcount"), compiler="gcc 12.2.0", form="branch per bit")
    cells = [count_cell(b, 10_000, {"valgrind": (300, 200), "tage": (280, 100)}, (301, 201)),
             count_cell(b, 1_000_000, {"valgrind": (389, 163), "tage": (383, 168)}, (389, 163))]
    exp = test_explain.experiment([b], cells, "--count-lengths", "1-5")
    key = str(b.path)
    exp.simulation_source[key] = "replay"
    exp.agreement[key] = {"passed": True, "worst_gap_pct": 0.1032, "strings_per_file": 50_000,
                          "files": [{"file": f"{r} bytes {o}", "disagreements": []}
                                    for r in ("1-1", "1-5", "1-30", "3-3")
                                    for o in ("generated", "sorted")]}
    exp.model_capacity[key] = test_explain.MODELS
    exp.probe[key] = test_explain.processor(test_explain.PROCESSOR)
    return exp


class Models(unittest.TestCase):
    def test_the_section_tables_the_largest_file_and_every_c_of_w(self):
        exp = recorded()
        md = render_markdown(report.build(judge(exp)))
        section = md[md.index("## Predictor models, gcc 12.2.0, branch per bit"):]
        self.assertIn("1-5, 1,000,000 strings, the count sweep's largest file:", section)
        for row in ("| valgrind | a 4 KiB two-bit table | 38.9% | 16.3% | 0.42 |", "| tage | unavailable | 38.3% | 16.8% | 0.44 |",
                    "| simulated (replay) |  | 38.9% | 16.3% | 0.42 |",
                    "| tage | unavailable | 64 | 1,100-1,300 | 0.80 |",
                    "| bimodal | a 4 KiB bimodal table | 64 | learns none | 0.90 |",
                    "| perceptron | a 16.5 KiB perceptron | 1 | 1,183-1,184 | 0.70 |",
                    "|  |  | 64 | >= 4,096 (over budget) | 0.70 |",
                    "| this processor |  | 1 | below 300 | 0.57 at 300 |",
                    "|  |  | 64 | 1,000-1,400 | 0.50 at 30,000 |"):
            with self.subTest(row):
                self.assertIn(row, section)
        self.assertNotIn("10,000 strings", section)
        self.assertIn(predictor_figures.models_sentence(test_explain.MODELS, exp.probe["/b/bitcount"]),
                      section)
        # Where the processor's C(W) has a crossing, the row gives it and its
        # interval, an unbounded end as "?".
        exp.probe["/b/bitcount"] = test_explain.processor(test_explain.PROCESSOR,
                                                          crossing=(1180.4, 1020.0, None))
        self.assertIn("| this processor |  | 1 | 1,180 (1,020-?) | 0.57 at 300 |",
                      render_markdown(report.build(judge(exp))))
        self.assertIn("- The sim miss figures come from bitcount-replay's model of valgrind's "
                      "predictor, which matched callgrind on 50,000 strings of 1-1, 1-5, 1-30 "
                      "and 3-3 bytes, each generated and sorted (every site within 2%; the worst "
                      "0.10% off)", section)
        text = render_text.render_text(report.build(judge(exp)))
        part = text[text.index("Predictor models, gcc"):]
        self.assertRegex(part, r"\nsimulated \(replay\) +38\.9% +16\.3% +0\.42\n")
        for line in part.splitlines():
            self.assertLessEqual(len(line), 100, line)

    def test_models_are_ordered_by_storage_then_design_each_named_by_its_design(self):
        # Storage in bytes: bimodal and gshare-12-14 4,096 each (then by
        # their phrases), tage-32k 30,720, tage-sc-l-32k 32,352,
        # hashed-perceptron-32k 32,768, tage-sc-l-64k 64,352,
        # hashed-perceptron-64k 65,536, tage-64k 67,584; a name of no known
        # design last.
        given = ["tage-64k", "hashed-perceptron-64k", "tage-sc-l-64k", "mystery",
                 "hashed-perceptron-32k", "tage-sc-l-32k", "tage-32k", "gshare-12-14",
                 "bimodal"]
        caps = [test_explain.model(n, 64, 100, 120, 0.0, 0.5) for n in given]
        rows = [r for g in predictor_figures.model_capacity_rows(caps, None) for r in g]
        self.assertEqual([r[0] for r in rows],
                         ["bimodal", "gshare-12-14", "tage-32k", "tage-sc-l-32k",
                          "hashed-perceptron-32k", "tage-sc-l-64k", "hashed-perceptron-64k",
                          "tage-64k", "mystery"])
        designs = {r[0]: r[1] for r in rows}
        self.assertEqual(designs["hashed-perceptron-64k"], "a 64 KiB hashed perceptron")
        self.assertEqual(designs["tage-sc-l-64k"], "a 62.8 KiB TAGE-SC-L")
        self.assertEqual(designs["mystery"], "unavailable")
        # The file's table likewise.
        cell = count_cell(Build(Path("/b/bitcount")), 10, {n: (10, 5) for n in given}, (10, 5))
        self.assertEqual([r[0] for r in predictor_figures.model_rows(cell, "replay")][:-1],
                         [r[0] for r in rows])

    def test_a_build_without_model_figures_has_no_section(self):
        # No simulation at all; or callgrind's with the replay never tried
        # (--models none --simulation callgrind).
        for source in (None, "callgrind"):
            with self.subTest(source=source):
                exp = recorded()
                exp.simulation_source.clear()
                exp.model_capacity.clear()
                if source:
                    exp.simulation_source["/b/bitcount"] = source
                    exp.agreement.clear()
                for c in exp.cells:
                    c.models.clear()
                self.assertNotIn("Predictor models", render_markdown(report.build(judge(exp))))

    def test_a_section_with_nothing_to_show_is_left_out(self):
        # A run of files alone has no predictor models' tables: where its sim
        # miss figures came from is said under its files instead.
        md = render_markdown(report.build(judge(read_record(RUNS / "files"))))
        self.assertNotIn("## Predictor models, ", md)
        files = md[md.index("## Your files"):md.index("## Predictor models over your files")]
        self.assertIn("- The sim miss figures come from bitcount-replay's model", files)

    def test_the_sim_columns_say_where_they_came_from(self):
        failed = {"passed": False, "files": [
            {"file": "1-5-generated.txt", "disagreements": ["bit 0: 10 mispredicted in "
                                                           "callgrind, 20 replayed"]},
            {"file": "1-5-sorted.txt", "disagreements": []}]}
        cases = [
            ("replay, checked", "replay", {"passed": True, "worst_gap_pct": None,
                                           "strings_per_file": 50_000, "files": [{}, {}]}, True,
             "The sim miss figures come from bitcount-replay's model of valgrind's predictor, "
             "which matched callgrind on 2 files (no site missed often enough to measure a "
             "gap)"),
            # A site far off that passed only by the start-up allowance says so.
            ("replay, a file's first strings", "replay", {
                "passed": True, "worst_gap_pct": 100.0, "tolerance_pct": 2.0,
                "files": [{"file": f"words {o}, its first 176 strings"}
                          for o in ("given", "sorted")]}, True,
             "which matched callgrind on the first 176 strings of words, given and sorted "
             "(every site within 2% or 32 mispredictions, the allowance for the predictor's "
             "start; the worst 100.00% off)"),
            ("replay, asked for", "replay", failed, True,
             "bitcount-replay's model of valgrind's predictor, as --simulation replay asked; "
             "the replay's model disagreed with callgrind on 1 of 2 files (1-5-generated.txt: "
             "bit 0: 10 mispredicted in callgrind, 20 replayed)"),
            ("callgrind, the check failed", "callgrind", failed, True,
             "The sim miss figures come from callgrind: the replay's model disagreed with "
             "callgrind on 1 of 2 files"),
            ("callgrind, asked for", "callgrind", {"passed": True, "files": [{}] * 8}, True,
             "come from callgrind: the replay matched callgrind on 8 files, but --simulation "
             "callgrind asked for callgrind's own"),
            ("callgrind, no replay", "callgrind", None, True,
             "come from callgrind: bitcount-replay wasn't used (no bitcount-replay beside it)"),
            ("no simulation", "callgrind", {"passed": None, "why": "valgrind isn't installed"},
             False, "This build has no simulated figures: the replay's check against callgrind "
             "didn't run: valgrind isn't installed"),
            ("the replay chosen, but interrupted before its figures", "replay",
             {"passed": True, "files": [{}] * 8}, False, "This build has no simulated figures: "
             "the replay matched callgrind on 8 files, but gave no figures here"),
        ]
        asked = {"callgrind, asked for": "callgrind"}
        for name, source, agreement, simulated, said in cases:
            with self.subTest(name):
                exp = recorded()
                exp.settings = dataclasses.replace(exp.settings,
                                                   simulation=asked.get(name, "auto"))
                key = "/b/bitcount"
                exp.simulation_source[key] = source
                exp.agreement.pop(key)
                if agreement is not None:
                    exp.agreement[key] = agreement
                exp.models_problem[key] = "no bitcount-replay beside it"
                if not simulated:
                    for c in exp.cells:
                        c.simulation = {o: "valgrind isn't installed" for o in ORDERS}
                self.assertIn(said, predictor_figures.source_sentence(exp, exp.builds[0],
                                                             exp.settings.simulation))


class ModelFiles(unittest.TestCase):
    def test_a_row_per_file_order_and_model_beside_the_simulated_figure(self):
        rows = exports.model_rows(recorded())
        self.assertEqual(len(rows), 2 * len(ORDERS) * 2)
        self.assertEqual(rows[-3], {
            "build": "/b/bitcount", "range": "1-5", "strings": 1_000_000, "order": "reversed",
            "model": "tage", "branches": 1000, "mispredictions": 383,
            "mispredicted_pct": "38.3000", "simulated_mispredicted_pct": "38.9000",
            "simulated_by": "replay", "file": ""})

    def test_a_row_per_model_and_w(self):
        rows = exports.model_capacity_rows(recorded())
        self.assertEqual([(r["model"], r["repeat"]) for r in rows],
                         [(c.model, c.repeat) for c in test_explain.MODELS])
        tage, _, bimodal, _, perceptron = rows
        self.assertEqual(perceptron, {
            "build": "/b/bitcount", "model": "perceptron", "repeat": 64,
            "learned_strings": "4096", "not_learned_strings": "unavailable", "line": "5",
            "reference_k": 30000, "reference_repeat": 1,
            "reference_misses_per_string_generated": "10",
            "reference_misses_per_string_sorted": "7", "ratio": "0.7", "skipped": "16384"})
        self.assertEqual((bimodal["learned_strings"], bimodal["not_learned_strings"],
                          bimodal["line"]), ("unavailable", "16", "unavailable"))
        self.assertEqual(tage["skipped"], "")


def read_record_text(text: str) -> Experiment:
    return record_of(json.loads(text))


class TerminalWidth(unittest.TestCase):
    """The terminal's report laid out for the width it finds: no line of it
    wider, and nothing of a wider form lost in a narrower one."""
    # Standard output's terminal's size (None: no terminal), COLUMNS (None:
    # unset), and the width laid out for.
    CASES = [(None, None, 100), (None, "132", 132), (None, "wide", 100), (None, "40", 80),
             (None, "0", 100), (80, None, 80), (132, "90", 132), (60, None, 80),
             (0, "90", 90), (0, None, 80)]

    @staticmethod
    def columns(size, env) -> int:
        environ = {k: v for k, v in os.environ.items() if k != "COLUMNS"}
        if env is not None:
            environ["COLUMNS"] = env
        stdout = mock.Mock(fileno=lambda: 1)
        with mock.patch.dict(os.environ, environ, clear=True), \
                mock.patch("sys.stdout", stdout), \
                mock.patch("os.isatty", return_value=size is not None), \
                mock.patch("os.get_terminal_size", return_value=os.terminal_size((size or 0, 24))):
            return terminal.columns()

    def test_the_width_found(self):
        for size, env, width in self.CASES:
            with self.subTest(terminal=size, COLUMNS=env):
                self.assertEqual(self.columns(size, env), width)
        # Standard output closed, or a stream with no descriptor.
        for stdout in (None, io.StringIO()):
            with mock.patch("sys.stdout", stdout), mock.patch.dict(os.environ, {"COLUMNS": ""}):
                self.assertEqual(terminal.columns(), 100)

    def test_every_recorded_run_at_every_width_loses_nothing(self):
        widths = sorted({self.columns(size, env) for size, env, _ in self.CASES})
        self.assertEqual(widths, [80, 90, 100, 132])
        for name in ("quick", "partial", "files"):
            r = report.build(judge(read_record(RUNS / name)))
            drawn = {width: render_text.render_text(r, width) for width in widths}
            self.assertEqual(drawn[100], render_text.render_text(r))
            for width, text in drawn.items():
                with self.subTest(name, width=width):
                    lines = text.splitlines()
                    self.assertEqual([line for line in lines if len(line) > width], [])
            # Every word and figure of a wider form is in each narrower one
            # (a table split in two repeats the columns that name its rows).
            for wide, narrow in zip(widths[1:], widths):
                with self.subTest(name, wide=wide, narrow=narrow):
                    lost = Counter(drawn[wide].split()) - Counter(drawn[narrow].split())
                    self.assertEqual(lost, Counter())

    def test_a_users_long_file_names_are_cut_in_the_tables_and_whole_in_the_sentences(self):
        # The files run, its files named by long paths: its table was 123
        # columns at one space apart.
        long = {"README.md": "/usr/share/doc/some-package-with-a-long-name/examples/README.md",
                "doc/tool.md": "/home/someone/projects/bitcount/doc/tool.md"}
        doc = (RUNS / "files" / "results.json").read_text()
        for short, path in long.items():
            doc = doc.replace(f'"{short}"', f'"{path}"')
        r = report.build(judge(read_record_text(doc)))
        for width in (80, 100):
            with self.subTest(width=width):
                lines = render_text.render_text(r, width).splitlines()
                self.assertEqual([line for line in lines if len(line) > width], [])
                # A row of each file in the timing table's two halves and
                # in the models' table, each the path or its ends.
                rows = [line.split()[0] for line in lines if line.startswith("/")
                        and re.fullmatch(r"[\d,]+|given|valgrind", line.split()[1])]
                cut = [row for row in rows if row not in long.values()]
                self.assertEqual(len(rows), 6, rows)
                self.assertTrue(cut, rows)
                for row in cut:
                    start, end = row.split("...")
                    self.assertEqual(len([p for p in long.values()
                                          if p.startswith(start) and p.endswith(end)]), 1, row)
                    self.assertTrue(end.endswith(("/examples/README.md", "/doc/tool.md")), row)
                for path in long.values():
                    self.assertIn(path, " ".join(lines))

    def test_the_last_lines_say_where_the_report_and_the_page_are(self):
        r = report.build(judge(read_record(RUNS / "files")))
        wrote = "wrote in out: results.md"
        for names, said in [
                (["results.md", "results.html", "results.csv"],
                 "The whole report, with the terms it uses explained: results.md; the page: "
                 "results.html, in out.2."),
                (["results.md"], "The whole report, with the terms it uses explained: results.md,"
                                 " in out.2."),
                (["results.html"], "The page: results.html, in out.2."),
                (["results.csv"], None)]:
            with self.subTest(names):
                # Where the files went: beside an earlier run, not --out.
                shown = render_text.on_terminal(r, 100, wrote, Path("out.2"),
                                                [Path("out.2", n) for n in names])
                self.assertTrue(shown.startswith(render_text.render_text(r) + "\n" + wrote + "\n"), shown[-300:])
                self.assertEqual(shown.rstrip("\n").split("\n")[-1], said or wrote)
        # A long folder is cut in its middle, its end kept, not broken.
        folder = Path("/home/someone", *[f"a-folder-{i}" for i in range(12)], "the-run")
        for width in (80, 100, 132):
            with self.subTest(width=width):
                said = render_text.pointer(r, folder, [folder / "results.md"], width)
                self.assertTrue(all(len(line) <= width for line in said), said)
                where = " ".join(said).split()[-1]
                self.assertTrue(where.endswith("/the-run.") and "..." in where, where)
                start, end = where[:-1].split("...")
                self.assertTrue(str(folder).startswith(start) and str(folder).endswith(end))


class WriteInPlace(unittest.TestCase):
    def test_a_file_that_fails_is_not_listed_and_leaves_no_part(self):
        def fails(path):
            path.write_text("half")
            raise OSError(28, "No space left on device")
        with tempfile.TemporaryDirectory() as d:
            out = Path(d)
            (out / "b.csv").write_text("earlier")
            written, problems = exports.write_in_place(
                out, {"a.csv": lambda p: p.write_text("a"), "b.csv": fails,
                      "c.csv": lambda p: p.write_text("c")})
            self.assertEqual([p.name for p in written], ["a.csv", "c.csv"])
            self.assertEqual(problems, [f"can't write {out / 'b.csv'}: No space left on device"])
            self.assertEqual((out / "b.csv").read_text(), "earlier")
            self.assertEqual(sorted(p.name for p in out.iterdir()), ["a.csv", "b.csv", "c.csv"])


NUMBER = re.compile(r"\d[\d,.]*\d|\d")


def _page_words(page: str) -> str:
    """A page's text where figures are shown: no contents list or title
    (which name the sections again), no picture's note."""
    page = re.sub(r"<nav.*?</nav>|<h1>.*?</h1>|<svg.*?</svg>|<style.*?</style>", " ", page,
                  flags=re.S)
    text = html.unescape(re.sub(r"<[^>]+>", " ", page))
    return re.sub(r"\S+\.png would be here:[^\n]*", " ", text)


class ThreeForms(unittest.TestCase):
    def test_the_terminal_markdown_and_page_show_the_same_numbers(self):
        # Section by section from one recorded run's model: a figure that one
        # form rounds, drops or mixes up differs here. The terminal may repeat
        # a row's names in a table split to fit its width, and no more.
        for name in ("quick", "partial", "files"):
            r = report.build(judge(record_of(json.loads(
                (RUNS / name / "results.json").read_text(encoding="utf-8")))))
            for section in r.sections:
                one = dataclasses.replace(r, sections=[section], short=[], glossary=[],
                                          warnings=[], about=[], partial=False)
                md = Counter(NUMBER.findall(render_markdown(one).replace("|---", "")))
                with self.subTest(name, section=section.title, form="page"):
                    self.assertEqual(Counter(NUMBER.findall(_page_words(render_html(one, {})))), md)
                for width in (80, 100, 160):
                    with self.subTest(name, section=section.title, width=width):
                        shown = Counter(NUMBER.findall(render_text.render_text(one, width)))
                        self.assertEqual(set(shown), set(md))
                        self.assertEqual(md - shown, Counter())


if __name__ == "__main__":
    unittest.main()
