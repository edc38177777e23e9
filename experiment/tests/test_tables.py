"""How tables, intervals and sentences are drawn, for a run's report and
for runs side by side alike: small tables worked out by hand."""
import unittest

from bitcount_experiment import UNAVAILABLE, tables
from bitcount_experiment.model import Interval


def interval(n: int) -> Interval:
    return Interval(1.23456, 1.1, 1.4, "order statistic", n, 0.95)


class Drawing(unittest.TestCase):
    def test_words_left_figures_right(self):
        rows = [["gcc, branch per bit", "1-5", "12.5"], ["clang", "1-100", "3"]]
        self.assertEqual(tables.fixed(rows, ["build", "range", "ratio"]), [
            "build                range  ratio",
            "gcc, branch per bit  1-5     12.5",
            "clang                1-100      3"])

    def test_a_table_two_spaces_would_widen_past_the_width_closes_up(self):
        # Ten columns of nine: 108 with two spaces between, 99 with one.
        cells = [f"{i}".rjust(9, "x") for i in range(10)]
        self.assertEqual(tables.fixed([cells], cells), [" ".join(cells)] * 2)
        self.assertEqual(tables.fixed([cells[:9]], cells[:9]), ["  ".join(cells[:9])] * 2)
        # Exactly 100 with two spaces still fits.
        cells = [f"{i}".rjust(8, "x") for i in range(9)] + ["y" * 10]
        self.assertEqual(tables.fixed([cells], cells), ["  ".join(cells)] * 2)
        self.assertEqual(len("  ".join(cells)), tables.WIDTH)

    def test_headings_too_wide_even_one_space_apart_go_on_two_lines(self):
        # Eleven figures of eight, headed "col N nn": 98 one space apart
        # under two-line heads, 109 with the heads on one line.
        head = [f"col {i} {i}{i}" for i in range(11)]
        rows = [[f"{i}".rjust(8, "9") for i in range(11)]]
        drawn = tables.fixed(rows, head)
        self.assertEqual(drawn[0].split(), " ".join(f"col {i}" for i in range(11)).split())
        self.assertEqual(drawn[1].split(), [f"{i}{i}" for i in range(11)])
        self.assertEqual(len(drawn), 3)
        self.assertTrue(all(len(line) <= tables.WIDTH for line in drawn), drawn)
        # A heading of one word stays whole, below an empty top.
        drawn = tables.fixed([["9" * 8] * 11], ["x" * 10] + head[1:])
        self.assertTrue(drawn[1].startswith("x" * 10), drawn)
        self.assertTrue(all(len(line) <= tables.WIDTH for line in drawn), drawn)

    def test_markdown_cells_stay_cells_and_rows_stay_rows(self):
        self.assertEqual(tables.md_table(["file", "n"], [["a|b\nc", "1"]]), [
            "| file | n |", "|---|---|", "| a\\|b\\nc | 1 |"])

    def test_a_sentence_wraps_at_a_hundred_under_its_indent(self):
        lines = tables.wrap("word " * 40, "  ")
        self.assertTrue(all(len(line) <= 100 for line in lines))
        self.assertEqual([line[:6] for line in lines[:2]], ["  word", "      "])


class Intervals(unittest.TestCase):
    def test_as_a_cell(self):
        cases = [(None, "no rounds", "no rounds"), (interval(1), UNAVAILABLE, "1.23 (one round)"),
                 (interval(6), UNAVAILABLE, "1.23 (1.10-1.40)")]
        for iv, empty, shown in cases:
            with self.subTest(shown):
                self.assertEqual(tables.interval_text(iv, empty), shown)
        self.assertEqual(tables.interval_text(None), UNAVAILABLE)

    def test_as_csv_columns(self):
        none = tables.interval_columns(None, "single round", "no rounds", "ratio_ci_method")
        self.assertEqual(none, {"ratio_median": UNAVAILABLE, "ratio_ci_low": UNAVAILABLE,
                                "ratio_ci_high": UNAVAILABLE, "ratio_ci_method": "no rounds"})
        self.assertEqual(tables.interval_columns(interval(1), "single round"), {
            "ratio_median": "1.234560", "ratio_ci_low": UNAVAILABLE,
            "ratio_ci_high": UNAVAILABLE, "ci_method": "single round"})
        self.assertEqual(tables.interval_columns(interval(2), "single round"), {
            "ratio_median": "1.234560", "ratio_ci_low": "1.100000",
            "ratio_ci_high": "1.400000", "ci_method": "order statistic (95%)"})


if __name__ == "__main__":
    unittest.main()
