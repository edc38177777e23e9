"""How tables, intervals and sentences are drawn, for a run's report and
for runs side by side alike: small tables worked out by hand."""
import unittest

from bitcount_experiment import UNAVAILABLE, names, tables
from bitcount_experiment.run_data import Interval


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

    def test_a_sentence_wraps_at_each_width_no_word_cut_across_two_lines(self):
        # A path longer than a line is cut in its middle, its end kept; a
        # list of names too long breaks after a comma, every name whole.
        path = "/home/someone/" + "a-long-folder/" * 8 + "words.txt"
        listed = ",".join(f"model-number-{i}" for i in range(12))
        sentence = f"the file {path} holds 1,000,000 strings; models: {listed}; done"
        for width in (80, 100, 132):
            with self.subTest(width):
                lines = tables.wrap(sentence, "  ", width)
                self.assertTrue(all(len(line) <= width for line in lines), lines)
                words = " ".join(lines).split()
                [cut] = [w for w in words if w.endswith("/words.txt")]
                start, end = cut.split("...")
                self.assertTrue(path.startswith(start) and path.endswith(end), cut)
                self.assertIn("1,000,000", words)
                self.assertEqual("".join(lines).replace(" ", "").count(listed), 1)

    def test_markdown_cells_stay_cells_and_rows_stay_rows(self):
        self.assertEqual(tables.md_table(["file", "n"], [["a|b\nc", "1"]]), [
            "| file | n |", "|---|---|", "| a\\|b\\nc | 1 |"])

    def test_a_sentence_wraps_at_a_hundred_under_its_indent(self):
        lines = tables.wrap("word " * 40, "  ")
        self.assertTrue(all(len(line) <= 100 for line in lines))
        self.assertEqual([line[:6] for line in lines[:2]], ["  word", "      "])


# A user's files' table as the report draws it: 122 columns one space apart.
FILE_HEAD = ["file", "strings", "MB", "rounds", "order", "median ms", "ns/string", "ns/byte",
             "cv %", "ratio (CI)", "sim miss %"]
LICENCE = "/usr/share/common-licenses/GPL-3"
CORPUS = "/home/someone/a-rather-long-folder-name/of-the-corpus/words.txt"


def file_rows(*paths: str) -> list[list[str]]:
    """Two rows a file, each figure its own."""
    rows = []
    for n, path in enumerate(paths):
        for k, order in enumerate(("given", "sorted")):
            f = f"{n}{k}"
            rows += ([[""] * 11] if rows and not k else []) + [
                [path if not k else "", *([f"{n + 1}2,345", f"0.3{n}", f"2{n}"] if not k else
                                          ["", "", ""]),
                 order, f"0.1{f}", f"548.{f}", f"7.{f}", f"3.{f}", f"1.0{f} (1.0{f}-1.1{f})",
                 f"2{f}.0%"]]
    return rows


class Narrow(unittest.TestCase):
    """A table wider than the terminal: its long names cut in their middle,
    then split into tables stacked one above the other, each holding the
    columns that name a row."""

    def test_every_figure_is_kept_beside_the_names_of_its_row(self):
        rows = file_rows(LICENCE, CORPUS)
        for width in (80, 100, 132, 200):
            with self.subTest(width):
                drawn = tables.fixed(rows, FILE_HEAD, width)
                self.assertTrue(all(len(line) <= width for line in drawn), drawn)
                parts = _parts(drawn)
                # Each figure's cell once, in the line of its file and order.
                for row in (r for r in rows if any(r)):
                    for figure in row[5:]:
                        found = [line for line in drawn if f" {figure} " in f" {line} "]
                        self.assertEqual(len(found), 1, (figure, drawn))
                        self.assertIn(row[4], found[0].split())
                self.assertEqual(len(parts), 1 if width >= 132 else 2, drawn)
                for part in parts:
                    shown = [line.split()[0] for line in part if line.startswith("/")]
                    self.assertEqual(len(shown), 2, part)
                    self.assertTrue(shown[0].endswith("/GPL-3"), shown)
                    self.assertTrue(shown[1].endswith("/words.txt"), shown)
                    [heading] = [line for line in part if line.startswith("file")]
                    self.assertIn("order", heading.split(), part)
        # Wide enough, the names are whole.
        self.assertIn(CORPUS, "\n".join(tables.fixed(rows, FILE_HEAD, 200)))
        self.assertIn(LICENCE, "\n".join(tables.fixed(rows, FILE_HEAD, 132)))

    def test_names_cut_to_fit_still_tell_the_rows_apart(self):
        # Alike but for their middles: cut there, they'd read the same.
        one, two = (f"/data/{n}-" + "x" * 40 + "/words.txt" for n in ("one", "two"))
        drawn = tables.fixed(file_rows(one, two), FILE_HEAD, 80)
        shown = {line.split()[0] for line in drawn if line.startswith("/")}
        self.assertEqual(len(shown), 2, drawn)
        self.assertTrue(all(len(line) <= 80 for line in drawn), drawn)

    def test_rows_that_share_their_first_column_keep_the_one_that_tells_them_apart(self):
        # The count sweep: every row 1-5 bytes, told apart by its count.
        head = ["range"] + FILE_HEAD[1:]
        rows = [["1-5" if r[0] else ""] + r[1:] for r in file_rows("a", "b")]
        drawn = tables.fixed(rows, head, 80)
        parts = _parts(drawn, "range")
        self.assertEqual(len(parts), 2, drawn)
        for part in parts:
            self.assertEqual(part[-1].split()[:1], ["sorted"], part)
            counts = [line.split()[1] for line in part if line.startswith("1-5")]
            self.assertEqual(counts, ["12,345", "22,345"], part)


def _parts(drawn: list[str], first: str = "file") -> list[list[str]]:
    """The stacked tables of a drawing, blank lines left out: each begins
    at its heading, whose first word is the first column's (and the line
    above it where the heading takes two)."""
    starts = [i for i, line in enumerate(drawn) if line.split()[:1] == [first]]
    starts = [i - 1 if i and drawn[i - 1] else i for i in starts]
    return [[line for line in drawn[a:b] if line]
            for a, b in zip(starts, starts[1:] + [len(drawn)])]


class Shortening(unittest.TestCase):
    def test_a_long_name_is_cut_in_its_middle_its_end_kept(self):
        cases = [
            (LICENCE, 40, LICENCE),
            (LICENCE, 26, "/.../common-licenses/GPL-3"),
            (LICENCE, 20, "/usr/share/.../GPL-3"),
            (LICENCE, 10, "/.../GPL-3"),
            ("data/words/english.txt", 20, "data/.../english.txt"),
            # No slash, or a last component too long: cut within the text.
            ("gcc 12.2.0, branch per bit, built twice", 20, "gcc 1... built twice"),
            ("/a/" + "x" * 30 + ".txt", 20, "/a/xx...xxxxxxxx.txt"),
        ]
        for text, room, shown in cases:
            with self.subTest(text=text, room=room):
                self.assertEqual(names.shortened(text, room), shown)
                self.assertLessEqual(len(shown), room)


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
