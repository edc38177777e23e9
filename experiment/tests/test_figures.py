"""The figures a run reports over cells whose times are known: medians,
paired ratios and their intervals, times per string and per counted byte,
the control, the sentences and the outliers, worked out here as the run
does once its timings are in, and once end to end through a stand-in
bitcount that reports a table's times."""
import csv
import io
import json
import statistics
import subprocess
import unittest
from pathlib import Path

from bitcount_experiment import exports, report, run
from bitcount_experiment.judged import judge
from bitcount_experiment.run_data import Build, Cell, Dataset, Experiment, Timing, Simulation
from bitcount_experiment.progress import Progress
from bitcount_experiment.report.render_markdown import render_markdown
from bitcount_experiment.report.render_text import render_text
from tests.support import (built_bitcount, fake_bitcount, run_experiment, scratch, settings,
                           table_env)

BITCOUNT = built_bitcount()
STRINGS, LO, HI = 2000, 1, 5
ROUNDS = 9
# 1-based ranks bounding the median: at 9 rounds the sign test's 95% ranks,
# at 5 the extremes (the min-max, 94%).
RANKS = {9: (2, 8), 5: (1, 5)}
ORDERS = ("generated", "sorted", "reversed", "shuffled")
# The cells' files: 2,000 strings of 1 to 5 bytes and their newlines.
SIZE, COUNTED = 8013, 6013

SORTED = [100, 120, 110, 140, 90, 130, 105, 125, 115]
# Index 0 is the warm-up, wild on purpose; index r is round r. The rounds'
# ratios don't follow the samples' ranks, so pairing round by round and
# pairing each order's sorted samples give different figures.
FASTER = {
    "generated": [500] + [160, 190, 170, 200, 165, 195, 175, 180, 185],
    "sorted": [1] + SORTED,
    "reversed": [300] + [90, 115, 95, 120, 85, 125, 98, 110, 108],
    # Unlike generated: the control fails.
    "shuffled": [0.5] + [190, 230, 210, 250, 190, 235, 210, 220, 218],
}
SLOWER = {
    "generated": [500] + [80.0, 93.6, 91.3, 105.0, 76.5, 102.7, 85.05, 96.25, 94.3],
    "sorted": [1] + SORTED,
    "reversed": [300] + SORTED,
    "shuffled": [0.5] + [81.6, 90.79, 91.3, 109.2, 74.97, 103.73, 81.65, 99.14, 93.36],
}
ALIKE = {
    "generated": [500] + [97.0, 123.6, 110.0, 138.6, 91.8, 136.5, 100.8, 126.25, 112.7],
    "sorted": [1] + SORTED,
    "reversed": [300] + SORTED,
    "shuffled": [0.5] + [97.97, 121.13, 113.3, 134.44, 91.8, 139.23, 99.79, 131.3, 108.19],
}


def _times(over: list[float], ratios: list[float]) -> list[float]:
    return [round(a * r, 4) for a, r in zip(over, ratios)]


# Generated/sorted 1.15 by the median, but an interval (0.98-1.20) that
# holds 1: no verdict.
WIDE_GENERATED = _times(SORTED, [0.95, 1.15, 1.2, 0.98, 1.15, 1.18, 1.12, 1.3, 1.16])
WIDE = {
    "generated": [500] + WIDE_GENERATED,
    "sorted": [1] + SORTED,
    "reversed": [300] + SORTED,
    "shuffled": [0.5] + _times(WIDE_GENERATED, [1.01, 0.99, 1.0, 1.02, 0.98, 1.0, 1.01, 0.99,
                                                1.0]),
}
# Shuffled over generated a few percent beyond the margin, each side; and
# generated's fourth round a wild one.
GENERATED = FASTER["generated"][1:]
CONTROL_ABOVE = dict(FASTER, shuffled=[0.5] + _times(GENERATED, [1.05, 1.06, 1.07, 1.06, 1.08,
                                                                 1.05, 1.06, 1.07, 1.06]))
CONTROL_BELOW = dict(FASTER, shuffled=[0.5] + _times(GENERATED, [0.88, 0.87, 0.9, 0.86, 0.88,
                                                                 0.89, 0.87, 0.85, 0.88]))
WILD = dict(ALIKE, generated=ALIKE["generated"][:4] + [400.0] + ALIKE["generated"][5:])


def paired_interval(table: dict, order: str, over: str = "sorted") -> tuple[float, float, float]:
    """Median, low and high of the round-by-round ratios order/over."""
    rounds = len(table[over]) - 1
    ratios = sorted(table[order][r] / table[over][r] for r in range(1, rounds + 1))
    low, high = RANKS[rounds]
    return statistics.median(ratios), ratios[low - 1], ratios[high - 1]


def counted_bytes() -> tuple[int, int]:
    """The generated file's bytes, and the bytes the counting walks."""
    out = subprocess.run([str(BITCOUNT), "generate", str(STRINGS), str(LO), str(HI)],
                         capture_output=True, check=True).stdout
    return len(out), len(out) - out.count(b"\n")


def one_line(text: str) -> str:
    return " ".join(text.split())


def md_row(md: str, order: str) -> list[str]:
    """The cells of an order's row in the first table of results.md."""
    for line in md.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) > 4 and cells[4] == order:
            return cells
    raise AssertionError(f"no {order} row in results.md")


def csv_rows(fields: list[str], rows: list[dict]) -> list[dict]:
    """Rows as a script reads them back from the CSV file."""
    f = io.StringIO()
    w = csv.DictWriter(f, fieldnames=fields)
    w.writeheader()
    w.writerows(rows)
    return list(csv.DictReader(io.StringIO(f.getvalue())))


class Measured:
    """A run over one set of strings whose table gives each order's times
    (index 0 the warm-up, index r round r), from its cell on: the outlier
    warnings, the report on the terminal and in results.md, and the rows of
    results.csv and results.json, as the run works them out."""

    def __init__(self, table: dict, size: int = SIZE, counted: int = COUNTED,
                 simulation: dict | None = None):
        rounds = len(table["sorted"]) - 1
        path = "/b/bitcount"
        s = settings(path, "--ranges", f"{LO}-{HI}", "--strings", str(STRINGS), "--counts",
                     "none", "--rounds", str(rounds), "--simulation", "none", "--no-probe")
        build = Build(Path(path), compiler="gcc 12.2.0", form="branch per bit",
                      build_type="RelWithDebInfo")
        dataset = Dataset(LO, HI, STRINGS, axes={"length"}, bytes=size, counted_bytes=counted)
        cell = Cell(build, dataset)
        for position, order in enumerate(ORDERS):
            cell.runs[order] = [Timing(r, position, ms, warmup=r == 0)
                                for r, ms in enumerate(table[order])]
            cell.simulation[order] = (simulation or {}).get(order,
                                                            "turned off (--simulation none)")
        context = {"date": "2026-01-01T00:00:00+00:00", "cpu": "a processor", "cpus": 2,
                   "usable_cpus": 2, "system": "Linux", "wall_s": 1.5}
        self.exp = Experiment([build], [dataset], [cell], s, context)
        warnings = io.StringIO()
        run.flag_outliers(self.exp, run.Log(self.exp, Progress(stream=warnings)))
        self.stderr = warnings.getvalue()
        built = report.build(judge(self.exp))
        self.stdout, self.md = render_text(built), render_markdown(built)
        self.doc = json.loads(json.dumps(exports.document(judge(self.exp)), default=str))
        self.rows = {row["order"]: row for row in
                     csv_rows(exports.RESULT_FIELDS, exports.result_rows(judge(self.exp)))}

    def md_row(self, order: str) -> list[str]:
        return md_row(self.md, order)


class TableRun:
    """One run of the experiment over one set of strings, timed from a table."""

    def __init__(self, table: dict):
        with scratch() as d:
            fake = fake_bitcount(Path(d), BITCOUNT)
            out = Path(d, "out")
            self.result = run_experiment(
                [str(fake), "--ranges", f"{LO}-{HI}", "--strings", str(STRINGS),
                 "--counts", "none", "--rounds", str(len(table["sorted"]) - 1),
                 "--simulation", "none", "--no-probe", "--out", str(out)],
                env=table_env(Path(d), table))
            self.stdout, self.stderr = self.result.stdout, self.result.stderr
            self.doc = json.loads((out / "results.json").read_text())
            with (out / "results.csv").open() as f:
                self.rows = {row["order"]: row for row in csv.DictReader(f)}
            self.md = (out / "results.md").read_text()

    def md_row(self, order: str) -> list[str]:
        return md_row(self.md, order)


class Checks:
    """Checks that hold for a run however it was made."""

    def check_medians_and_paired_ratios(self, run, table):
        (cell,) = run.doc["cells"]
        for order in ORDERS:
            with self.subTest(order):
                o = cell["orders"][order]
                self.assertEqual([r["ms"] for r in o["runs"] if r["warmup"]], [table[order][0]])
                median = statistics.median(table[order][1:])
                self.assertEqual(o["summary"]["n"], ROUNDS)
                self.assertAlmostEqual(o["summary"]["median"], median)
                self.assertAlmostEqual(float(run.rows[order]["median_ms"]), median, places=5)
                if order == "sorted":
                    self.assertIsNone(o["ratio_to_sorted"])
                    self.assertEqual([run.rows[order][k] for k in
                                      ("ratio_median", "ratio_ci_low", "ratio_ci_high")],
                                     ["1", "1", "1"])
                    continue
                med, low, high = paired_interval(table, order)
                ratio = o["ratio_to_sorted"]
                self.assertEqual((ratio["method"], ratio["n"]), ("order statistic", ROUNDS))
                for key, column, want in (("median", "ratio_median", med),
                                          ("low", "ratio_ci_low", low),
                                          ("high", "ratio_ci_high", high)):
                    self.assertAlmostEqual(ratio[key], want, msg=key)
                    self.assertAlmostEqual(float(run.rows[order][column]), want, places=5,
                                           msg=column)
                self.assertEqual(run.md_row(order)[9], f"{med:.2f} ({low:.2f}-{high:.2f})")

    def check_times_per_string_and_per_byte(self, run, table, size, counted):
        (cell,) = run.doc["cells"]
        self.assertEqual((cell["bytes"], cell["counted_bytes"]), (size, counted))
        for order in ORDERS:
            with self.subTest(order):
                median = statistics.median(table[order][1:])
                row = run.rows[order]
                self.assertEqual((int(row["bytes"]), int(row["counted_bytes"])), (size, counted))
                per_string = median * 1e6 / STRINGS
                per_byte = median * 1e6 / counted
                self.assertAlmostEqual(float(row["ns_per_string"]), per_string, places=3)
                self.assertAlmostEqual(float(row["ns_per_byte"]), per_byte, places=3)
                md = run.md_row(order)
                self.assertEqual(md[5:8], [f"{median:.3f}", f"{per_string:.2f}",
                                           f"{per_byte:.2f}"])


class Figures(Checks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.runs = {name: Measured(table) for name, table in
                    (("faster", FASTER), ("slower", SLOWER), ("alike", ALIKE), ("wide", WIDE),
                     ("control above", CONTROL_ABOVE), ("control below", CONTROL_BELOW),
                     ("wild", WILD))}

    def test_medians_and_paired_ratios_leave_out_the_warm_up(self):
        self.check_medians_and_paired_ratios(self.runs["faster"], FASTER)

    def test_times_per_string_and_per_counted_byte(self):
        self.check_times_per_string_and_per_byte(self.runs["faster"], FASTER, SIZE, COUNTED)

    def test_control_is_shuffled_over_generated_round_by_round(self):
        for name, table in (("faster", FASTER), ("slower", SLOWER), ("alike", ALIKE)):
            with self.subTest(name):
                control = self.runs[name].doc["cells"][0]["control_shuffled_over_generated"]
                med, low, high = paired_interval(table, "shuffled", over="generated")
                self.assertAlmostEqual(control["median"], med)
                self.assertAlmostEqual(control["low"], low)
                self.assertAlmostEqual(control["high"], high)
                self.assertEqual(control["n"], ROUNDS)

    def test_sentences(self):
        name = f"{LO}-{HI}, {STRINGS:,} strings"
        fm, fl, fh = paired_interval(FASTER, "generated")
        sm, sl, sh = paired_interval(SLOWER, "generated")
        am, al, ah = paired_interval(ALIKE, "generated")
        cm, cl, ch = paired_interval(FASTER, "shuffled", over="generated")
        cases = [
            ("faster", f"sorted ran {fm:.2f} times faster than generated "
                       f"(95% CI {fl:.2f}-{fh:.2f})",
             f"the shuffled control did not time like generated on {name} (shuffled/generated "
             f"{cm:.2f}, 95% CI {cl:.2f}-{ch:.2f}): something besides the order differs "
             "between the runs"),
            ("slower", f"sorted ran {1 / sm:.2f} times slower than generated "
                       f"(95% CI {1 / sh:.2f}-{1 / sl:.2f})", None),
            ("alike", f"sorted and generated ran alike (generated/sorted {am:.2f}, "
                      f"95% CI {al:.2f}-{ah:.2f})", None),
            ("wide", "sorted and generated ran alike (generated/sorted 1.15, "
                     "95% CI 0.98-1.20)", None),
        ]
        for case, speed, control in cases:
            with self.subTest(case):
                run = self.runs[case]
                sentence = f"{name}: {speed}; simulated mispredictions unavailable"
                self.assertIn(f"\n- {sentence}\n", run.md)
                self.assertIn(sentence, one_line(run.stdout))
                if control is None:
                    self.assertNotIn("shuffled control", run.md)
                    self.assertNotIn("shuffled control", run.stdout)
                else:
                    self.assertIn(f"\n- {control}\n", run.md)
                    self.assertIn(control, one_line(run.stdout))

    def test_the_control_fails_a_few_percent_off_either_side(self):
        for name in ("control above", "control below"):
            with self.subTest(name):
                run = self.runs[name]
                control = run.doc["cells"][0]["control_shuffled_over_generated"]
                self.assertTrue(control["high"] < 0.97 or control["low"] > 1.03, control)
                self.assertIn("the shuffled control did not time like generated", run.md)
        self.assertNotIn("shuffled control", self.runs["wide"].md)

    def test_an_outlier_is_named_by_its_round(self):
        run = self.runs["wild"]
        row = run.rows["generated"]
        self.assertEqual((row["outlier_runs"], row["runs"]), ("4", str(ROUNDS)))
        self.assertEqual([r["outlier_runs"] for o, r in run.rows.items() if o != "generated"],
                         ["", "", ""])
        self.assertIn(f"outlier in {LO}-{HI}, {STRINGS:,} strings: generated round 4: "
                      "400.000 ms against a median of", run.stderr)
        self.assertEqual(run.stderr.count("outlier"), 1, run.stderr)


class Columns(unittest.TestCase):
    def test_each_column_in_its_unit(self):
        # 3,000,000 bytes: 3.00 MB (2.86 MiB). Generated's simulated branches
        # miss 1,234 of 10,000 (12.3%); sorted's 50 (0.50%), reversed's 5 (0.05%).
        sims = {"generated": Simulation(10_000, 1234, []), "sorted": Simulation(10_000, 50, []),
                "reversed": Simulation(10_000, 5, [])}
        run = Measured(FASTER, size=3_000_000, counted=2_500_000, simulation=sims)
        for order in ORDERS:
            with self.subTest(order):
                samples = FASTER[order][1:]
                mean, sd = statistics.mean(samples), statistics.stdev(samples)
                row, md = run.rows[order], run.md_row(order)
                self.assertAlmostEqual(float(row["mean_ms"]), mean, places=5)
                self.assertAlmostEqual(float(row["sd_ms"]), sd, places=5)
                self.assertAlmostEqual(float(row["cv_pct"]), 100 * sd / mean, places=2)
                self.assertEqual(md[8], f"{100 * sd / mean:.1f}")
                self.assertAlmostEqual(float(row["ns_per_byte"]),
                                       statistics.median(samples) * 1e6 / 2_500_000, places=3)
        self.assertEqual(run.md_row("generated")[2:4], ["3.00", f"{len(FASTER['generated']) - 1}"])
        gen, srt = run.rows["generated"], run.rows["sorted"]
        self.assertEqual((gen["sim_branches"], gen["sim_mispredicted"]), ("10000", "1234"))
        self.assertAlmostEqual(float(gen["sim_mispredicted_pct"]), 12.34)
        self.assertAlmostEqual(float(srt["sim_mispredicted_pct"]), 0.5)
        self.assertAlmostEqual(float(run.rows["reversed"]["sim_mispredicted_pct"]), 0.05)
        self.assertEqual(run.rows["shuffled"]["sim_mispredicted_pct"], "unavailable")
        self.assertEqual([run.md_row(o)[10] for o in ORDERS],
                         ["12.3%", "0.50%", "0.05%", "unavailable"])
        self.assertIn("simulated mispredictions 12.3% -> 0.50%", run.md)


class FewRounds(unittest.TestCase):
    def test_five_rounds_give_the_min_max_and_say_its_coverage(self):
        table = {o: t[:6] for o, t in FASTER.items()}
        run = Measured(table)
        (cell,) = run.doc["cells"]
        for order in ("generated", "reversed", "shuffled"):
            with self.subTest(order):
                med, low, high = paired_interval(table, order)
                ratio = cell["orders"][order]["ratio_to_sorted"]
                self.assertEqual((ratio["method"], ratio["n"]), ("min-max", 5))
                self.assertAlmostEqual(ratio["confidence"], 1 - 2 ** -4)
                self.assertAlmostEqual(ratio["low"], low)
                self.assertAlmostEqual(ratio["high"], high)
                row = run.rows[order]
                self.assertEqual(row["ci_method"], "min-max (94%)")
                self.assertAlmostEqual(float(row["ratio_ci_low"]), low, places=5)
                self.assertAlmostEqual(float(row["ratio_ci_high"]), high, places=5)
        self.assertRegex(run.md, r"\n5 rounds per file; the run took [\d.]+ s of wall-clock time")
        self.assertGreater(run.doc["context"]["wall_s"], 0)
        gm, _, _ = paired_interval(table, "generated")
        # Five rounds state the ratio and their number, and claim nothing.
        self.assertIn(f"- {LO}-{HI}, {STRINGS:,} strings: generated/sorted {gm:.2f} from 5 "
                      "rounds, too few for a verdict (6 give a 95% interval);", run.md)
        self.assertNotIn("times faster", run.md)
        self.assertNotIn("shuffled control", run.md)
        self.assertNotRegex(run.md + run.stdout, r"\d+% CI")

    def test_one_round_gives_a_ratio_without_an_interval(self):
        table = {o: t[:2] for o, t in FASTER.items()}
        run = Measured(table)
        ratio = table["generated"][1] / table["sorted"][1]
        row = run.rows["generated"]
        self.assertAlmostEqual(float(row["ratio_median"]), ratio, places=5)
        self.assertEqual([row["ratio_ci_low"], row["ratio_ci_high"]],
                         ["unavailable", "unavailable"])
        self.assertIn(f"- {LO}-{HI}, {STRINGS:,} strings: generated/sorted {ratio:.2f} from 1 "
                      "round, too few for a verdict (6 give a 95% interval);", run.md)
        # Shuffled ran 1.19 times generated, but one round can't fail the control.
        self.assertNotIn("shuffled control", run.md)
        # The legend's line on intervals says there are none, within the width.
        self.assertIn("interval: none (fewer than two", run.stdout)
        for line in run.stdout.splitlines():
            self.assertLessEqual(len(line), 100, line)

    def test_sorted_without_a_measurable_time_leaves_no_ratio(self):
        table = dict(FASTER, sorted=[0.0] * (ROUNDS + 1))
        run = Measured(table)
        (cell,) = run.doc["cells"]
        for order in ("generated", "reversed", "shuffled"):
            with self.subTest(order):
                self.assertIsNone(cell["orders"][order]["ratio_to_sorted"])
                self.assertEqual([run.rows[order][k] for k in
                                  ("ratio_median", "ratio_ci_low", "ratio_ci_high")],
                                 ["unavailable"] * 3)
        self.assertIn(f"- {LO}-{HI}, {STRINGS:,} strings: no round gave sorted a measurable "
                      "time, so there is no ratio;", run.md)
        # The control doesn't lean on sorted.
        med, _, _ = paired_interval(table, "shuffled", over="generated")
        self.assertAlmostEqual(cell["control_shuffled_over_generated"]["median"], med)
        self.assertIn("shuffled control did not time like generated", run.md)


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class EndToEnd(Checks, unittest.TestCase):
    """The stand-in's times reach the files as the figures above take them."""

    @classmethod
    def setUpClass(cls):
        cls.table_run = TableRun(FASTER)

    def test_the_run_succeeds_and_says_what_it_took(self):
        self.assertEqual(self.table_run.result.returncode, 0, self.table_run.result.stderr)
        self.assertGreater(self.table_run.doc["context"]["wall_s"], 0)
        self.assertRegex(self.table_run.md,
                         rf"\n{ROUNDS} rounds per file; the run took [\d.]+ s of wall-clock time")

    def test_medians_and_paired_ratios_leave_out_the_warm_up(self):
        self.check_medians_and_paired_ratios(self.table_run, FASTER)

    def test_times_per_string_and_per_counted_byte(self):
        self.check_times_per_string_and_per_byte(self.table_run, FASTER, *counted_bytes())

    def test_the_sentence_and_the_control(self):
        fm, fl, fh = paired_interval(FASTER, "generated")
        sentence = (f"{LO}-{HI}, {STRINGS:,} strings: sorted ran {fm:.2f} times faster than "
                    f"generated (95% CI {fl:.2f}-{fh:.2f}); simulated mispredictions unavailable")
        self.assertIn(f"\n- {sentence}\n", self.table_run.md)
        self.assertIn(sentence, one_line(self.table_run.stdout))
        self.assertIn("the shuffled control did not time like generated", self.table_run.md)


if __name__ == "__main__":
    unittest.main()
