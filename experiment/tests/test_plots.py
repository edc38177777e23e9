"""The gnuplot scripts and data the plots are drawn from: a colour per order
across every picture, a shape per build, the count sweep in count order,
titles that name what is held fixed; and, where gnuplot is installed, the
pictures themselves."""
import math
import re
import shutil
import unittest
from pathlib import Path

from bitcount_experiment import plots, run
from bitcount_experiment import capacity, memorisation
from bitcount_experiment.memorisation import ProbePoint
from bitcount_experiment.model import (BASELINE, ORDERS, Build, Cell, Experiment, Run,
                                       SiteFigure, Simulation)

from tests.support import scratch, settings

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
                cell.runs[order] = [Run(r, ORDERS.index(order), ratio(order, d.strings, d.hi))
                                    for r in range(1, ROUNDS + 1)]
                cell.simulation[order] = Simulation(300, 30, [
                    SiteFigure(site, 100, 10 * (i + 1)) for i, site in enumerate(SITES)])
            cells.append(cell)
    exp = Experiment(builds, datasets, cells, s, context={})
    for b in builds:
        # Out of order on purpose: the line joins the points as listed.
        cap = capacity.Capacity(1)
        cap.points = [ProbePoint(k, 1, "unavailable", {"generated": [1.0 + k / 1e6] * ROUNDS,
                                                       "sorted": [1.0] * ROUNDS}, [])
                      for k in (3000, 300, 1000000, 1000)]
        cap.learned = 1000
        curve = capacity.Curve(1000, "generated", [40.0, 30.0, 20.0, 10.0], "flat")
        exp.probe[str(b.path)] = memorisation.ProbeRun(capacities=[cap], curves=[curve])
    return exp


def clauses(script: str) -> list[str]:
    """The plot command's series, one string each, from every plot line."""
    found = []
    for line in script.splitlines():
        if line.startswith("plot "):
            found += [c for c in re.split(r", (?=')", line[5:]) if c.startswith("'")]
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
        self.scripts = plots.scripts(experiment(), self.dir)

    def test_every_picture_has_a_script(self):
        self.assertEqual(sorted(self.scripts), sorted(p[:-4] for p in plots.PICTURES))

    def test_an_order_has_one_colour_in_every_picture(self):
        colours: dict[str, set[str]] = {}
        for name, script in self.scripts.items():
            for clause in clauses(script):
                with self.subTest(name, clause=clause):
                    order = re.search(r'title "(\w+)', clause).group(1)
                    colour = re.search(r'linecolor rgb "(#[0-9a-f]{6})"', clause)
                    self.assertIsNotNone(colour, "a series left to gnuplot's own colours")
                    colours.setdefault(order, set()).add(colour.group(1))
        self.assertEqual(sorted(colours), sorted(ORDERS))
        for order, found in colours.items():
            self.assertEqual(len(found), 1, f"{order}: {found}")
        self.assertEqual(len({c for found in colours.values() for c in found}), len(ORDERS))

    def test_builds_keep_a_shape_or_fill_of_their_own(self):
        style = {"ratio_by_range": r"pointtype \d+", "ratio_by_count": r"pointtype \d+",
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
                 ("memorisation", "lengths 1-3", "strings\"")]
        for name, held, not_held in cases:
            with self.subTest(name):
                titles = re.findall(r'^set title "(.*)"$', self.scripts[name], re.M)
                self.assertTrue(titles)
                for title in titles:
                    self.assertIn(held, title)
                    if not_held:
                        self.assertNotIn(not_held, f'{title}"')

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


@unittest.skipUnless(shutil.which("gnuplot"), "gnuplot isn't installed: the pictures aren't drawn")
class Draw(unittest.TestCase):
    def test_every_picture_is_drawn(self):
        warnings = []
        with scratch() as d:
            out = Path(d)
            drawn = plots.draw(experiment(), out, warnings.append, sites_explained=False)
            self.assertEqual(warnings, [])
            self.assertEqual(sorted(p.name for p in drawn), sorted(plots.PICTURES))
            for p in drawn:
                self.assertEqual(p.read_bytes()[:8], b"\x89PNG\r\n\x1a\n", p.name)
            self.assertEqual(sorted(p.name for p in out.iterdir()), sorted(plots.PICTURES))


if __name__ == "__main__":
    unittest.main()
