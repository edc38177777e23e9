"""The report's answer and its sentences, built from recorded tables, each
claim checked against the table printed beside it: the bounds that decide
a verdict, the precision of a share, a cell too small to time, a file's
why in the orders of its answer, what the reading rules did to a file,
and the report's shape (the answer first and last, a glossary, no empty
section, one build)."""
import dataclasses
import io
import os
import re
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import (capacity, cli, facts, figures, replays, outfolder, plots,
                                 recorded, render, report, run)
from bitcount_experiment.judged import judge
from bitcount_experiment.report import answers, phrases, reasons, render_text, user_files
from bitcount_experiment.run_data import (BitFacts, Build, Cell, DataFacts, Dataset, Reading,
                                          SiteFigure, Simulation, Timing)
from bitcount_experiment.progress import Progress
from bitcount_experiment.report.render_markdown import render_markdown
from tests import test_explain
from tests.support import scratch
from tests.test_explain import ORDERS, build_figures, cell, experiment, spread

GCC = dict(compiler="gcc 12.2.0", form="branch per bit")
# Verdicts and the printed bounds that must agree with them.
CLAIM = re.compile(r"ran (?:[\d.]+ times (?P<word>faster|slower) than \w+ \(|(?P<alike>alike) "
                   r"\(\S+ [\d.]+, )95% CI (?P<low>[\d.]+)-(?P<high>[\d.]+)\)")


def claims(text: str) -> list[tuple[str, float, float]]:
    """Every verdict with its printed 95% interval: (word, low, high)."""
    return [(m["word"] or m["alike"], float(m["low"]), float(m["high"]))
            for m in CLAIM.finditer(" ".join(text.split()))]


def table_ratio(md: str, first: str, order: str = "generated") -> tuple[float, float]:
    """The printed bounds of an order's ratio in the sweep row starting at `first`."""
    rows = [[c.strip() for c in line.strip("|").split("|")] for line in md.splitlines()
            if line.startswith("|")]
    at = next(i for i, r in enumerate(rows) if r[0] == first)
    row = next(r for r in rows[at:] if r[4] == order)
    low, high = re.fullmatch(r"[\d.]+ \(([\d.]+)-([\d.]+)\)", row[9]).groups()
    return float(low), float(high)


class Bounds(unittest.TestCase):
    def test_a_bound_shows_which_side_of_1_it_lies(self):
        cases = [(1.0012, "1.001"), (0.9978, "0.998"), (1.0, "1.00"), (1.05, "1.05"),
                 (0.99, "0.99"), (1.00004, "1.00004"), (2.345, "2.35")]
        for x, shown in cases:
            with self.subTest(x=x):
                self.assertEqual(phrases.bound(x), shown)

    def test_the_same_printed_interval_never_gets_opposite_verdicts(self):
        # Recorded: 1.02 (1.0012-1.12) is faster, 1.01 (0.998-1.07) alike;
        # printed with two decimals both read 1.00 at the low end.
        b = Build(Path("/b/bitcount"), **GCC)
        rows = {(1, 5): (1.02, 1.0012, 1.12), (1, 10): (1.01, 0.998, 1.07),
                (1, 30): (0.995, 0.9, 0.9991), (1, 1): (3.2, 2.9, 3.5)}
        cells = [cell(b, lo, hi, 100_000, {"generated": spread(*iv)}) for (lo, hi), iv in
                 rows.items()]
        md = render_markdown(report.build(judge(experiment([b], cells))))
        found = claims(md)
        self.assertGreaterEqual(len(found), len(rows))
        for word, low, high in found:
            with self.subTest(word=word, low=low, high=high):
                if word == "alike":
                    self.assertTrue(low <= 1.0 <= high)
                else:
                    self.assertTrue(1.0 < low <= high)
        for (lo, hi), (_, low, high) in rows.items():
            with self.subTest(row=f"{lo}-{hi}"):
                shown_low, shown_high = table_ratio(md, f"{lo}-{hi}")
                self.assertEqual((shown_low > 1.0, shown_high < 1.0), (low > 1.0, high < 1.0))
                sentence = next(line for line in md.splitlines()
                                if line.startswith(f"- {lo}-{hi}, 100,000 strings:"))
                (word, *_), = claims(sentence)
                self.assertEqual(word, "faster" if shown_low > 1.0 else
                                 "slower" if shown_high < 1.0 else "alike")


def branch_free_run(byte_loop_misses: int):
    """A branch-free build whose fixed-length row 3-3 is the featured one:
    its byte loop mispredicts byte_loop_misses of 200,000 branches."""
    b = Build(Path("/b/bitcount"), compiler="gcc 12.2.0", form="branch-free")
    loop = Simulation(200_000, byte_loop_misses,
                      [SiteFigure("length check", 100_000, 0),
                       SiteFigure("byte loop", 200_000, byte_loop_misses)])
    fixed = cell(b, 3, 3, 100_000, {"generated": spread(1.005, 0.993, 1.014)})
    fixed.simulation = {o: loop for o in ORDERS}
    cells = [cell(b, 1, 5, 100_000, {"generated": spread(1.19, 1.16, 1.21)}), fixed]
    return experiment([b], cells, "--count-lengths", "3-3")


class Precision(unittest.TestCase):
    def test_a_share_in_a_sentence_is_printed_as_its_table_prints_it(self):
        for misses, shown in ((3, "0.0015%"), (0, "0.0%"), (5_000, "2.5%")):
            with self.subTest(shown):
                md = render_markdown(report.build(judge(branch_free_run(misses))))
                self.assertIn(f"| byte loop | {shown} of 2.00/str |", md)
                self.assertIn(f"its byte loop mispredicts {shown} at 3-3", md)


def tiny(build: Build, ms: list[float], file: str | None = None) -> Cell:
    """A cell timed in whole microseconds, each order a few steps long."""
    d = Dataset(1, 3, 3, axes={"file"} if file else {"length"}, bytes=9, counted_bytes=6,
                label=file, source=Path(file) if file else None)
    c = Cell(build, d)
    for i, order in enumerate(ORDERS):
        c.runs[order] = [Timing(r, i, ms[(r + i) % len(ms)]) for r in range(1, 10)]
    return c


class TooSmall(unittest.TestCase):
    def test_the_clock_step_is_read_off_the_times(self):
        cases = [([0.001, 0.002, 0.003], 0.001), ([8.939, 8.577], 0.001),
                 ([8.939123, 8.9], 1e-6), ([100.0, 120.0, 105.0], 1.0),
                 # Coarser than a millisecond is taken for one.
                 ([100.0, 120.0, 110.0], 1.0), ([0.0, 0.0], None), ([], None)]
        for samples, step in cases:
            with self.subTest(samples=samples):
                self.assertEqual(figures.clock_step(samples), step)

    def test_a_cell_a_few_clock_steps_long_makes_no_claim(self):
        b = Build(Path("/b/bitcount"), **GCC)
        small = tiny(b, [0.002, 0.003, 0.004, 0.003])
        small.dataset.lo, small.dataset.hi = 1, 5
        big = cell(b, 1, 1, 100_000, {"generated": spread(5.0, 4.8, 5.3)})
        other = cell(b, 1, 30, 100_000, {"generated": spread(1.1, 1.05, 1.2)})
        exp = experiment([b], [small, big, other])
        text = answers.headline(build_figures(exp))
        self.assertIn("at 1-5, 3 strings, too small to time: its fastest order's median is "
                      "0.003 ms, 3 steps of the clock's 0.001 ms", text)
        # The extremes are the rows that could be timed.
        self.assertIn("from 1.10 (1.05-1.20) at 1-30, 100,000 strings to 5.00 (4.80-5.30) at 1-1",
                      text)
        md = render_markdown(report.build(judge(exp)))
        sentence = next(line for line in md.splitlines() if line.startswith("- 1-5, 3 strings"))
        self.assertIn("too small to time", sentence)
        self.assertNotRegex(sentence, r"faster|slower|alike")

    def test_a_file_too_small_to_time_says_so_with_its_figure(self):
        b = Build(Path("/b/bitcount"), **GCC)
        cf = figures.of(tiny(b, [0.001, 0.002, 0.001], file="three.txt"))
        self.assertTrue(cf.too_small)
        text = answers.file_headline(cf)
        self.assertTrue(text.startswith("three.txt: too small to time: its fastest order's "
                                        "median is 0.001 ms, 1 step of the clock's 0.001 ms"),
                        text)
        self.assertNotRegex(text, r"faster|alike")

    def test_a_cell_too_small_to_time_warns_of_no_outliers(self):
        # Its far samples are a step of the clock either side of the
        # median: no quieter machine or more rounds would steady them.
        b = Build(Path("/b/bitcount"), **GCC)
        small = tiny(b, [0.002, 0.003, 0.003, 0.005, 0.003], file="three.txt")
        self.assertTrue(any(o.outliers for o in figures.of(small).orders.values()))
        exp = experiment([b], [small])
        stream = io.StringIO()
        run.flag_outliers(exp, run.Log(exp, Progress(stream=stream)))
        self.assertNotIn("outlier", stream.getvalue())

    def test_a_warning_names_three_far_samples_and_counts_the_rest(self):
        b = Build(Path("/b/bitcount"), **GCC)
        # Every fourth round of generated far out: five of its samples.
        c = cell(b, 1, 5, 100_000, {"generated": [1.0] * 20})
        c.runs["generated"] = [Timing(r, 0, 50.0 if r % 4 == 0 else 10.0)
                               for r in range(1, 21)]
        exp = experiment([b], [c])
        stream = io.StringIO()
        run.flag_outliers(exp, run.Log(exp, Progress(stream=stream)))
        said = " ".join(stream.getvalue().split())
        self.assertEqual(said.count("50.000 ms against"), 3, said)
        self.assertIn("and 2 more of its 80 samples", said)
        # Four far: three named and the fourth counted.
        c.runs["generated"][-1].ms = 10.0
        exp = experiment([b], [c])
        stream = io.StringIO()
        run.flag_outliers(exp, run.Log(exp, Progress(stream=stream)))
        said = " ".join(stream.getvalue().split())
        self.assertEqual(said.count("50.000 ms against"), 3, said)
        self.assertIn("and 1 more of its 80 samples", said)

    def test_ten_steps_or_more_are_timed(self):
        b = Build(Path("/b/bitcount"), **GCC)
        self.assertFalse(figures.of(tiny(b, [0.010, 0.010, 0.012])).too_small)
        self.assertTrue(figures.of(tiny(b, [0.009, 0.008, 0.009])).too_small)


def file_cell(build: Build, lines: list[bytes]) -> Cell:
    """A user's file whose orders are its lines as given, sorted, reversed
    and shuffled (reversed given), with their facts."""
    orders = {"generated": lines, "sorted": sorted(lines), "reversed": sorted(lines)[::-1],
              "shuffled": lines[::-1]}
    d = Dataset(1, 5, len(lines), axes={"file"}, bytes=100, counted_bytes=80, label="f.txt",
                source=Path("f.txt"))
    d.facts = DataFacts(facts.bit_facts(lines), {o: facts.order_facts(v)
                                                 for o, v in orders.items()})
    c = cell(build, 1, 5, len(lines), {"generated": spread(1.2, 1.1, 1.3),
                                       "shuffled": spread(1.5, 1.4, 1.6)}, axes=("file",))
    c.dataset = d
    return c


class FileWhy(unittest.TestCase):
    def test_the_why_of_a_file_gives_the_orders_of_its_answer(self):
        b = Build(Path("/b/bitcount"), **GCC)
        lines = [b"abc", b"abd", b"xyz", b"ab", b"q", b"abcd", b"zz", b"m"] * 5
        c = file_cell(b, lines)
        misses = {"generated": 60, "sorted": 20, "reversed": 20, "shuffled": 90}
        c.simulation = {o: Simulation(1000, m, [SiteFigure("bit 0", 500, m),
                                                SiteFigure("byte loop", 500, 0)])
                        for o, m in misses.items()}
        why = user_files.file_why(figures.of(c))
        o = c.dataset.facts.orders
        order = next(s for s in why if s.startswith("Sorted, a byte's bit"))
        self.assertIn(f"({o['generated'].mean_shared_prefix:.3f} given and "
                      f"{o['shuffled'].mean_shared_prefix:.3f} shuffled)", order)
        self.assertIn(f"({100 * o['generated'].equal_length_share:.0f}% given and "
                      f"{100 * o['shuffled'].equal_length_share:.0f}% shuffled)", order)
        sites = next(s for s in why if s.startswith("In valgrind's model"))
        n = len(lines)
        self.assertIn(f"{60 / n:.2f} mispredictions a string in given order and {90 / n:.2f} "
                      f"shuffled become {20 / n:.2f} sorted", sites)
        self.assertIn("the bit tests 100% of given's", sites)
        self.assertNotIn("generated", " ".join(why))

    def test_no_sentence_is_built_from_empty_parts(self):
        # Every bit the same in every byte: nothing leans, nothing is
        # counted, and the sentence says only that.
        fixed = BitFacts(9, [1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0], [0.0] * 8, [0.0] * 8)
        text = reasons.bits_sentence("same.txt", DataFacts(fixed, {}))
        self.assertEqual(text, "In the strings of same.txt, bits 0-7 never change.")
        b = Build(Path("/b/bitcount"), **GCC)
        for text in user_files.file_why(figures.of(file_cell(b, [b"a", b"b", b"a"]))):
            with self.subTest(text=text):
                self.assertNotRegex(text, r", ;|; ;|: ;|\(\)|, \.|  ")

    def test_the_counter_figure_is_said_to_be_the_random_orders(self):
        text = reasons.bits_sentence("1-5", test_explain.generated_facts())
        self.assertNotIn("These facts are the same in every order", text)
        self.assertIn("The set shares are the same in every order; the counter's misses are its "
                      "long-run rate for these bytes taken independently, as in a random order",
                      text)


class ReadingRules(unittest.TestCase):
    def test_a_large_share_dropped_or_split_or_crlf_blank_lines_are_said(self):
        # Each file of 10,000 bytes but the first, as /bin/ls reads.
        cases = [
            ("NULs", dict(file_bytes=151_344, counted_bytes=10_963, nul_dropped_bytes=140_381),
             "Of ls's 151,344 bytes, bitcount counted 10,963 (7.2%): 140,381 bytes (92.8%) were "
             "dropped, each after a NUL byte in its line"),
            ("long lines", dict(counted_bytes=9_990, split_lines=3, split_bytes=6_000),
             "3 lines longer than 1,023 bytes (60.0% of the bytes) were split into 1,023-byte "
             "pieces"),
            ("CRLF", dict(counted_bytes=9_000, cr_strings=12),
             "12 of its strings are each a lone carriage return, the blank lines of a file with "
             "CRLF line ends"),
            # Its lone carriage returns are counted: the newlines are what isn't.
            ("CRLF with its newlines", dict(file_bytes=7_200, counted_bytes=5_700,
                                            newlines=1_500, cr_strings=600),
             "Of ls's 7,200 bytes, bitcount counted 5,700 (79.2%, its 1,500 newlines not "
             "counted): 600 of its strings are each a lone carriage return"),
            ("a tenth dropped", dict(counted_bytes=9_000, nul_dropped_bytes=1_000),
             "1,000 bytes (10.0%) were dropped"),
            ("just under a tenth", dict(counted_bytes=9_001, nul_dropped_bytes=999), None),
            ("a few long lines", dict(counted_bytes=9_999, split_lines=1, split_bytes=900), None),
            ("one long line", dict(counted_bytes=9_999, split_lines=1, split_bytes=1_500),
             "counted 9,999 (99.9%): 1 line longer than 1,023 bytes (15.0% of the bytes) was "
             "split"),
            ("not counted", None, None),
            ("empty", dict(file_bytes=0), None),
        ]
        for name, counts, said in cases:
            with self.subTest(name):
                reading = None if counts is None else Reading(**{"file_bytes": 10_000, **counts})
                text = user_files.reading_sentence("ls", reading)
                if said is None:
                    self.assertIsNone(text)
                else:
                    self.assertIn(said, text)

    def test_a_binary_files_answer_says_first_how_much_was_counted(self):
        # Dropped at NULs past a tenth: the count comes before any verdict.
        cases = [(dict(file_bytes=151_344, counted_bytes=10_963, nul_dropped_bytes=140_381),
                  "ls: only 7.2% of its bytes were counted (bitcount reads a line only up to a "
                  "NUL byte); over those, its own order against a random one, "),
                 (dict(file_bytes=10_000, counted_bytes=9_000, nul_dropped_bytes=1_000),
                  "ls: only 90.0% of its bytes were counted (bitcount reads a line only up to a "
                  "NUL byte); over those, "),
                 (dict(file_bytes=10_000, counted_bytes=9_001, nul_dropped_bytes=999),
                  "ls: its own order against a random one, "),
                 (dict(file_bytes=10_000, counted_bytes=5_000, split_lines=3,
                       split_bytes=6_000), "ls: its own order against a random one, ")]
        b = Build(Path("/b/bitcount"), **GCC)
        for counts, start in cases:
            with self.subTest(counts):
                c = file_cell(b, [b"abc", b"de"])
                c.dataset.label, c.dataset.reading = "ls", Reading(**counts)
                self.assertTrue(answers.file_headline(figures.of(c)).startswith(start))

    def test_the_files_why_carries_it(self):
        b = Build(Path("/b/bitcount"), **GCC)
        c = file_cell(b, [b"abc", b"\r", b"de"])
        c.dataset.reading = Reading(file_bytes=100, counted_bytes=60, cr_strings=1)
        self.assertIn("1 of its strings is a lone carriage return",
                      " ".join(user_files.file_why(figures.of(c))))


def run_with(names: list[str], shares: dict[str, list[int]]) -> list[replays.ModelRun]:
    return [replays.ModelRun(n, "", 1000, m) for n, m in zip(names, shares)]


class FileModels(unittest.TestCase):
    def test_the_model_that_predicts_each_order_best_is_named(self):
        b = Build(Path("/b/bitcount"), **GCC)
        c = file_cell(b, [b"abc", b"abd", b"b"] * 4)
        names = ["bimodal", "tage-8k", "tage-64k"]
        misses = {"generated": [300, 120, 100], "sorted": [200, 50, 50],
                  "shuffled": [400, 380, 390], "reversed": [1, 1, 1]}
        c.models = {o: [replays.ModelRun(n, "", 1000, m) for n, m in zip(names, ms)]
                    for o, ms in misses.items()}
        exp = experiment([b], [c])
        md = render_markdown(report.build(judge(exp)))
        section = md[md.index("## Predictor models over your files"):]
        self.assertIn("|  | tage-64k | 10.0% | 5.0% | 39.0% |", section)
        self.assertIn("given, tage-64k (10.0% of its branches mispredicted); sorted, tage-8k and "
                      "tage-64k (5.0% of its branches mispredicted each); shuffled, tage-8k "
                      "(38.0%", section)

    def test_no_section_without_the_models_figures(self):
        b = Build(Path("/b/bitcount"), **GCC)
        c = file_cell(b, [b"abc", b"abd", b"b"] * 4)
        c.models = {"generated": "the replay can't play this build"}
        self.assertNotIn("Predictor models over your files",
                         render_markdown(report.build(judge(experiment([b], [c])))))


class Capacity(unittest.TestCase):
    def test_the_answer_gives_the_capacity_where_the_probe_bracketed_it(self):
        probed = test_explain.processor(test_explain.PROCESSOR)
        self.assertEqual(answers.capacity_answer(probed, (1, 5), glossed=False),
                         "this processor learns a walk of up to 1,000 strings of 1-5 bytes "
                         "after 64 repetitions, starting from a predictor that has seen none of "
                         "them")
        # The first time, it says what a walk and a repetition are; the
        # start is said once, however many W.
        two = test_explain.processor(test_explain.PROCESSOR[1:] + [
            (1024, 3000, 3500, test_explain.PROCESSOR[1][3])])
        said = answers.capacity_answer(two, (1, 5))
        self.assertTrue(said.endswith(
            "after 64 repetitions, starting from a predictor that has seen none of them, and of "
            "up to 3,000 after 1,024, a walk being one pass of the counting loop over the same "
            "strings in one order, and a repetition one untimed walk of them before the timed "
            "one"), said)
        self.assertEqual(said.count("starting from"), 1)
        # The probe's settled C(W), where the learned share crosses one half,
        # is the figure given, with its interval; no crossing, no figure.
        crossed = test_explain.processor(test_explain.PROCESSOR[1:],
                                         crossing=(1180.4, 1020.0, 1350.0))
        self.assertEqual(answers.capacity_answer(crossed, (1, 5), glossed=False),
                         "this processor learns a walk of up to about 1,180 (95% interval "
                         "1,020-1,350) strings of 1-5 bytes after 64 repetitions, starting from a "
                         "predictor that has seen none of them")
        # Where the host ran in two phases, the C(W) given is of the pairs as
        # it ran them, with their mix, and each phase's own where both have it.
        crossed.capacities[0] = dataclasses.replace(crossed.capacities[0], by_phase={
            "fast": capacity.Crossing(1000.2, 900.0, 1100.0, 40),
            "slow": capacity.Crossing(1400.0, 1300.0, 1500.0, 40)},
            mix={"fast": 91, "slow": 9})
        self.assertEqual(answers.capacity_answer(crossed, (1, 5), glossed=False),
                         "this processor learns a walk of up to about 1,180 (95% interval "
                         "1,020-1,350) strings of 1-5 bytes after 64 repetitions, starting from a "
                         "predictor that has seen none of them (over the pairs as they ran: the "
                         "host ran in two phases, spells in which the same branch-free walk took "
                         "clearly different times, with 91% of the pairs in the fast one and 9% "
                         "in the slow; each phase's own: 1,000 fast, 1,400 slow)")
        beyond = test_explain.processor(test_explain.PROCESSOR[1:],
                                        crossing=(None, 30000.0, None))
        self.assertIsNone(answers.capacity_answer(beyond, (1, 5)))
        # Bounded on one side only, or no probe: nothing is claimed.
        one_side = test_explain.processor([(64, 30000, None, test_explain.PROCESSOR[1][3])])
        for probed in (one_side, None):
            self.assertIsNone(answers.capacity_answer(probed, (1, 5)))


def recorded_run():
    b = Build(Path("/b/bitcount"), **GCC)
    c = cell(b, 1, 5, 100_000, {"generated": spread(1.6, 1.5, 1.7)})
    c.dataset.facts = test_explain.generated_facts()
    exp = experiment([b], [c, cell(b, 1, 1, 100_000, {"generated": spread(5.0, 4.8, 5.3)})])
    exp.probe[str(b.path)] = test_explain.processor(test_explain.PROCESSOR)
    exp.context.update(date="2026-01-01T00:00:00+00:00", wall_s=1.5)
    return exp


class Shape(unittest.TestCase):
    def test_the_answer_opens_both_and_ends_the_terminals(self):
        built = report.build(judge(recorded_run()))
        md, text = render_markdown(built), render_text.render_text(built)
        answer = ("gcc 12.2.0, branch per bit: at 1-5, 100,000 strings, sorted ran 1.60 times "
                  "faster than generated")
        first = md.index("\n## ")
        self.assertTrue(md[first:].startswith("\n## The answer on this machine\n"), md[:400])
        self.assertLess(md.index(answer), md.index("Regenerate with"))
        self.assertLess(md.index("Regenerate with"), md.index("- range: the strings' lengths"))
        # The legend goes with its table, after the answer and the why.
        self.assertLess(md.index("## Length sweep"), md.index("- range: the strings' lengths"))
        self.assertIn("- This processor learns a walk of up to 1,000 strings of 1-5 bytes after 64 "
                      "repetitions", md[:md.index("## Why")])
        tail = text.rstrip("\n").split("\n")
        short = tail[tail.index("In short:") + 1:]
        self.assertLessEqual(len(short), 3)
        self.assertIn(answer, " ".join(" ".join(short).split()))
        self.assertIn("learns a walk of up to 1,000 strings", " ".join(" ".join(short).split()))

    def test_the_glossary_has_every_column_and_defined_word_of_a_recorded_run(self):
        # Every column head of every table and each defined word the
        # sentences use, in the recorded runs' own reports.
        words = ("walk", "repetition", "phase", "pair", "C(W)", "the order effect",
                 "branch-free walk", "never-seen strings", "the data's floor", "the learned line",
                 "unavailable", "a two-bit counter kept per value of the bit tested before")
        runs = Path(__file__).parent / "fixtures" / "runs"
        for name in ("quick", "files", "partial"):
            r = report.build(judge(recorded.read(runs / name)))
            terms = {t for term, _ in r.glossary for t in term.split(", ")}
            heads = {h for s in r.sections for h in s.head + [h for t in s.tables
                                                               for h in t.head]}
            text = render_text.render_text(r)
            used = {w for w in words if w in text}
            with self.subTest(name):
                self.assertGreater(len(heads), 10)
                self.assertEqual(heads - terms, set())
                self.assertEqual(used - terms, set())
                # The terminal's last line says where.
                where = render_text.pointer(r, Path("out"), [Path("out", "results.md")])
                self.assertEqual(where, ["The whole report, with the terms it uses explained: "
                                         "results.md, in out."])
                self.assertIn("## Glossary", render_markdown(r))

    def test_the_glossary_explains_every_term_once_at_the_end(self):
        md = render_markdown(report.build(judge(recorded_run())))
        glossary = md[md.index("## Glossary"):]
        self.assertNotIn("\n## ", glossary[3:])
        for term in ("TAGE", "gshare", "bimodal", "perceptron", "W", "walk", "the learned line",
                     "order statistic", "Hodges-Lehmann",
                     "a two-bit counter kept per value of the bit tested before"):
            with self.subTest(term):
                self.assertEqual(glossary.count(f"- **{term}**: "), 1)
        # The terms as the probe now judges: pair by pair, each against its
        # own branch-free walk, C(W) where half the pairs stop being learned.
        capacity = glossary[glossary.index("- **C(W)**: "):].split("\n")[0]
        self.assertIn("half its pairs", capacity)
        line = glossary[glossary.index("- **the learned line**: "):].split("\n")[0]
        self.assertIn("branch-free", line)

    def test_an_interrupted_simulation_says_why_its_column_is_empty(self):
        exp = recorded_run()
        exp.partial = True
        for c in exp.cells:
            c.simulation.clear()
        md = render_markdown(report.build(judge(exp)))
        self.assertRegex(md, r"\| sorted \| [^|]+ \| [^|]+ \| [^|]+ \| [^|]+ \| 1 \(baseline\) "
                             r"\| interrupted \|")
        self.assertIn("The sim miss % column is unavailable where nothing was simulated: the run was "
                      "interrupted before its simulations", md)
        probe = md[md.index("## Memorisation"):]
        self.assertRegex(probe, r"\| 30,000 \| 64 \|[^\n]* \| interrupted \|")

    def test_no_section_is_drawn_with_nothing_under_it(self):
        exp = recorded_run()
        exp.probe.clear()
        for c in exp.cells:  # interrupted before the first round was complete
            for order in ORDERS[1:]:
                c.runs[order] = []
        md = render_markdown(report.build(judge(exp)))
        self.assertNotIn("## The answer", md)
        for part in md.split("\n## ")[1:]:
            with self.subTest(part.splitlines()[0]):
                self.assertTrue("".join(part.splitlines()[1:]).strip())

    def test_one_report_makes_the_terminals_and_the_files_with_the_plots_warnings(self):
        exp = recorded_run()
        with scratch() as d:
            exp.settings = dataclasses.replace(exp.settings, out=Path(d))
            progress = Progress(stream=io.StringIO())
            log = run.Log(exp, progress)
            out = io.StringIO()
            def draw(exp, out, warn, sites_explained, shown=None, fail=None):
                warn("gnuplot couldn't draw models.png: a test's own reason")
                return []
            with mock.patch.object(plots, "draw", side_effect=draw) as drawn, \
                    mock.patch.object(report, "build", wraps=report.build) as build, \
                    mock.patch("sys.stdout", out), mock.patch.dict(os.environ, {"COLUMNS": ""}):
                claim = outfolder.claim(Path(d))
                try:
                    cli._finish(exp, log, progress, 0.0, claim)
                finally:
                    claim.release()
            md = Path(d, "results.md").read_text()
        self.assertEqual(build.call_count, 1)
        drawn.assert_called_once()
        self.assertIn("gnuplot couldn't draw models.png: a test's own reason", md)
        # What a run shows is drawn from its record, as `report DIR` draws it.
        shown = report.build(judge(render.record_of(exp)))
        self.assertIn(render_text.render_text(shown), out.getvalue())
        self.assertIn(f"# {shown.title}\n", md)
        # Its last line says where the whole report is.
        self.assertTrue(" ".join(out.getvalue().split()).endswith(
            " results.html The whole report, with the terms it uses explained: results.md; "
            f"the page: results.html, in {d}."), out.getvalue()[-500:])


if __name__ == "__main__":
    unittest.main()
