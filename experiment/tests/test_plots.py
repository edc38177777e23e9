"""The gnuplot scripts and data the plots are drawn from: a colour per order
across every picture, a shape per build, the count sweep in count order,
titles that name what is held fixed; and, where gnuplot is installed, the
pictures themselves."""
import contextlib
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

from bitcount_experiment import cli, figures, machine, names, plots, render, run, runner
from bitcount_experiment.judged import judge
from bitcount_experiment import capacity, memorisation, replays
from bitcount_experiment.memorisation import ProbePoint
from bitcount_experiment.run_data import (BASELINE, ORDERS, Build, Cell, Dataset, Experiment,
                                          Timing, SiteFigure, Simulation)

from tests.support import SMALL, built_bitcount, scratch, settings

ROUNDS = 6
SITES = ("byte loop", "bit 0", "bit 1")


def ratio(order: str, strings: int, hi: int) -> float:
    """Each order's time over sorted's, telling the files apart: it grows
    with the count and the lengths, and differs by order."""
    if order == BASELINE:
        return 1.0
    return 1 + ORDERS.index(order) / 10 + math.log10(strings) / 100 + hi / 1000


def experiment() -> Experiment:
    """Two builds over both sweeps, with simulations and a probe. The
    strings and lengths held fixed aren't the defaults, so a title that
    names the wrong ones shows; the count 20,000 is shared with the length
    sweep, so its cells come before the count sweep's others."""
    s = settings("/builds/a/bitcount", "/builds/b/bitcount", "--ranges", "1-1,1-3,1-10",
                 "--strings", "20000", "--counts", "10000,20000,1000000",
                 "--count-lengths", "1-3", "--probe-sizes", "300,1000,3000,1000000")
    builds = [Build(Path("/builds/a/bitcount"), compiler="gcc 12.2.0", form="branch per bit"),
              Build(Path("/builds/b/bitcount"), compiler="clang 14.0.6", form="branch-free")]
    datasets = run.datasets(s.ranges, s.strings, s.counts, s.count_lengths)
    cells = []
    for d in datasets:
        d.counted_bytes = d.strings * d.hi
        for b in builds:
            cell = Cell(b, d)
            for order in ORDERS:
                cell.runs[order] = [Timing(r, ORDERS.index(order), ratio(order, d.strings, d.hi))
                                    for r in range(1, ROUNDS + 1)]
                cell.simulation[order] = Simulation(300, 30, [
                    SiteFigure(site, 100, 10 * (i + 1)) for i, site in enumerate(SITES)])
            cells.append(cell)
    files = user_files(builds)
    exp = Experiment(builds, datasets + [c.dataset for c in files[::2]], cells + files, s,
                     context={})
    for b in builds:
        # Out of order on purpose: the line joins the points as listed.
        # Each pair's branch-free walk at 0.5 ns a string and a miss of 5
        # ns: the estimated misses a string are 0.1 + k / 5e6.
        cap = capacity.Capacity(1, points=tuple(
            ProbePoint(k, 1, "unavailable", {"generated": [1.0 + k / 1e6] * ROUNDS,
                                             "sorted": [1.0] * ROUNDS,
                                             "branch-free": [0.5] * ROUNDS}, [])
            for k in (3000, 300, 1000000, 1000)), learned=1000, not_learned=3000)
        curve = capacity.Curve(1000, "generated", [40.0, 30.0, 20.0, 10.0], "flat")
        cost = capacity.MissCost(1000, [5.0] * 7, 0.3, 0.3, 2.8, None)
        exp.probe[str(b.path)] = memorisation.ProbeRun(capacities=[cap], curves=[curve],
                                                       miss_cost=cost)
    # The models of the branch-per-bit build, at the probe's W and one more.
    exp.model_capacity[str(builds[0].path)] = [
        replays.ModelCapacity(name, w, replays.ModelPoint(1000000, 1, 10.0, 7.0),
                             [replays.ModelPoint(k, w, misses, misses / 2)
                              for k, misses in zip((16, 64, 256), start)])
        for name, start in (("tage-32k", (0.0, 1.0, 9.0)), ("bimodal", (9.0, 9.5, 9.9)))
        for w in (1, 64)]
    return exp


# Two files, the first named with every character a gnuplot string can't
# hold as itself; the second's reversed order failed to simulate.
FILES = ('notes "q" `id` @a\'s.txt', "elf.h")
FILE_SITES = ("byte loop", "bit 0", "bit 5")


def file_ratio(order: str, n: int, r: int) -> float:
    """A file's order over sorted in round r: a spread across the rounds,
    so an interval with its ends swapped shows, and apart by order."""
    if order == BASELINE:
        return 1.0
    return (1.5 + ORDERS.index(order) / 4 + n / 10) * (1 + r / 50)


def file_share(order: str, n: int, i: int) -> int:
    """The i-th site's misses of 100 branches, apart by order and file."""
    return 5 * (i + 1) + 7 * ORDERS.index(order) + 2 * n


def user_files(builds) -> list[Cell]:
    cells = []
    for n, label in enumerate(FILES):
        d = Dataset(1, 40, 500 + n, axes={"file"}, label=label, source=Path("/home/u") / label)
        d.counted_bytes = 9000
        for b in builds:
            cell = Cell(b, d)
            for order in ORDERS:
                cell.runs[order] = [Timing(r, ORDERS.index(order), file_ratio(order, n, r))
                                    for r in range(1, ROUNDS + 1)]
                cell.simulation[order] = Simulation(300, 30, [
                    SiteFigure(site, 100, file_share(order, n, i))
                    for i, site in enumerate(FILE_SITES)])
            if n == 1:
                cell.simulation["reversed"] = "the simulation failed"
            cells.append(cell)
    return cells


def clauses(script: str) -> list[str]:
    """The plot command's series, one string each, from every plot line."""
    found = []
    for line in script.splitlines():
        if line.startswith("plot "):
            found += [c for c in re.split(r', (?="|keyentry)', line[5:]) if c.startswith('"')]
    return found


def blocks(data: Path) -> list[list[list[str]]]:
    """A gnuplot data file's blocks (parted by two blank lines), row by row."""
    return [[row.split() for row in block.splitlines() if row.strip()]
            for block in data.read_text().rstrip("\n").split("\n\n\n")]


class Scripts(unittest.TestCase):
    def setUp(self):
        folder = scratch()
        self.dir = Path(folder.__enter__())
        self.addCleanup(folder.__exit__, None, None, None)
        self.scripts = plots.scripts(judge(experiment()), self.dir)

    def test_every_picture_has_a_script(self):
        self.assertEqual(sorted(self.scripts), sorted(p[:-4] for p in plots.PICTURES))

    def test_an_order_has_one_colour_in_every_picture(self):
        colours: dict[str, set[str]] = {}
        for name, script in self.scripts.items():
            if name == "models":
                continue  # one order there: its colours say the model
            for clause in clauses(script):
                with self.subTest(name, clause=clause):
                    order = re.search(r'title "([\w-]+)', clause).group(1)
                    # A file's own order is the generated one's place.
                    order = "generated" if order == "given" else order
                    colour = re.search(r'linecolor rgb "(#[0-9a-f]{6})"', clause)
                    self.assertIsNotNone(colour, "a series left to gnuplot's own colours")
                    colours.setdefault(order, set()).add(colour.group(1))
        # The orders, and the branch-free walk the probe times beside them.
        self.assertEqual(sorted(colours), sorted(ORDERS + ("branch-free",)))
        for order, found in colours.items():
            self.assertEqual(len(found), 1, f"{order}: {found}")
        self.assertEqual(len({c for found in colours.values() for c in found}), len(colours))

    def test_builds_keep_a_shape_or_fill_of_their_own(self):
        style = {"ratio_by_range": r"pointtype \d+", "ratio_by_count": r"pointtype \d+",
                 "file_ratios": r"pointtype \d+",
                 "memorisation": r"pointtype \d+", "time_per_mb": r"fillstyle [a-z]+ [\d.]+"}
        for name, pattern in style.items():
            with self.subTest(name):
                by_build: dict[str, set[str]] = {}
                for clause in clauses(self.scripts[name]):
                    build = "clang" if "clang" in clause else "gcc"
                    by_build.setdefault(build, set()).add(re.search(pattern, clause).group(0))
                self.assertEqual([len(s) for s in by_build.values()], [1, 1], by_build)
                self.assertNotEqual(by_build["gcc"], by_build["clang"])

    def test_the_count_sweep_is_drawn_in_count_order(self):
        script = self.scripts["ratio_by_count"]
        self.assertIn('set xtics ("10,000" 0, "20,000" 1, "1,000,000" 2)', script)
        series = [(b, o) for b in ("a", "b") for o in ORDERS if o != BASELINE]
        data = blocks(self.dir / "ratio_by_count.dat")
        for (build, order), rows in zip(series, data):
            with self.subTest(build=build, order=order):
                xs = [float(r[0]) for r in rows]
                self.assertEqual(xs, sorted(xs))
                self.assertEqual([float(r[1]) for r in rows],
                                 [round(ratio(order, n, 3), 6) for n in (10000, 20000, 1000000)])

    def test_the_length_sweep_keeps_the_ranges_in_their_order(self):
        # Not sorted as text, which puts 1-10 before 1-3.
        ranges = ['"1-1"', '"1-3"', '"1-10"']
        self.assertEqual(re.findall(r'"1-\d+"', self.scripts["ratio_by_range"]), ranges)
        self.assertEqual([row[0] for row in blocks(self.dir / "time_per_mb.dat")[0]], ranges)

    def test_titles_name_what_is_held_fixed(self):
        cases = [("ratio_by_range", "20,000 strings", "lengths"),
                 ("ratio_by_count", "lengths 1-3", "strings\""),
                 ("time_per_mb", "20,000 strings", "lengths"),
                 ("branch_sites", "lengths 1-3, 20,000 strings", None),
                 ("memorisation", "lengths 1-3", "strings\""),
                 ("models", "lengths 1-3", "strings\"")]
        for name, held, not_held in cases:
            with self.subTest(name):
                titles = re.findall(r'^set title "(.*)"$', self.scripts[name], re.M)
                self.assertTrue(titles)
                for title in titles:
                    self.assertIn(held, title)
                    if not_held:
                        self.assertNotIn(not_held, f'{title}"')

    def test_a_files_ratios_are_its_orders_with_their_intervals(self):
        script = self.scripts["file_ratios"]
        # Each file at its tic, by the name given, quoted whatever it holds.
        self.assertIn(f'set xtics ({plots.quoted(FILES[0])} 0, "elf.h" 1)', script)
        self.assertNotIn("`", script)
        names = [(b, o) for b in ("gcc", "clang") for o in ("given", "reversed", "shuffled")]
        titles = [re.search(r'title "([^"]+)"', c).group(1) for c in clauses(script)]
        self.assertEqual([t.split(",")[0] for t in titles], [f"{o}/sorted" for _, o in names])
        exp = experiment()
        for (build, shown), rows in zip(names, blocks(self.dir / "file_ratios.dat")):
            order = "generated" if shown == "given" else shown
            with self.subTest(build=build, order=shown):
                self.assertEqual(len(rows), len(FILES))
                for n, row in enumerate(rows):
                    cell = next(c for c in exp.cells if c.dataset.label == FILES[n]
                                and build in c.build.compiler)
                    iv = figures.of(cell).orders[order].ratio
                    median, low, high = (float(v) for v in row[1:])
                    self.assertEqual((median, low, high),
                                     tuple(round(v, 6) for v in (iv.median, iv.low, iv.high)))
                    rounds = [round(file_ratio(order, n, r), 6) for r in range(1, ROUNDS + 1)]
                    self.assertTrue(min(rounds) <= low < median < high <= max(rounds), row)

    def test_a_files_sites_are_drawn_in_its_orders(self):
        script = self.scripts["file_sites"]
        panels = re.findall(r'^set title "(.*)"$', script, re.M)
        self.assertEqual(len(panels), len(FILES) * 2)
        self.assertIn(plots.quoted(f"clang 14.0.6, branch-free: {FILES[0]}, 500 strings "
                                   "simulated")[1:-1], script)
        plot_lines = [line for line in script.splitlines() if line.startswith("plot ")]
        data = blocks(self.dir / "file_sites.dat")
        for i, (line, rows) in enumerate(zip(plot_lines, data)):
            n = i // 2
            # The second file's reversed order has no figures: left out, not zeros.
            orders = [o for o in ORDERS if n == 0 or o != "reversed"]
            with self.subTest(file=FILES[n], panel=i):
                series = re.split(r', (?=")', line[5:])
                self.assertEqual([re.search(r'title "([^"]+)"', c).group(1) for c in series],
                                 [o.replace("generated", "given") for o in orders])
                self.assertEqual([re.search(r'rgb "(#\w+)"', c).group(1) for c in series],
                                 [plots.ORDER_COLOURS[o] for o in orders])
                self.assertEqual([r[0] for r in rows], ['"byte'] * 1 + ['"bit'] * 2)
                self.assertEqual([[float(v) for v in r[-len(orders):]] for r in rows],
                                 [[float(file_share(o, n, j)) for o in orders]
                                  for j in range(len(FILE_SITES))])

    def test_the_memorisation_axis_counts_with_separators(self):
        script = self.scripts["memorisation"]
        self.assertIn('("300" 300, "1,000" 1000, "3,000" 3000, "10,000" 10000, '
                      '"30,000" 30000, "100,000" 100000, "300,000" 300000, '
                      '"1,000,000" 1000000)', script)
        for rows in blocks(self.dir / "memorisation.dat"):
            self.assertEqual([int(r[0]) for r in rows], [300, 1000, 3000, 1000000])

    def test_the_capacity_is_marked_and_the_curves_drawn_per_walk(self):
        self.assertIn('set label "C(1)" at 1000,graph 0.95', self.scripts["memorisation"])
        self.assertIn("set logscale x 2", self.scripts["learning"])
        # Four walks make the groups 1, 2-3 and 4, each at its middle walk.
        for rows in blocks(self.dir / "learning.dat"):
            self.assertEqual([(round(float(r[0]), 3), float(r[1])) for r in rows],
                             [(1.0, 40.0), (2.449, 25.0), (4.0, 10.0)])

    def test_a_model_has_one_colour_at_every_w_and_none_is_an_orders(self):
        by_name: dict[str, set[str]] = {}
        for clause in clauses(self.scripts["models"]):
            name = re.search(r'title "([^,]+),', clause).group(1)
            colour = re.search(r'linecolor rgb "(#[0-9a-f]{6})"', clause).group(1)
            by_name.setdefault(name, set()).add(colour)
        self.assertEqual(sorted(by_name), ["bimodal", "tage-32k", "this processor (est.)"])
        self.assertEqual(by_name["this processor (est.)"], {plots.PROCESSOR_COLOUR})
        found = [c for cs in by_name.values() for c in cs]
        self.assertEqual(len(found), len(set(found)), by_name)
        self.assertFalse(set(found) & set(plots.ORDER_COLOURS.values()))

    def test_the_models_are_drawn_beside_the_processors_estimate(self):
        script = self.scripts["models"]
        titles = [re.search(r'title "([^"]+)"', c).group(1) for c in clauses(script)]
        # A series per model and W, then this processor's walks at its W.
        self.assertEqual(titles, ["bimodal, W 1", "bimodal, W 64", "tage-32k, W 1",
                                  "tage-32k, W 64", "this processor (est.), W 1"])
        data = blocks(self.dir / "models.dat")
        # The generated walk's misses, not the sorted one's.
        self.assertEqual([[float(v) for v in r] for r in data[2]],
                         [[16, 0.0], [64, 1.0], [256, 9.0]])
        # The processor's estimate at each walked k, in order of k.
        self.assertEqual([(int(r[0]), round(float(r[1]), 6)) for r in data[4]],
                         [(k, round(0.1 + k / 5e6, 6)) for k in (300, 1000, 3000, 1000000)])
        # W 64 has a dash of its own, and C(1) a band from learned to not learned.
        dashes = [re.search(r"dashtype (\d+)", c).group(1) for c in clauses(script)]
        self.assertEqual(dashes[0], dashes[4])
        self.assertNotEqual(dashes[0], dashes[1])
        self.assertIn("set object 1 rect from 1000,graph 0 to 3000,graph 1", script)
        self.assertIn('set label 1 "C(1)" at 1732.05,graph 0.95', script)

    def test_models_come_in_a_fixed_order_by_size_and_each_w_looks_its_own(self):
        exp = experiment()
        key = str(exp.builds[0].path)
        # Given in the order of their names, where tage-8k sorts last.
        exp.model_capacity[key] = [
            replays.ModelCapacity(name, w, replays.ModelPoint(1000000, 1, 10.0, 7.0),
                                 [replays.ModelPoint(16, w, 1.0, 0.5)])
            for name in ("tage-32k", "tage-64k", "tage-8k", "gshare-12-14", "bimodal",
                         "gshare-10-12")
            for w in (64, 1)]
        script = plots.scripts(judge(exp), self.dir)["models"]
        series = clauses(script)
        titles = [re.search(r'title "([^"]+)"', c).group(1) for c in series]
        self.assertEqual([t for t in titles if t.endswith("W 1")],
                         ["bimodal, W 1", "gshare-10-12, W 1", "gshare-12-14, W 1",
                          "tage-8k, W 1", "tage-32k, W 1", "tage-64k, W 1",
                          "this processor (est.), W 1"])
        # The two W of one model differ in points and line, not in dashes alone.
        style = {t: tuple(re.search(rf"{k} (\d+)", c).group(1)
                          for k in ("pointtype", "linewidth", "dashtype"))
                 for t, c in zip(titles, series)}
        for name in ("bimodal", "tage-8k"):
            w1, w64 = style[f"{name}, W 1"], style[f"{name}, W 64"]
            self.assertTrue(all(a != b for a, b in zip(w1, w64)), (w1, w64))

    def test_the_capacity_marks_labels_stand_apart(self):
        # Two W whose bands overlap: their labels at different heights.
        marks = [plots._capacity_mark(capacity.Capacity(w, learned=1000, not_learned=3000), n)
                 for n, w in ((1, 64), (2, 1024))]
        heights = [re.search(r"graph (0\.\d+) center", m).group(1) for m in marks]
        self.assertNotEqual(heights[0], heights[1])

    def test_a_capacity_bounded_on_one_side_is_a_line(self):
        cases = [((1000, None), 'set label 3 "C(64) >= 1,000" at 1000,graph '),
                 ((None, 300), 'set label 3 "C(64) < 300" at 300,graph '),
                 ((None, None), "")]
        for (learned, not_learned), expected in cases:
            with self.subTest(learned=learned, not_learned=not_learned):
                cap = capacity.Capacity(64, learned=learned, not_learned=not_learned)
                mark = plots._capacity_mark(cap, 3)
                self.assertIn(expected, mark)
                self.assertNotIn("rect", mark)
                if expected:
                    self.assertIn(f"set arrow 3 from {learned or not_learned},graph 0", mark)
                else:
                    self.assertEqual(mark, "")

    def test_log_tics_span_the_ks(self):
        cases = [([1000, 300, 3000], '"300" 300, "1,000" 1000, "3,000" 3000'),
                 ([500, 50000], '"1,000" 1000, "3,000" 3000, "10,000" 10000, "30,000" 30000'),
                 # Fewer than two tics between them: the ks themselves.
                 ([500, 2000], '"500" 500, "2,000" 2000'),
                 ([1500], '"1,500" 1500'),
                 ([1], '"1" 1')]
        for ks, expected in cases:
            with self.subTest(ks=ks):
                self.assertEqual(plots._log_tics(ks), expected)


def timed_file(build: Build, label: str, ms) -> Cell:
    """A user's file whose order i takes ms(i, r) in round r, in whole
    microseconds."""
    d = Dataset(1, 20, 300, axes={"file"}, label=label, source=Path("/home/u") / label)
    d.counted_bytes = 3000
    cell = Cell(build, d)
    for i, order in enumerate(ORDERS):
        cell.runs[order] = [Timing(r, i, round(ms(i, r), 3)) for r in range(1, ROUNDS + 1)]
    return cell


def small_files(two_builds: bool, with_timed: bool = True) -> Experiment:
    """words, timed at some 2 ms an order, and three.txt, a few microsecond
    steps an order under the last build; under a first of two, three.txt
    takes long enough to time (so that a mark at the wrong build shows)."""
    builds = [Build(Path("/builds/a/bitcount"), compiler="gcc 12.2.0", form="branch per bit"),
              Build(Path("/builds/b/bitcount"), compiler="clang 14.0.6", form="branch-free")]
    builds = builds[:2 if two_builds else 1]
    s = settings(*(str(b.path) for b in builds))
    cells = []
    for b in builds:
        if with_timed:
            cells.append(timed_file(b, "words", lambda i, r: (2 + i / 2) * (1 + r / 100)))
        tiny = (lambda i, r: (2, 3, 4)[(i + r) % 3] / 1000) if b is builds[-1] else (
            lambda i, r: (1 + i / 3) * (1 + r / 90))
        cells.append(timed_file(b, "three.txt", tiny))
    return Experiment(builds, list(dict.fromkeys(c.dataset for c in cells)), cells, s,
                      context={})


class TooSmallFile(unittest.TestCase):
    """A file too small to time (the report's own decision) is drawn as a
    grey band saying so at its place, with no points or intervals there,
    and the key says what the band means."""

    def setUp(self):
        folder = scratch()
        self.dir = Path(folder.__enter__())
        self.addCleanup(folder.__exit__, None, None, None)

    def test_the_fixture_holds_one_file_too_small_to_time(self):
        exp = small_files(two_builds=True)
        small = {(c.build.compiler, c.dataset.label): figures.of(c).too_small for c in exp.cells}
        self.assertEqual(small, {("gcc 12.2.0", "words"): False,
                                 ("gcc 12.2.0", "three.txt"): False,
                                 ("clang 14.0.6", "words"): False,
                                 ("clang 14.0.6", "three.txt"): True})

    def test_a_file_too_small_to_time_has_no_points_and_a_band_saying_so(self):
        for two in (False, True):
            with self.subTest(two_builds=two):
                exp = small_files(two)
                script = plots.scripts(judge(exp), self.dir)["file_ratios"]
                self.assertIn('set xtics ("words" 0, "three.txt" 1)', script)
                series = [(b, o) for b in exp.builds for o in plots.RATIO_ORDERS]
                data = blocks(self.dir / "file_ratios.dat")
                self.assertEqual(len(data), len(series))
                small_xs, other_xs = [], []
                for (b, o), rows in zip(series, data):
                    self.assertEqual(len(rows), 2)
                    for label, row in zip(("words", "three.txt"), rows):
                        cell = next(c for c in exp.cells
                                    if c.build is b and c.dataset.label == label)
                        cf = figures.of(cell)
                        (small_xs if cf.too_small else other_xs).append(float(row[0]))
                        # Its row kept, with no figure: a missing row would
                        # shift the series after it.
                        want = (["nan"] * 3 if cf.too_small else
                                [f"{v:.6f}" for v in (cf.orders[o].ratio.median,
                                                      cf.orders[o].ratio.low,
                                                      cf.orders[o].ratio.high)])
                        self.assertEqual([v.lower() for v in row[1:]], want, (b.label, o, label))
                # One band, over the small cell's series and no other's.
                bands = re.findall(r"^set object rect from ([\d.-]+),graph 0 to ([\d.-]+),graph 1 "
                                   r'fillcolor rgb "(#\w+)".* behind$', script, re.M)
                self.assertEqual(len(bands), 1, script)
                left, right = float(bands[0][0]), float(bands[0][1])
                self.assertEqual(bands[0][2], plots.SMALL_BAND)
                self.assertTrue(all(left < x < right for x in small_xs), (left, right, small_xs))
                self.assertFalse(any(left < x < right for x in other_xs), (left, right))
                label = re.findall(r'^set label (".*") at first ([\d.]+),graph [\d.]+ center'
                                   r'( rotate by 90)?', script, re.M)
                self.assertEqual(label, [(plots.quoted("too small to time\n(0.003 ms, 3 clock steps)"),
                                          f"{(left + right) / 2:.4f}",
                                          " rotate by 90" if two else "")])
                # The key says what the band means.
                self.assertEqual(re.findall(r"keyentry .*title (.*)$", script, re.M),
                                 ['"too small to time: no ratio drawn"'])
                self.assertIn("set yrange [0:*]", script)

    def test_a_file_with_no_measurable_time_leaves_the_other_series_in_place(self):
        # Its rows hold no figure, and keep every later series at its index.
        exp = small_files(True)
        first = exp.builds[0]
        # The first build has no other file: without its rows its blocks are empty.
        exp.cells = [c for c in exp.cells if (c.dataset.label == "words") != (c.build is first)]
        zero = next(c for c in exp.cells if c.dataset.label == "three.txt")
        for order in ORDERS:
            zero.runs[order] = [Timing(r.round, r.position, 0.0) for r in zero.runs[order]]
        self.assertFalse(figures.of(zero).too_small)
        plots.scripts(judge(exp), self.dir)
        data = blocks(self.dir / "file_ratios.dat")
        self.assertEqual([len(rows) for rows in data], [1] * 6)
        self.assertTrue(all(rows[0][1:] == ["NaN"] * 3 for rows in data[:3]))
        # The second build's given/sorted is its own, not its reversed.
        words = next(c for c in exp.cells if c.dataset.label == "words" and c.build is not first)
        self.assertEqual(float(data[3][0][1]),
                         round(figures.of(words).orders["generated"].ratio.median, 6))

    def test_cells_that_were_timed_have_no_mark(self):
        scripts = plots.scripts(judge(experiment()), self.dir)
        for name in ("file_ratios", "ratio_by_range", "ratio_by_count"):
            with self.subTest(name):
                self.assertNotIn("too small", scripts[name])
                self.assertNotIn("set object", scripts[name])

    def test_a_run_of_one_file_too_small_to_time_still_has_a_y_axis(self):
        # No point to scale the axis by: gnuplot would refuse an autoscaled one.
        script = plots.scripts(judge(small_files(False, with_timed=False)), self.dir)["file_ratios"]
        self.assertIn("set yrange [0:2]", script)
        self.assertIn("set ylabel \"time over the sorted order's time\"", script)
        self.assertEqual(script.count("set object rect"), 1)


@unittest.skipUnless(shutil.which("gnuplot"), "gnuplot isn't installed: the pictures aren't drawn")
class Draw(unittest.TestCase):
    def test_every_picture_is_drawn(self):
        warnings = []
        with scratch() as d:
            out = Path(d)
            drawn = plots.draw(judge(experiment()), out, warnings.append, sites_explained=False)
            self.assertEqual(warnings, [])
            self.assertEqual(sorted(p.name for p in drawn), sorted(plots.PICTURES))
            for p in drawn:
                self.assertEqual(p.read_bytes()[:8], b"\x89PNG\r\n\x1a\n", p.name)
            self.assertEqual(sorted(p.name for p in out.iterdir()), sorted(plots.PICTURES))

    def test_files_too_small_to_time_are_drawn(self):
        # Beside a timed file, and alone, where no point sets the y axis.
        for exp in (small_files(True), small_files(False, with_timed=False)):
            with self.subTest(builds=len(exp.builds), cells=len(exp.cells)), scratch() as d:
                warnings = []
                drawn = plots.draw(judge(exp), Path(d), warnings.append, sites_explained=True)
                self.assertEqual(warnings, [])
                self.assertEqual([p.name for p in drawn], ["file_ratios.png"])

    def test_a_picture_the_disk_had_no_room_for_fails_the_step_a_gnuplot_error_warns(self):
        # Which of the two a problem is decides the run's exit status.
        cases = [(plots.NoRoom("no space left on the disk of /tmp/x to write its pictures"),
                  "fail"),
                 (plots.NoRoom("it can't be written in /out: File too large"), "fail"),
                 ("line 3: unknown terminal", "warn")]
        for problem, said in cases:
            with self.subTest(problem), scratch() as d, \
                    mock.patch.object(plots, "_run", return_value=problem):
                told = {"warn": [], "fail": []}
                drawn = plots.draw(judge(experiment()), Path(d), told["warn"].append,
                                   sites_explained=False, fail=told["fail"].append)
                self.assertEqual(drawn, [])
                self.assertEqual(len(told[said]), 1, told)
                self.assertIn(problem, told[said][0])
                self.assertEqual(told["warn" if said == "fail" else "fail"], [])
        # gnuplot says nothing of a picture a full disk cost; one it can't
        # draw, it says why.
        failed = runner.Finished(1, 0.0, 0.0, None, b"", b"line 3: unknown terminal\n")
        for full, want in ((True, plots.NoRoom), (False, str)):
            with self.subTest(full=full), scratch() as d, \
                    mock.patch.object(plots.runner, "run", return_value=failed), \
                    mock.patch.object(plots.durable, "full", return_value=full):
                problem = plots._run("plot x", Path(d, "a.png"), "png")
                self.assertIs(type(problem), want, problem)
        # A scratch folder that can't be made costs every picture: a failure.
        told = {"warn": [], "fail": []}
        with scratch() as d, mock.patch.object(plots.tempfile, "TemporaryDirectory",
                                               side_effect=OSError(28, "No space left on device")):
            plots.draw(judge(experiment()), Path(d), told["warn"].append,
                       sites_explained=False, fail=told["fail"].append)
        self.assertEqual(told["warn"], [])
        self.assertRegex(told["fail"][0], r"^no plots: their data can't be written in .*: "
                         r"No space left on device$")

    @unittest.skipIf(built_bitcount() is None, "no built bitcount (set BITCOUNT)")
    def test_a_run_whose_pictures_the_disk_took_exits_1_with_its_results_written(self):
        full = plots.NoRoom("no space left on the disk of /plots to write its pictures")
        with scratch() as d:
            out, err = Path(d, "out"), Path(d, "stderr")
            with mock.patch.object(plots, "_run", return_value=full), open(err, "w") as f, \
                    open(os.devnull, "w") as null, mock.patch.object(sys, "stderr", f), \
                    mock.patch.object(sys, "stdout", null):
                code = cli.main([str(built_bitcount()), *SMALL, "--simulation", "none",
                                 "--out", str(out)])
            said = err.read_text()
            self.assertEqual(code, 1, said)
            self.assertIn("gnuplot couldn't draw ratio_by_range.png", said)
            self.assertIn("no space left on the disk of /plots", said)
            self.assertEqual(list(out.glob("*.png")), [])
            self.assertTrue((out / "results.json").exists())


class ManyFiles(unittest.TestCase):
    """A user's files' pictures stay readable from one file to twenty: a
    panel of its own size per file in a picture as tall as they need, each
    file named by the shortest end of its path that tells it apart."""

    def test_each_file_named_by_the_shortest_end_that_tells_it_apart(self):
        cases = [
            (["/usr/include/stdio.h"], ["stdio.h"]),
            (["/usr/include/fcntl.h", "/usr/include/linux/fcntl.h", "/usr/include/stdio.h"],
             ["include/fcntl.h", "linux/fcntl.h", "stdio.h"]),
            # Alike up to their folders: the whole of the one that ends the other.
            (["a/x/f.txt", "b/x/f.txt"], ["a/x/f.txt", "b/x/f.txt"]),
            (["f.txt", "old/f.txt"], ["f.txt", "old/f.txt"]),
            (["words", "./words"], ["words", "./words"]),
            (["/"], ["/"]),
        ]
        for paths, shown in cases:
            with self.subTest(paths):
                self.assertEqual(list(names.tails(paths).values()), shown)

    @staticmethod
    def panels(n: int) -> list:
        sites = [SiteFigure(s, branches=100, mispredicted=7 * k) for k, s in enumerate(SITES)]
        sim = Simulation(branches=300, mispredicted=21, sites=sites)
        return [(f"file {i}.txt, 9 strings simulated",
                 [(o, o, sim) for o in ORDERS]) for i in range(n)]

    def test_panels_of_one_height_each_never_over_another(self):
        with scratch() as d:
            for n in (1, 3, 6, 20):
                script = plots._site_panels(self.panels(n), "heading", Path(d, "sites.dat"))
                with self.subTest(files=n):
                    width, height = map(int, re.search(r"size (\d+),(\d+)", script).groups())
                    sizes = [float(x) for x in re.findall(r"^set size 1,([\d.]+)$", script, re.M)]
                    origins = [float(x) for x in re.findall(r"^set origin 0,([\d.]+)$", script,
                                                           re.M)]
                    self.assertEqual((len(sizes), len(origins)), (n, n))
                    # Each panel as tall as with one file, the picture growing.
                    self.assertEqual({round(s * height) for s in sizes}, {250})
                    spans = sorted((o, o + s) for o, s in zip(origins, sizes))
                    self.assertGreaterEqual(spans[0][0], -1e-4)
                    for (_, top), (bottom, _) in zip(spans, spans[1:]):
                        self.assertLessEqual(top, bottom + 1e-4)
                    # The heading and the one key above every panel.
                    self.assertGreaterEqual((1 - spans[-1][1]) * height, 80)
                    key_at = float(re.search(r"set key .* at screen 0.5,([\d.]+)", script)[1])
                    self.assertGreater(key_at, spans[-1][1])
                    self.assertEqual(script.count("unset key"), 1 if n > 1 else 0)
                    self.assertNotIn("rotate", script)
                    self.assertEqual(width, 1000)

    def test_many_files_get_room_for_their_names(self):
        def file_experiment(paths):
            b = Build(Path("/builds/a/bitcount"), compiler="gcc 12.2.0", form="branch per bit")
            cells = [timed_file(b, path, lambda i, r: (2 + i / 2) * (1 + r / 100))
                     for path in paths]
            return Experiment([b], [c.dataset for c in cells], cells, settings(str(b.path)),
                              context={})

        folders = ("/usr/include", "/usr/include/linux", "/usr/include/x86_64-linux-gnu/sys")
        for n in (1, 3, 6, 20):
            paths = [f"{folders[i % 3]}/h{i // 3}.h" for i in range(n)]
            with self.subTest(files=n), scratch() as d:
                script = plots.scripts(judge(file_experiment(paths)), Path(d))["file_ratios"]
                tics = re.findall(r'"([^"]+)" \d+', re.search(r"set xtics \((.*)\)", script)[1])
                self.assertEqual(tics, list(names.tails(paths).values()))
                self.assertTrue(all(len(x) < 16 for x in tics), tics)
                if n > 4:
                    width = int(re.search(r"size (\d+),", script)[1])
                    self.assertGreaterEqual(width / n, 70)
                    self.assertIn("rotate by -35", script)
                else:
                    self.assertNotIn("rotate", script)



def _tiny_disk(test: unittest.TestCase, free: int) -> Path:
    """A 1 MB tmpfs with `free` bytes left (a planted file holds the rest),
    unmounted when the test ends; the test is skipped where it can't be
    mounted (not root)."""
    d = Path(tempfile.mkdtemp(prefix="experiment-test-disk-"))
    test.addCleanup(d.rmdir)
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs",
                                            str(d)], capture_output=True).returncode != 0:
        test.skipTest("a tmpfs can't be mounted here (needs root)")
    test.addCleanup(subprocess.run, ["umount", str(d)], check=True)
    st = os.statvfs(d)
    (d / "filler").write_bytes(b"x" * max(0, st.f_bavail * st.f_frsize - free))
    return d


@unittest.skipUnless(shutil.which("gnuplot"), "gnuplot isn't installed: the pictures aren't drawn")
class FullScratchDisk(unittest.TestCase):
    """The plots' scratch disk full: the pictures are lost, in one warning
    naming the disk, and every other file of the run is written."""

    def test_the_pictures_are_lost_and_nothing_else(self):
        # No room for the plots' data at all, and a disk that fills once
        # the data is written, so that gnuplot fails to write its pictures,
        # which it does in silence.
        scripts = plots.scripts

        def then_full(exp, folder):
            jobs = scripts(exp, folder)
            with open(folder.parent / "more", "wb", buffering=0) as f, \
                    contextlib.suppress(OSError):
                while True:
                    f.write(b"x" * 4096)
            return jobs

        for name, free, fill in (("no room for the data", 0, scripts),
                                 ("no room for the pictures", 1 << 20, then_full)):
            with self.subTest(name), scratch() as d:
                disk = _tiny_disk(self, free)
                warnings = []
                exp = experiment()
                exp.context = machine.context() | exp.context
                with mock.patch.object(tempfile, "tempdir", str(disk)), \
                        mock.patch.object(plots, "scripts", fill):
                    done = render.render(judge(render.record_of(exp)), Path(d),
                                         lambda _, text: warnings.append(text), False)
                self.assertEqual(done.pictures, [])
                self.assertEqual(done.problems, [])
                self.assertEqual(len(warnings), 1, warnings)
                self.assertIn(str(disk), warnings[0])
                self.assertIn("No space left" if free == 0 else "no space left", warnings[0])
                written = sorted(p.name for p in Path(d).iterdir())
                self.assertEqual(written, sorted(p.name for p in done.files))
                self.assertIn("results.json", written)
                self.assertFalse(any(n.endswith(".png") for n in written), written)
                # The plots' scratch is gone with them.
                self.assertNotIn("bitcount-experiment-plots-", " ".join(p.name for p in disk.iterdir()))


if __name__ == "__main__":
    unittest.main()
