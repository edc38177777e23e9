"""The answer and its why, built from recorded tables: each sentence is
checked against the figures it was made from."""
import re
import unittest
from pathlib import Path

from bitcount_experiment import (capacity, exports, figures, machine, memorisation, replays,
                                 report)
from bitcount_experiment.judged import judge
from bitcount_experiment.report import (answers, phrases, predictor_figures, reasons, sweeps,
                                        timing_table, why)
from bitcount_experiment.memorisation import ProbePoint
from bitcount_experiment.run_data import (BitFacts, Build, Cell, DataFacts, Dataset, Experiment,
                                          Interval,
                                          OrderFacts, Timing, SiteFigure, Simulation)
from bitcount_experiment.report.render_markdown import render_markdown
from bitcount_experiment.report.render_text import render_text
from tests.support import settings

ORDERS = ("generated", "sorted", "reversed", "shuffled")


def spread(median: float, low: float, high: float, n: int = 9) -> list[float]:
    """n ratios with the given median whose 95% order-statistic bounds
    (ranks 2 and n-1 at nine) are low and high."""
    assert n == 9
    return [low * 0.98, low, (low + median) / 2, median, median, median,
            (median + high) / 2, high, high * 1.02]


def cell(build: Build, lo: int, hi: int, strings: int, ratios: dict[str, list[float]],
         axes=("length",)) -> Cell:
    """A cell whose order/sorted ratios are the given ones, round by round."""
    d = Dataset(lo, hi, strings, axes=set(axes), bytes=strings * 4, counted_bytes=strings * 3)
    c = Cell(build, d)
    n = len(next(iter(ratios.values())))
    for order in ORDERS:
        c.runs[order].append(Timing(0, 0, 1.0, warmup=True))
        for r in range(n):
            base = 10.0
            ratio = 1.0 if order == "sorted" else ratios.get(order, [1.0] * n)[r]
            c.runs[order].append(Timing(r + 1, 0, base * ratio))
    return c


def experiment(builds, cells, *argv) -> Experiment:
    exp = Experiment(builds, list(dict.fromkeys(c.dataset for c in cells)), cells,
                     settings("/b/bitcount", *argv), machine.context())
    return exp


def build_figures(exp: Experiment):
    """The first build's figures, as the report works them out."""
    return figures.per_build(exp, exp.settings.strings, exp.settings.count_lengths)[0]


def claimed_intervals(sentence: str) -> list[tuple[float, float, float]]:
    """Every 'M (L-H)' in a sentence."""
    return [tuple(map(float, m)) for m in re.findall(r"(\d+\.\d\d) \((\d+\.\d\d)-(\d+\.\d\d)\)",
                                                      sentence)]


class Unexplained(unittest.TestCase):
    def test_a_timed_difference_the_simulated_shares_dont_show_is_said(self):
        # Shuffled 1.15 times slower than sorted in every case but the last;
        # sorted's simulated share 12.30%, shuffled's as given.
        b = Build(Path("/b/bitcount"), compiler="gcc 12.2.0", form="branch-free")
        cases = [((1.15, 1.14, 1.16), 12350, True),  # 0.05 points apart
                 ((1.15, 1.14, 1.16), 12399, True),   # 0.099 points
                 ((1.15, 1.14, 1.16), 12400, False),  # a tenth: the simulation shows it
                 ((1.15, 1.14, 1.16), 12250, True),   # below sorted's too
                 ((1.0, 0.9, 1.1), 12350, False)]     # the interval holds 1
        for (m, lo, hi), mispredicted, said in cases:
            with self.subTest(ratio=m, mispredicted=mispredicted):
                c = cell(b, 1, 5, 20000, {"shuffled": spread(m, lo, hi)})
                for order in ORDERS:
                    c.simulation[order] = Simulation(100_000, 12_300, [])
                c.simulation["shuffled"] = Simulation(100_000, mispredicted, [])
                cf = build_figures(experiment([b], [c])).sweep("length")[0]
                text = timing_table.unexplained_sentence(cf)
                self.assertEqual(text is not None, said, text)
                if said:
                    self.assertIn("shuffled (1.15 (1.14-1.16), simulated "
                                  f"{100 * mispredicted / 100_000:.1f}% against 12.3%)", text)
                    self.assertIn("doesn't account for the difference", text)


class Headline(unittest.TestCase):
    def test_the_default_files_and_the_sweeps_extremes_from_their_rows(self):
        b = Build(Path("/b/bitcount"), compiler="gcc 12.2.0", form="branch per bit")
        # 1-2 reaches higher and 1-30 lower, but the extremes go by the median.
        rows = {(1, 1): (5.35, 4.96, 5.50), (1, 2): (5.20, 3.00, 5.90),
                (1, 5): (1.60, 1.56, 1.61), (1, 30): (1.05, 0.90, 1.10),
                (1, 100): (1.02, 0.94, 1.08)}
        cells = [cell(b, lo, hi, 100_000, {"generated": spread(*iv), "shuffled": spread(*iv)})
                 for (lo, hi), iv in rows.items()]
        exp = experiment([b], cells)
        text = answers.headline(build_figures(exp))
        self.assertTrue(text.startswith("gcc 12.2.0, branch per bit: at 1-5, 100,000 strings, "
                                        "sorted ran 1.60 times faster than generated (95% CI "
                                        "1.56-1.61)"), text)
        # Each interval quoted is a row's own, and the extremes are the rows'.
        quoted = claimed_intervals(text)
        self.assertEqual(quoted, [rows[(1, 100)], rows[(1, 1)]])
        self.assertIn("from 1.02 (0.94-1.08) at 1-100, 100,000 strings to 5.35 (4.96-5.50) at "
                      "1-1, 100,000 strings", text)

    def test_no_verdict_below_six_rounds(self):
        b = Build(Path("/b/bitcount"))
        for n in (1, 2, 5):
            with self.subTest(rounds=n):
                c = cell(b, 1, 5, 100_000, {"generated": [1.5 + 0.01 * r for r in range(n)]})
                text = answers.headline(build_figures(experiment([b], [c])))
                self.assertIn(f"from {n} round", text)
                self.assertIn("too few for a verdict", text)
                self.assertNotRegex(text, r"faster|slower|alike|\d+% CI")

    def test_alike_only_when_the_interval_holds_1(self):
        b = Build(Path("/b/bitcount"))
        # An interval that ends at 1 holds it.
        for iv, word in (((1.01, 0.98, 1.04), "alike"), ((1.03, 1.01, 1.06), "faster"),
                         ((0.95, 0.93, 0.98), "slower"), ((1.03, 1.0, 1.06), "alike"),
                         ((0.97, 0.94, 1.0), "alike")):
            with self.subTest(iv=iv):
                c = cell(b, 1, 5, 100_000, {"generated": spread(*iv)})
                self.assertIn(word, answers.headline(build_figures(experiment([b], [c]))))



# Round by round given/shuffled, sorted: .57 .58 .59 .60 .60 .61 .61 .62 .63,
# so the median .60 and the 95% ranks 2 and 8 .58 and .62; shuffled/sorted
# sorted: 1.45 1.48 1.49 1.50 1.50 1.50 1.51 1.52 1.55.
GIVEN_OVER_SHUFFLED = [0.60, 0.61, 0.62, 0.58, 0.59, 0.60, 0.63, 0.57, 0.61]
SHUFFLED_OVER_SORTED = [1.5, 1.52, 1.48, 1.5, 1.55, 1.45, 1.5, 1.51, 1.49]


def file_cell(given_over_shuffled: list[float], shuffled_over_sorted: list[float],
              sortedness: float = 0.5, label: str = "words.txt") -> Cell:
    """A user's file timed round by round: sorted 10 ms, shuffled and given
    at the given ratios; reversed as sorted."""
    n = len(given_over_shuffled)
    d = Dataset(2, 9, 1000, axes={"file"}, bytes=6000, counted_bytes=5000, label=label,
                source=Path("/data", label), already_sorted=sortedness == 1.0,
                sortedness=sortedness)
    c = Cell(Build(Path("/b/bitcount"), compiler="gcc 12.2.0", form="branch per bit"), d)
    for r in range(n):
        shuffled = 10.0 * shuffled_over_sorted[r]
        times = {"generated": shuffled * given_over_shuffled[r], "sorted": 10.0,
                 "reversed": 10.0, "shuffled": shuffled}
        for position, order in enumerate(ORDERS):
            c.runs[order].append(Timing(r + 1, position, times[order]))
    return c


class FileHeadline(unittest.TestCase):
    def test_given_faster_than_shuffled_reads_so_in_the_answer_and_the_files(self):
        c = file_cell(GIVEN_OVER_SHUFFLED, SHUFFLED_OVER_SORTED)
        exp = experiment([c.build], [c])
        said = ("words.txt: its own order against a random one, given ran 1.67 times faster "
                "than shuffled (95% CI 1.61-1.72); sorting it, sorted ran 1.50 times faster "
                "than shuffled (95% CI 1.48-1.52); 50.0% of its neighbouring lines are "
                "already in byte order")
        self.assertEqual(answers.file_headline(figures.of(c)), said)
        md = render_markdown(report.build(judge(exp)))
        answer = md[md.index("## The answer on this machine"):]
        self.assertIn(said, " ".join(answer.split("\n## ")[0].split()))
        (entry,) = exports.document(judge(exp))["cells"]
        own = entry["given_over_shuffled"]
        self.assertEqual([round(own[k], 4) for k in ("median", "low", "high")],
                         [0.60, 0.58, 0.62])
        # Shuffled ran 1.67 times given, yet a file's order is no random draw
        # to control.
        self.assertIsNone(entry["control_shuffled_over_generated"])
        self.assertNotIn("shuffled control", md)

    def test_each_direction_and_an_interval_that_ends_at_1(self):
        # given/shuffled as (median, low, high); reversed from the ratios
        # below 1, an interval's ends swap: 1/high is the low end.
        cases = [
            ((1.25, 1.20, 1.30), "shuffled ran 1.25 times faster than given (95% CI "
                                 "1.20-1.30)"),
            ((0.80, 0.625, 0.90), "given ran 1.25 times faster than shuffled (95% CI "
                                  "1.11-1.60)"),
            ((1.02, 0.97, 1.05), "given and shuffled ran alike (given/shuffled 1.02, 95% CI "
                                 "0.97-1.05)"),
            # An interval that reaches 1 holds it: no speed-up either way.
            ((1.03, 1.0, 1.06), "given and shuffled ran alike (given/shuffled 1.03, 95% CI "
                                "1.00-1.06)"),
            ((0.97, 0.94, 1.0), "given and shuffled ran alike (given/shuffled 0.97, 95% CI "
                                "0.94-1.00)"),
        ]
        for iv, said in cases:
            with self.subTest(iv=iv):
                c = file_cell(spread(*iv), [1.0] * 9)
                text = answers.file_headline(figures.of(c))
                self.assertIn(f"its own order against a random one, {said}; sorting it", text)

    def test_the_share_in_byte_order_never_rounds_up_to_all(self):
        cases = [(0.5, "; 50.0% of its neighbouring lines are already in byte order"),
                 (2 / 3, "; 66.7% of its neighbouring lines are already in byte order"),
                 (0.0004, "; 0.1% of its neighbouring lines are already in byte order"),
                 (0.99999, "; 99.9% of its neighbouring lines are already in byte order"),
                 (0.0, "; 0.0% of its neighbouring lines are already in byte order"),
                 (1.0, "; the file is already in byte order: its given order is bitcount "
                       "sort's output")]
        for share, said in cases:
            with self.subTest(share=share):
                c = file_cell(GIVEN_OVER_SHUFFLED, SHUFFLED_OVER_SORTED, sortedness=share)
                text = answers.file_headline(figures.of(c))
                self.assertTrue(text.endswith(said), text)
                self.assertEqual(text.count("byte order"), 1, text)

    def test_a_ratio_has_the_decimals_its_interval_shows(self):
        # Half-widths of 0.003 and 0.02: three decimals, then two; a
        # reciprocal is printed with its own.
        def iv(m, lo, hi):
            return Interval(m, lo, hi, "order statistic", 40, 0.95)
        cases = [(phrases.ratio_text(iv(1.593, 1.590, 1.596)), "1.593 (1.590-1.596)"),
                 (phrases.ratio_text(iv(1.59, 1.57, 1.61)), "1.59 (1.57-1.61)"),
                 (phrases.ratio_text(iv(1.5932, 1.5931, 1.5933)), "1.5932 (1.5931-1.5933)"),
                 (phrases.verdict(iv(1.593, 1.590, 1.596)),
                  "sorted ran 1.593 times faster than generated (95% CI 1.590-1.596)"),
                 (phrases.verdict_pair(iv(0.600, 0.598, 0.602), "given", "shuffled"),
                  "given ran 1.667 times faster than shuffled (95% CI 1.661-1.672)")]
        for said, want in cases:
            with self.subTest(want):
                self.assertEqual(said, want)

    def test_a_files_lengths_read_as_words(self):
        cases = [((3, 3), "3 bytes"), ((1, 1), "1 byte"), ((1, 5), "1 to 5 bytes"),
                 ((908, 1023), "908 to 1,023 bytes")]
        for (lo, hi), said in cases:
            with self.subTest(said):
                self.assertEqual(phrases.lengths_text(lo, hi), said)


class Reversed(unittest.TestCase):
    def test_names_the_rows_where_reversed_did_not_time_like_sorted(self):
        b = Build(Path("/b/bitcount"))
        cells = [cell(b, 1, 1, 1000, {"reversed": spread(1.00, 0.98, 1.02)}),
                 cell(b, 1, 3, 1000, {"reversed": spread(1.06, 1.03, 1.07)}),
                 cell(b, 1, 5, 1000, {"reversed": spread(0.99, 0.95, 1.01)}),
                 # Ends at 1: holds it.
                 cell(b, 1, 10, 1000, {"reversed": spread(1.03, 1.0, 1.05)})]
        cfs = [figures.of(c) for c in cells]
        text = sweeps.reversed_sentence(cfs)
        self.assertEqual(text, "reversed did not time like sorted at 1-3, 1,000 strings "
                               "reversed 1.06 (1.03-1.07): its interval leaves out 1; in the "
                               "other 3 rows it did")
        text = sweeps.reversed_sentence([cfs[0], cfs[2]])
        self.assertTrue(text.startswith("reversed timed like sorted in every row"), text)


class ByteLoop(unittest.TestCase):
    def build(self, form):
        return Build(Path("/b/bitcount"), compiler="gcc 12.2.0", form=form)

    def cells(self, b, control):
        loop = Simulation(300_000, 0, [SiteFigure("byte loop", 300_000, 0)])
        c33 = cell(b, 3, 3, 100_000, {"generated": spread(*control)})
        c33.simulation = {o: loop for o in ORDERS}
        # 1-1 is fixed-length too, but one byte long: not the control row.
        return [cell(b, 1, 1, 100_000, {"generated": spread(0.99, 0.96, 1.02)}),
                cell(b, 1, 2, 100_000, {"generated": spread(1.70, 1.56, 1.80)}),
                cell(b, 1, 5, 100_000, {"generated": spread(1.19, 1.16, 1.21)}), c33]

    def test_the_byte_loop_conclusion_follows_from_the_control_row(self):
        b = self.build("branch-free")
        exp = experiment([b], self.cells(b, (1.005, 0.993, 1.014)))
        text = why.byte_loop_sentence(build_figures(exp))
        self.assertIn("at 3-3, where every string is 3 bytes long", text)
        self.assertIn("ran alike (1.00 (0.99-1.01))", text)
        self.assertIn("while at 1-2, 1-5 sorted ran faster (1.19 to 1.70, each interval above 1)",
                      text)
        self.assertIn("So where this build gains, the gain is the byte loop's", text)
        self.assertIn("in valgrind's model of a predictor (not this processor's) its byte loop "
                      "mispredicts 0.0% at 3-3", text)

    def test_no_conclusion_the_intervals_dont_support(self):
        cases = [
            ("the per-bit build", "branch per bit", (1.005, 0.993, 1.014)),
            ("a control that gained", "branch-free", (1.05, 1.02, 1.08)),
        ]
        for name, form, control in cases:
            with self.subTest(name):
                b = self.build(form)
                self.assertIsNone(why.byte_loop_sentence(
                    build_figures(experiment([b], self.cells(b, control)))))
        b = self.build("branch-free")
        cells = self.cells(b, (1.005, 0.993, 1.014))
        cells[1] = cell(b, 1, 2, 100_000, {"generated": spread(1.02, 0.99, 1.05)})
        with self.subTest("a varied row that didn't gain is not named"):
            text = why.byte_loop_sentence(build_figures(experiment([b], cells)))
            self.assertIn("while at 1-5 sorted ran faster (1.19, its interval above 1)", text)
        cells[2] = cell(b, 1, 5, 100_000, {"generated": spread(1.01, 0.98, 1.04)})
        with self.subTest("no varied row gained"):
            self.assertIsNone(why.byte_loop_sentence(build_figures(experiment([b], cells))))


# Facts as a run records them, written out: bits 0-3 alike, bit 4 leaning
# as they do but missing more; bits 5 and 6 lean alike but miss unlike; bit
# 7 never set.
FACTS = DataFacts(
    BitFacts(60_000, [0.5, 0.5, 0.49, 0.5, 0.5, 0.6, 0.61, 0.0],
             [0.40, 0.40, 0.405, 0.40, 0.44, 0.45, 0.30, 0.0], [0.9] * 7 + [0.0]),
    {"generated": OrderFacts(20_000, [0.5, 0.5, 0.5, 0.5, 0.5, 0.4, 0.39, 1.0], 0.011, 0.2),
     "sorted": OrderFacts(20_000, [0.9, 0.92, 0.95, 0.97, 0.99, 0.99, 0.99, 1.0], 1.25, 0.62)})



def generated_facts() -> DataFacts:
    """Facts for a cell of the report's other tests."""
    return FACTS


class DataSentences(unittest.TestCase):
    def test_each_bit_figure_is_the_facts_own(self):
        text = reasons.bits_sentence("1-5, 20,000 strings", FACTS)
        self.assertEqual(
            text, "In the strings of 1-5, 20,000 strings, bits 0-3 are each set in 49-50% of "
            "bytes, and a two-bit counter kept per value of the bit tested before (the "
            "simplest predictor of a branch: a count from 0 to 3, one step up when the bit is "
            "set and down when it is clear, that guesses set from 2 up; one such count for each "
            "value the bit before it had) misses 40.0-40.5% of them; bit 4 is set in 50% (44.0% misses); bit 5 is set in 60% "
            "(45.0% misses); bit 6 is set in 61% "
            "(30.0% misses); bit 7 never changes (always clear). Bits 5 and 6 lean alike "
            "(60% and 61% set), yet bit 6 is the easier to tell from the bit before it (30.0% "
            "misses against 45.0%): a bit's lean alone doesn't say how well it is predicted. "
            "The set shares are the same in every order; the counter's misses are its long-run "
            "rate for these bytes taken independently, as in a random order: in an order whose "
            "neighbouring bytes agree, as sorted lines do, a counter misses less, and the "
            "simulated sites give that order's own figures.")

    def test_the_order_sentence_compares_sorted_with_generated(self):
        for first in ("generated", "given"):
            with self.subTest(first):
                self.assertEqual(
                    reasons.order_sentence(FACTS, (("generated", first),)),
                    "Sorted, a byte's bit equals the same bit of the byte at its position in "
                    f"the line before in 90-99% of bytes for bits 0-6, against 39-50% {first}; "
                    f"a line shares 1.25 bytes of prefix with the line before (0.011 {first}), "
                    f"and 62% of lines are as long as the line before (20% {first}).")


class Sites(unittest.TestCase):
    def test_the_groups_shares_add_up_and_say_whose_model(self):
        b = Build(Path("/b/bitcount"))
        c = cell(b, 1, 5, 1000, {"generated": spread(1.6, 1.5, 1.7)})
        gen = Simulation(10_000, 1000, [SiteFigure("bit 0", 3000, 600),
                                        SiteFigure("bit 1", 3000, 300),
                                        SiteFigure("byte loop", 3000, 100),
                                        SiteFigure("length check", 1000, 0)])
        srt = Simulation(10_000, 400, [SiteFigure("bit 0", 3000, 200),
                                       SiteFigure("bit 1", 3000, 100),
                                       SiteFigure("byte loop", 3000, 100),
                                       SiteFigure("length check", 1000, 0)])
        c.simulation = {"generated": gen, "sorted": srt, "reversed": srt, "shuffled": gen}
        text = reasons.sites_sentence(figures.of(c))
        self.assertTrue(text.startswith("In valgrind's model of a predictor (not this "
                                        "processor's), 1.00 mispredictions a string in "
                                        "generated order become 0.40 sorted"), text)
        self.assertIn("the bit tests 90% of generated's (0.90 a string) and 75% of sorted's "
                      "(0.30)", text)
        self.assertIn("the byte loop 10% of generated's (0.10 a string) and 25% of sorted's",
                      text)
        self.assertIn("bit 0 20.0%, bit 1 10.0%, byte loop 3.3% of their branches", text)


def processor(caps, cost: bool = True, crossing=None) -> memorisation.ProbeRun:
    """A recorded probe run: per W its bounds and its walks (k, generated
    ns, sorted ns); each pair's branch-free walk takes 2 ns and a miss
    costs 5, so a walk's estimated misses a string are (ns - 2) / 5. A
    crossing (value, low, high) is given to every W."""
    run = memorisation.ProbeRun(miss_cost=capacity.MissCost(
        1000, [5.0] * 7, 0.3, 0.3, 2.8, None) if cost else None)
    for w, learned, not_learned, walks in caps:
        points = [ProbePoint(k, w, "unavailable", {"generated": [g] * 7, "sorted": [s] * 7,
                                                   "branch-free": [2.0] * 7}, [])
                  for k, g, s in walks]
        run.capacities.append(capacity.Capacity(
            w, learned=learned, not_learned=not_learned, points=points,
            crossing=crossing and capacity.Crossing(*crossing, pairs=7 * len(points))))
    return run


# W 1: not learned from 300 strings, sorted/generated estimated (6 - 2) / (9 - 2);
# W 64: C(64) 1,000-1,400 (midpoint 1,183), and 0.50 at its largest walk.
PROCESSOR = [(1, None, 300, [(300, 9.0, 6.0)]),
             (64, 1000, 1400, [(300, 2.5, 2.5), (1000, 2.5, 2.5), (1400, 6.0, 4.0),
                               (30000, 12.0, 7.0)])]


def model(name: str, w: int, learned, not_learned, first: float, ratio: float,
          skipped=()) -> replays.ModelCapacity:
    """A model's recorded C(W): its walk of 16 strings misses `first` a
    string against 10 of the walk it can't learn, whose sorted order misses
    ratio times as many."""
    return replays.ModelCapacity(name, w, replays.ModelPoint(30000, 1, 10.0, 10.0 * ratio),
                                [replays.ModelPoint(replays.START_K, w, first, first)],
                                learned, not_learned, list(skipped))


# At W 64 tage's C(W) lies nearest the processor's, gshare's miss ratio;
# bimodal learns none; perceptron's W 1 capacity would be nearer still, at
# the wrong W, and at W 64 it has one bound.
MODELS = [model("tage", 64, 1100, 1300, 0.0, 0.80),
          model("gshare", 64, 45, 54, 1.0, 0.52),
          model("bimodal", 64, None, 16, 9.5, 0.90),
          model("perceptron", 1, 1183, 1184, 0.0, 0.70),
          model("perceptron", 64, 4096, None, 0.0, 0.70, skipped=[16384])]


def closest(sentence: str) -> list[str]:
    """The models the sentence names closest, capacity first."""
    return re.findall(r"(\S+)'s (?:lies closest|walk it can't learn)", sentence)


class Models(unittest.TestCase):
    def test_names_the_models_nearest_the_processor_at_its_first_bracketed_w(self):
        text = predictor_figures.models_sentence(MODELS, processor(PROCESSOR))
        self.assertTrue(text.startswith("At W 64 this processor's C(64) lies between 1,000 and "
                                        "1,400 strings; of the models, only tage's range "
                                        "overlaps it, 1,100-1,300"), text)
        self.assertEqual(closest(text), ["gshare"])
        # One bound past the processor's interval is enough to place a model.
        self.assertIn("; bimodal (learns none) lies below it; perceptron (>= 4,096) lies above "
                      "it", text)
        self.assertNotIn("can't be compared", text)
        # A bound inside it places the model on neither side.
        inside = predictor_figures.models_sentence(
            MODELS + [model("tage-64k", 64, 1200, None, 0.0, 0.75, skipped=[16384])],
            processor(PROCESSOR))
        self.assertIn("without both bounds, tage-64k (>= 1,200) can't be compared", inside)
        self.assertIn("estimated misses at its largest walk at W 64 (30,000 strings) give "
                      "sorted/generated 0.50; gshare's walk it can't learn (30,000 strings at "
                      "W 1) gives the closest, 0.52", text)
        self.assertTrue(text.endswith(phrases.NOT_BUILT), text)

    def test_every_bracketed_w_gets_its_own_models(self):
        # At W 1,024 another model lies nearest: each W is set beside its
        # own models, not the first W's verdict said for both.
        at_1024 = [model("tage", 1024, 2400, 2900, 0.0, 0.80),
                   model("tage-64k", 1024, 1500, 1700, 0.0, 0.75)]
        caps = [*PROCESSOR, (1024, 1414, 2000, PROCESSOR[1][3])]
        text = predictor_figures.models_sentence(MODELS + at_1024, processor(caps))
        first, second = text.split(". At W 1,024 ")[:2]
        self.assertIn("only tage's range overlaps it, 1,100-1,300", first)
        self.assertTrue(second.startswith(
            "this processor's C(1,024) lies between 1,414 and 2,000 strings; of the models, "
            "only tage-64k's range overlaps it, 1,500-1,700"), second)
        # The miss ratio is still the first W's.
        self.assertIn("largest walk at W 64 (30,000 strings)", second)

    def test_models_the_table_shows_alike_are_named_together(self):
        # 0.521 and 0.524 both show as 0.52: naming one would claim more
        # than the table shows.
        caps = MODELS + [model("tage-64k", 64, 3000, 3500, 0.0, 0.524)]
        caps[1] = model("gshare", 64, 45, 54, 1.0, 0.521)
        text = predictor_figures.models_sentence(caps, processor(PROCESSOR))
        self.assertIn("the walks that gshare and tage-64k can't learn (30,000 strings at W 1) give "
                      "the closest, 0.52 each", text)

    def test_closest_by_ratio_not_by_difference(self):
        # The processor's C(64) lies in 1,000-1,400 and its miss ratio is
        # 0.50; 0.20 nearer by difference, 0.95 by ratio (1.9 against 2.5).
        # 122 (100-150) lies nearer by difference, 2,392 (2,200-2,600) by
        # ratio, and wholly so: 2,600 / 1,000 below 1,000 / 150.
        caps = [model("small", 64, 100, 150, 0.0, 0.20), model("large", 64, 2200, 2600, 0.0, 0.95)]
        text = predictor_figures.models_sentence(caps, processor(PROCESSOR))
        self.assertEqual(closest(text), ["large", "large"])
        self.assertIn("large's lies closest, 2,200-2,600", text)
        self.assertIn("large's walk it can't learn (30,000 strings at W 1) gives the closest, "
                      "0.95", text)

    def test_a_closest_model_only_where_the_interval_tells_models_apart(self):
        tage_64k = model("tage-64k", 64, 1250, 1500, 0.0, 0.60)
        cases = [
            # Wide: both TAGEs' ranges overlap it, so neither is the closest.
            # Wide: both TAGEs' ranges overlap it, so neither is the closest
            # (tage-64k, of a known design, first).
            ("wide", (1180, 900, 1600), [tage_64k], None,
             "is about 1,180 (95% interval 900-1,600) strings; the ranges of tage-64k "
             "(1,250-1,500), tage (1,100-1,300) overlap it, so it can't tell these models "
             "apart"),
            # Only tage's overlaps, but tage-64k's, 50 strings past the
            # interval's end, could lie nearer than tage's far end does.
            ("one overlaps, another as near", (1150, 1120, 1200), [tage_64k], None,
             "of the models, only tage's range overlaps it, 1,100-1,300, but tage-64k "
             "(1,250-1,500) could lie as close, so it can't tell which is closest"),
            # Without tage-64k, the next nearest is gshare, far below.
            ("one overlaps, the rest far", (1150, 1000, 1200), [], "tage",
             "of the models, only tage's range overlaps it, 1,100-1,300; bimodal"),
            # Overlapping none: both TAGEs lie above it, near enough each other
            # that either could be the nearer.
            ("between none, too near to tell", (800, 700, 900), [tage_64k], None,
             "no model's range overlaps it, and tage-64k (1,250-1,500), tage (1,100-1,300) "
             "could each lie closest"),
            ("between none, one surely nearest", (60, 58, 62), [tage_64k], "gshare",
             "no model's range overlaps it; gshare's lies closest, 45-54"),
        ]
        for name, crossing, extra, named, said in cases:
            with self.subTest(name):
                text = predictor_figures.models_sentence(MODELS + extra,
                                               processor(PROCESSOR, crossing=crossing))
                self.assertIn(said, text)
                self.assertEqual(closest(text)[:-1], [named] if named and "closest" in said
                                 else [])

    def test_a_model_that_learns_none_is_never_the_closest(self):
        # Its one bound, 16, lies nearest this processor's 10-24; gshare's
        # 45-54 is the nearest capacity there is.
        caps = [(64, 10, 24, PROCESSOR[1][3])]
        text = predictor_figures.models_sentence(MODELS, processor(caps))
        self.assertEqual(closest(text), ["gshare", "gshare"])
        self.assertIn("gshare's lies closest, 45-54", text)
        only_none = [MODELS[2]]
        text = predictor_figures.models_sentence(only_none, processor(caps))
        self.assertIn("no model's C(64) is bracketed to set beside it", text)
        self.assertEqual(closest(text), ["bimodal"])  # its miss ratio, which it has

    def test_what_is_missing_is_said_and_nothing_is_named_for_it(self):
        cases = [
            ("no miss cost: no estimated misses", MODELS, processor(PROCESSOR, cost=False),
             [], "This processor's estimated misses at its largest walk at W 64 "
             "(30,000 strings) are unavailable, so no model's miss ratio is set beside it"),
            ("no probe", MODELS, None, [],
             "This build has no probe figures of the processor, so the models' figures stand "
             "alone"),
            ("a probe that walked nothing", MODELS, memorisation.ProbeRun(), [],
             "the models' figures stand alone"),
            # Unbracketed, the miss ratio is still set beside the models at
            # the first W: at W 1 perceptron alone.
            ("no W bracketed", MODELS,
             processor([PROCESSOR[0], (64, 30000, None, PROCESSOR[1][3])]), ["perceptron"],
             "This processor's walks bracket C(W) at no W (C(1) below 300; C(64) >= 30,000), "
             "so no model's capacity is set beside it. This processor's estimated misses at "
             "its largest walk at W 1 (300 strings) give sorted/generated 0.57; perceptron's"),
        ]
        for name, caps, probed, named, said in cases:
            with self.subTest(name):
                text = predictor_figures.models_sentence(caps, probed)
                self.assertIn(said, text)
                self.assertEqual(closest(text), named)
                self.assertTrue(text.endswith(phrases.NOT_BUILT), text)

    def test_bounds_say_which_side_the_walks_found(self):
        cases = [((1218, 1448, [], False), "1,218-1,448"),
                 ((None, 16, [], False), "below 16"),
                 # Learning none says more than the bound its first walk gave.
                 ((None, 16, [], True), "learns none"),
                 ((4096, None, [16384], False), ">= 4,096 (larger walks over the time budget)"),
                 ((4096, None, [], False), ">= 4,096"),
                 ((None, None, [16], False), "not walked (larger walks over the time budget)")]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(predictor_figures.bounds_text(*args), expected)


class Report(unittest.TestCase):
    def test_the_answer_comes_first(self):
        b = Build(Path("/b/bitcount"), compiler="gcc 12.2.0", form="branch per bit")
        c = cell(b, 1, 5, 100_000, {"generated": spread(1.6, 1.5, 1.7)})
        c.dataset.facts = FACTS
        exp = experiment([b], [c])
        md = render_markdown(report.build(judge(exp)))
        self.assertLess(md.index("## The answer on this machine"), md.index("## Why"))
        self.assertLess(md.index("## Why"), md.index("## Length sweep"))
        text = render_text(report.build(judge(exp)))
        self.assertIn("sorted ran 1.60 times faster", "\n".join(text.splitlines()[:12]))


if __name__ == "__main__":
    unittest.main()
