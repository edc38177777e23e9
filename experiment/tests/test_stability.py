"""Whether a run stood still: the halves of a cell's rounds compared, and
the sentences that say what an interval covers."""
import json
import unittest
from pathlib import Path

from bitcount_experiment import report, stability
from bitcount_experiment.judged import judge
from bitcount_experiment.run_data import ORDERS, Build, Cell, Dataset, Timing
from tests import test_explain

RECORDED = json.loads((Path(__file__).parent / "fixtures" / "rounds-recorded.json").read_text())


def cell_over(times: dict[str, list[float]], dataset: Dataset | None = None) -> Cell:
    """A cell that ran times[order][r] in round r + 1."""
    cell = Cell(Build(Path("/b/bitcount")), dataset or Dataset(1, 5, 100))
    for order in ORDERS:
        cell.runs[order] = [Timing(r + 1, 0, ms) for r, ms in enumerate(times[order])]
    return cell


def recorded(name: str, scale: dict[str, float] | None = None) -> Cell:
    """The recorded cell of that range, each order's second half of its
    rounds scaled by scale[order]."""
    c = next(c for c in RECORDED["cells"] if c["range"] == name)
    times = {o: [ms * ((scale or {}).get(o, 1.0) if r >= len(t) // 2 else 1.0)
                 for r, ms in enumerate(t)] for o, t in c["ms"].items()}
    lo, hi = map(int, name.split("-"))
    return cell_over(times, Dataset(lo, hi, c["strings"]))


# Sorted at 10 ms; generated's six ratios 1.50, 1.51, 1.49, 1.50, 1.52 and
# 1.48 in the first half: 1.500 (1.480-1.520), the interval of six the
# smallest and largest of them.
FIRST = [15.0, 15.1, 14.9, 15.0, 15.2, 14.8]
STEADY = {"sorted": [10.0] * 12, "reversed": [10.0] * 12, "shuffled": [15.0] * 12}


class InTheAnswer(unittest.TestCase):
    def test_the_answer_says_a_run_moved_under_it_and_what_a_busy_one_covers(self):
        moved = cell_over({**STEADY, "generated": FIRST + [t + 1.0 for t in FIRST]},
                          Dataset(1, 5, 100_000, axes={"length", "count"}))
        exp = test_explain.experiment([moved.build], [moved])
        answer = report.build(judge(exp)).sections[0].sentences
        self.assertIn("the machine changed under the run", " ".join(answer))
        self.assertNotIn("covers this run only", " ".join(answer))
        exp.warnings.append("the machine was busy during the run (load 3.1 on 2 CPUs): "
                            "timings may be noisy")
        answer = report.build(judge(exp)).sections[0].sentences
        self.assertIn("each interval covers this run only", answer[-1])

    def test_a_run_that_stood_still_says_neither(self):
        still = cell_over({**STEADY, "generated": FIRST * 2},
                          Dataset(1, 5, 100_000, axes={"length", "count"}))
        exp = test_explain.experiment([still.build], [still])
        text = " ".join(report.build(judge(exp)).sections[0].sentences)
        self.assertNotIn("changed under the run", text)
        self.assertNotIn("this run only", text)


class Halves(unittest.TestCase):
    def test_halves_that_dont_overlap_give_the_sentence_with_both_figures(self):
        later = [t + 1.0 for t in FIRST]  # 1.600 (1.580-1.620)
        text = stability.drift_sentence(cell_over(dict(STEADY, generated=FIRST + later)))
        self.assertEqual(text, "At 1-5, 100 strings the machine changed under the run: "
                         "generated/sorted was 1.500 (1.480-1.520) over the first 6 rounds and "
                         "1.600 (1.580-1.620) over the last 6, so its interval understates how "
                         "much another run may differ.")

    def test_a_second_half_below_the_first_disagrees_as_one_above_it(self):
        later = [t + 1.0 for t in FIRST]
        for name, times in (("rose", FIRST + later), ("fell", later + FIRST)):
            with self.subTest(name):
                h = stability.halves(cell_over(dict(STEADY, generated=times)), "generated")
                self.assertTrue(h.disagree)

    def test_no_sentence_where_the_halves_overlap_are_too_few_or_only_the_control_moved(self):
        later = [t + 1.0 for t in FIRST]
        cases = [
            # 1.510 (1.490-1.530): it touches the first half's.
            ("overlapping", dict(STEADY, generated=FIRST + [t + 0.1 for t in FIRST])),
            ("steady", dict(STEADY, generated=FIRST * 2)),
            # Five rounds a half: no 95% interval to compare.
            ("eleven rounds", {o: t[:11] for o, t in
                               dict(STEADY, generated=FIRST + later).items()}),
            ("the control alone", dict(STEADY, generated=FIRST * 2,
                                       reversed=[10.0] * 6 + [12.0] * 6)),
        ]
        for name, times in cases:
            with self.subTest(name):
                self.assertIsNone(stability.drift_sentence(cell_over(times)))

    def test_an_odd_count_leaves_the_middle_round_out(self):
        # The middle round, far off, falls in neither half.
        times = dict({o: t + [t[0]] * 7 for o, t in STEADY.items()},
                     generated=FIRST + [40.0] + FIRST)
        h = stability.halves(cell_over(times), "generated")
        self.assertEqual((h.first.n, h.second.n, h.first.high, h.second.high), (6, 6, 1.52, 1.52))
        self.assertFalse(h.disagree)

    def test_a_files_own_order_is_named_given_and_both_answers_are_said(self):
        d = Dataset(1, 5, 100, axes={"file"}, label="words.txt", source=Path("words.txt"))
        later = [t + 1.0 for t in FIRST]
        text = stability.drift_sentence(cell_over(
            dict(STEADY, generated=FIRST + later, shuffled=FIRST + later), d))
        self.assertIn("given/sorted was 1.500 (1.480-1.520)", text)
        self.assertIn("and shuffled/sorted was 1.500 (1.480-1.520)", text)
        self.assertTrue(text.startswith(f"At {d.name} the machine changed"))

    def test_recorded_rounds_stood_still_and_a_planted_change_is_found(self):
        # 24 rounds of each cell on a shared machine: the halves agree.
        for c in RECORDED["cells"]:
            with self.subTest(c["range"]):
                self.assertIsNone(stability.drift_sentence(recorded(c["range"])))
        # 1-5's shuffled order a quarter slower in the last 12 rounds:
        # 1.396 (1.316-1.435), then 1.708 (1.602-1.789).
        text = stability.drift_sentence(recorded("1-5", {"shuffled": 1.25}))
        self.assertIn("shuffled/sorted was 1.396 (1.316-1.435) over the first 12 rounds and "
                      "1.708 (1.602-1.789) over the last 12", text)
        self.assertNotIn("generated", text)


class Load(unittest.TestCase):
    def test_a_warning_of_load_says_the_interval_covers_this_run_only(self):
        busy = ("the machine was busy during the run (load 9.1 on 2 CPUs): timings may be "
                "noisy")
        cases = [
            ([], None),
            (["outlier in 1-5, 100 strings: generated round 3"], None),
            ([busy], "covers this run only"),
            (["outlier in 1-5", busy.replace("during", "before")], "covers this run only"),
        ]
        for warnings, words in cases:
            with self.subTest(warnings):
                text = stability.load_sentence(warnings)
                if words is None:
                    self.assertIsNone(text)
                else:
                    self.assertIn(words, text)


if __name__ == "__main__":
    unittest.main()
