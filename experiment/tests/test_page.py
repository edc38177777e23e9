"""results.html: the recorded runs' pages opened in a headless Chromium at a
phone's width (390 px) and a desktop's (1280) draw every picture, run past
neither width and link each glossary term to its entry; their figures are
their results.json's and results.md's; tidy finds nothing wrong in them;
and a page of hostile names escapes them. Where Chromium or tidy is
missing these are skipped, except under CI (CI=true), which installs both."""
import html
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from html.parser import HTMLParser
from pathlib import Path
from unittest import mock

from bitcount_experiment import names, plots, recorded, render
from bitcount_experiment.judged import judge
from bitcount_experiment.report.document import Report, Section, Table
from bitcount_experiment.report.render_html import render_html

from tests import browser

RUNS = Path(__file__).resolve().parent / "fixtures" / "runs"
RECORDED = ("quick", "partial", "files")
WIDTHS = (390, 1280)


def need(tool: str, found) -> None:
    """Skips without the tool, but not under CI, which must have it."""
    if found:
        return
    if os.environ.get("CI") == "true":
        raise AssertionError(f"{tool} isn't installed, and CI must check the page with it "
                             "(scripts/check installs it)")
    raise unittest.SkipTest(f"{tool} isn't installed (on Debian: apt-get install {tool})")


_DRAWN: dict[str, Path] = {}
_SCRATCH = []


def page(name: str) -> Path:
    """The recorded run's page, drawn again from its record here (once)."""
    if name not in _DRAWN:
        if not _SCRATCH:
            _SCRATCH.append(tempfile.TemporaryDirectory(prefix="bitcount-page-"))
        out = Path(_SCRATCH[0].name, name)
        out.mkdir()
        render.rebuild(RUNS / name, out, lambda text: None)
        _DRAWN[name] = out / "results.html"
    return _DRAWN[name]


def tearDownModule():
    for scratch in _SCRATCH:
        scratch.cleanup()


def drawn_pictures(name: str) -> set[str]:
    """The pictures the record has figures for, as the page names them."""
    j = judge(recorded.read(RUNS / name))
    with tempfile.TemporaryDirectory() as scratch:
        return {f"picture-{n.replace('_', '-')}" for n in plots.scripts(j, Path(scratch))}


# Measured in the page; the page itself runs no script.
MEASURE = """(() => {
  const root = document.documentElement;
  const boxed = e => e.closest(".table, .svg");
  return {
    width: root.clientWidth, scroll: root.scrollWidth,
    pictures: [...document.querySelectorAll("figure")].map(f => {
      const svg = f.querySelector("svg");
      const box = svg ? svg.getBoundingClientRect() : {width: 0, height: 0};
      const drawn = svg ? svg.getBBox() : {width: 0, height: 0};
      return [f.id, box.width, box.height, drawn.width * drawn.height];
    }),
    links: [...document.querySelectorAll('a[href^="#"]')].map(a => {
      const to = document.getElementById(decodeURIComponent(a.hash.slice(1)));
      return [a.getAttribute("href"), a.classList.contains("term"),
              to ? to.tagName : null, !!(to && to.closest("#glossary"))];
    }),
    wide: [...document.body.querySelectorAll("*")]
      .filter(e => !boxed(e) && e.getBoundingClientRect().right > root.clientWidth + 0.5)
      .slice(0, 5).map(e => e.tagName + ": " + e.textContent.slice(0, 80)),
  };
})()"""


class Browsed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need("chromium", browser.chromium())
        cls.browser = browser.Browser()
        pages = {name: page(name) for name in RECORDED}
        pages["hostile"] = Path(_SCRATCH[0].name, "hostile.html")
        pages["hostile"].write_text(render_html(HOSTILE, {"a.png": plots.Shown(svg=SVG)}),
                                    encoding="utf-8")
        cls.measured = {(name, w): cls.browser.open(path, w).evaluate(MEASURE)
                        for name, path in pages.items() for w in WIDTHS}

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def test_laid_out_at_the_width_asked_for_and_no_wider(self):
        for (name, width), got in self.measured.items():
            with self.subTest(run=name, width=width):
                # A viewport that isn't the width asked for would check nothing.
                self.assertEqual(got["width"], width)
                self.assertLessEqual(got["scroll"], width, got["wide"])
                self.assertEqual(got["wide"], [])

    def test_every_picture_drawn_at_a_size(self):
        need("gnuplot", shutil.which("gnuplot"))
        for (name, width), got in self.measured.items():
            if name not in RECORDED:
                continue
            with self.subTest(run=name, width=width):
                # Each picture the record has figures for is in the page.
                self.assertEqual({p[0] for p in got["pictures"]}, drawn_pictures(name))
                for ident, w, h, area in got["pictures"]:
                    self.assertGreater(min(w, h, area), 0, ident)

    def test_every_link_resolves_and_each_term_links_to_its_entry(self):
        for (name, width), got in self.measured.items():
            with self.subTest(run=name, width=width):
                terms = [link for link in got["links"] if link[1]]
                self.assertGreater(len(terms), 10 if name in RECORDED else 0)
                for href, term, tag, in_glossary in got["links"]:
                    self.assertIsNotNone(tag, href)
                    if term:
                        self.assertEqual((tag, in_glossary), ("DT", True), href)
                # Each term linked where it first appears, and only there.
                hrefs = [link[0] for link in terms]
                self.assertEqual(len(hrefs), len(set(hrefs)))


class _Page(HTMLParser):
    """A page's tables (head, rows of cell text) and its text outside them,
    by section; SVG left out."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.sections: dict[str, list[str]] = {}
        self.tables: list[tuple[list[str], list[list[str]]]] = []
        self.ids: list[str] = []
        self._section, self._svg, self._cell, self._row = None, 0, None, None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if "id" in a:
            self.ids.append(a["id"])
        if tag == "svg":
            self._svg += 1
        elif tag == "section":
            self._section = a.get("id")
            self.sections[self._section] = []
        elif tag == "table":
            self.tables.append(([], []))
        elif tag == "tr":
            self._row = []
        elif tag in ("td", "th"):
            self._cell = []

    def handle_endtag(self, tag):
        if self._section is not None and tag in ("td", "th", "li", "p", "h2", "figcaption"):
            self.sections[self._section].append("\n")
        if tag == "svg":
            self._svg -= 1
        elif tag == "section":
            self._section = None
        elif tag in ("td", "th") and self._cell is not None:
            self._row.append("".join(self._cell))
            self._cell = None
        elif tag == "tr" and self._row is not None:
            head, rows = self.tables[-1]
            if not head:
                head.extend(self._row)
            else:
                rows.append(self._row)
            self._row = None

    def handle_data(self, data):
        if self._svg:
            return
        if self._cell is not None:
            self._cell.append(data)
        if self._section is not None:
            self.sections[self._section].append(data)


def parsed(text: str) -> _Page:
    p = _Page()
    p.feed(text)
    p.close()
    return p


def shown_as(text: str, value: float) -> bool:
    """text is value rounded at the decimals text shows."""
    decimals = len(text.split(".")[1]) if "." in text else 0
    return abs(float(text.replace(",", "")) - value) <= 0.5 * 10 ** -decimals + 1e-12


INTERVAL = re.compile(r"^([\d.]+) \(([\d.]+)-([\d.]+)\)$")


class Figures(unittest.TestCase):
    def test_each_ratio_and_interval_in_the_tables_is_the_records(self):
        for name in RECORDED:
            with self.subTest(name):
                doc = json.loads((RUNS / name / "results.json").read_text())
                p = parsed(page(name).read_text(encoding="utf-8"))
                rows = []
                for head, body in p.tables:
                    if "ratio (CI)" not in head:
                        continue
                    key = None
                    for row in body:
                        cells = dict(zip(head, row))
                        first = cells.get("range") or cells.get("file")
                        if first:
                            key = (first, cells["strings"])
                        rows.append((key, cells["order"], cells["ratio (CI)"]))
                checked = 0
                for cell in doc["cells"]:
                    for order, o in cell["orders"].items():
                        iv = o["ratio_to_sorted"]
                        if iv is None or iv["n"] < 2:
                            continue
                        mine = [shown for (first, strings), od, shown in rows
                                if strings == f"{cell['strings']:,}" and od == order
                                and (first == cell["range"]
                                     or (cell.get("file") or "\0").endswith(first))]
                        self.assertTrue(mine, (cell["range"], order))
                        for shown in mine:
                            m = INTERVAL.match(shown)
                            self.assertIsNotNone(m, shown)
                            for text, value in zip(m.groups(), (iv["median"], iv["low"],
                                                                iv["high"])):
                                self.assertTrue(shown_as(text, value), (shown, iv))
                            checked += 1
                if name != "partial":
                    self.assertGreater(checked, 5)

    def test_the_answers_headlines_are_the_records(self):
        doc = json.loads((RUNS / "quick" / "results.json").read_text())
        answer = "".join(parsed(page("quick").read_text(encoding="utf-8"))
                          .sections["section-the-answer-on-this-machine"])
        cells = {(c["range"], f"{c['strings']:,}"): c for c in doc["cells"]}
        ratios = re.findall(r"([\d.]+) times faster than generated \(95% CI ([\d.]+)-([\d.]+)\)"
                            r"|([\d.]+) \(([\d.]+)-([\d.]+)\) at (\S+), ([\d,]+) strings", answer)
        featured = re.search(r"at (\S+), ([\d,]+) strings, sorted ran", answer)
        self.assertIsNotNone(featured)
        found = 0
        for m in ratios:
            if m[0]:
                cell, shown = cells[featured.groups()], m[:3]
            else:
                cell, shown = cells[(m[6], m[7])], m[3:6]
            iv = cell["orders"]["generated"]["ratio_to_sorted"]
            for text, value in zip(shown, (iv["median"], iv["low"], iv["high"])):
                self.assertTrue(shown_as(text, value), (shown, iv))
            found += 1
        self.assertEqual(found, 3)  # the featured row, and the sweeps' least and most
        walks = re.findall(r"about ([\d,]+) \(95% interval ([\d,]+)-([\d,]+)\) strings of "
                           r"\d+-\d+ bytes after ([\d,]+) repetitions", answer)
        caps = {c["repeat"]: c["crossing"] for p in doc["memorisation"].values()
                for c in p["capacities"]}
        self.assertEqual(len(walks), len(caps))
        for *shown, w in walks:
            c = caps[int(w.replace(",", ""))]
            for text, value in zip(shown, (c["value"], c["low"], c["high"])):
                self.assertTrue(shown_as(text, value), (shown, c))

    def test_the_pages_numbers_are_those_of_results_md(self):
        # Section by section the same numbers in the same order: a figure
        # one form rounds, drops or swaps differs here.
        number = re.compile(r"\d[\d,.]*\d|\d")
        for name in RECORDED:
            with self.subTest(name):
                md = (RUNS / name / "results.md").read_text(encoding="utf-8")
                p = parsed(page(name).read_text(encoding="utf-8"))
                md_sections = re.split(r"^## ", md, flags=re.M)[1:]
                pages = [v for k, v in p.sections.items() if k.startswith("section-")]
                self.assertEqual(len(pages), len([s for s in md_sections
                                                  if not s.startswith(("Warnings", "Glossary"))]))
                # The answer's own lines: the record of the run follows it.
                md_sections[0] = "\n".join(line for line in md_sections[0].splitlines()
                                            if line.startswith("- "))
                for text, mine in zip(md_sections, pages):
                    # The page shows each picture's name under it.
                    words = re.sub(r"\S+\.png, drawn again as SVG|\S+\.png would be here:", "",
                                   "".join(mine))
                    self.assertEqual(number.findall(words), number.findall(
                        text.replace("|---", "")), text.splitlines()[0])


class Ids(unittest.TestCase):
    def test_no_id_twice_and_every_reference_found(self):
        # Every picture defines the same ids of its own: the page keeps
        # them apart, and each picture's references point at its own.
        for name in RECORDED:
            with self.subTest(name):
                text = page(name).read_text(encoding="utf-8")
                ids = parsed(text).ids
                self.assertEqual(len(ids), len(set(ids)))
                refs = re.findall(r"""(?:href=['"]|url\()#([^'")]+)""", text)
                self.assertTrue(refs)
                self.assertEqual([r for r in refs if r not in ids], [])


class Tidy(unittest.TestCase):
    def test_tidy_finds_nothing_wrong(self):
        need("tidy", shutil.which("tidy"))
        hostile = tempfile.NamedTemporaryFile("w", suffix=".html", encoding="utf-8",
                                              delete=False)
        with hostile:
            hostile.write(render_html(HOSTILE, {"a.png": plots.Shown(svg=SVG)}))
        try:
            for path in [page(name) for name in RECORDED] + [Path(hostile.name)]:
                with self.subTest(path.parent.name):
                    r = subprocess.run(["tidy", "-q", "-e", "-utf8", str(path)],
                                       capture_output=True, text=True, timeout=60)
                    self.assertEqual((r.returncode, r.stderr), (0, ""))
        finally:
            os.unlink(hostile.name)


NASTY = "a<b>&amp;\"q\" 'x' <script>alert(1)</script> \udcff\x01 `tick`"
HOSTILE = Report(
    title=f"Run of {NASTY}", partial=True,
    about=[f"builds: {names.code_span(NASTY)}", "Regenerate with `` a`b ``."],
    sections=[Section("The answer on this machine", sentences=[
        f"the walk of {NASTY}", "a name of no space nor slash " + "longfilename" * 40]),
              Section(f"Your files, {NASTY}", head=["file", f"h{NASTY}"],
                      groups=[[[NASTY, "1"]], [["x", NASTY]]],
                      tables=[Table(f"cap {NASTY}", ["k"], [[["2"]]])],
                      pictures=["a.png", "b.png", "c.png"])],
    warnings=[NASTY], short=[], glossary=[("walk", f"means {NASTY}")])
# gnuplot's own escaping, and a name's byte that wasn't UTF-8 as it writes it.
SVG = ("<?xml version=\"1.0\"?>\n<svg width=\"10\" height=\"10\" viewBox=\"0 0 10 10\" "
       "xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
       "<title>Gnuplot</title><defs><path id='gpPt0' d='M0,0 h2'/></defs>"
       "<use xlink:href='#gpPt0' fill=\"#0072b2\"/><text>s&lt;\udcff\x02</text></svg>\n")


class Escaped(unittest.TestCase):
    def test_names_are_shown_as_text_never_as_markup(self):
        text = render_html(HOSTILE, {"a.png": plots.Shown(svg=SVG),
                                     "b.png": plots.Shown(why=f"gnuplot said {NASTY}")})
        seen = []

        class Tags(HTMLParser):
            def handle_starttag(self, tag, attrs):
                seen.append(tag)
        Tags().feed(text)
        self.assertNotIn("script", seen)
        shown = "a<b>&amp;\"q\" 'x' <script>alert(1)</script> \\xff\\x01 `tick`"
        plain = html.unescape(re.sub(r"<[^>]*>", "", text))
        # Title, heading, answer, head, cell, caption, warning, glossary,
        # and the picture's note: each the name as it was, spelt out.
        self.assertGreaterEqual(plain.count(shown), 9, plain)
        self.assertIn(f"<code>{html.escape(shown)}</code>", text)
        self.assertIn("<code>a`b</code>", text)
        self.assertNotIn("\udcff", text)
        self.assertIsNone(re.search(r"[\x00-\x08\x0b\x0c\x0e-\x1f]", text))
        self.assertIn("s&lt;\\xff\\x02</text>", text)

    def test_each_picture_in_its_place_or_why_not(self):
        text = render_html(HOSTILE, {"a.png": plots.Shown(svg=SVG),
                                     "b.png": plots.Shown(why="gnuplot isn't installed")})
        section = text[text.index('<section id="section-your-files'):]
        a, b = section.index('id="picture-a"'), section.index('id="picture-b"')
        self.assertLess(section.index("</table>"), a)
        self.assertLess(a, b)
        self.assertIn("b.png would be here: gnuplot isn&#x27;t installed.", section)
        # No figures for c.png: nothing said of it.
        self.assertNotIn("c.png", text)
        # Its ids its own, its references with them; no size of its own.
        self.assertIn("id='a-gpPt0'", text)
        self.assertIn("xlink:href='#a-gpPt0' fill=\"#0072b2\"", text)
        self.assertNotIn('width="10"', text)
        self.assertNotIn("<?xml", text)


class Terms(unittest.TestCase):
    GLOSSARY = [("walk", ""), ("branch-free walk", ""), ("W", ""), ("C(W)", ""),
                ("ns/string, ns/byte", ""), ("the order effect", ""), ("sorted", ""),
                ("sorted/generated", "")]

    def links(self, *sentences: str) -> list[tuple[str, str]]:
        r = Report("t", False, [], [Section("s", sentences=list(sentences))], [], [],
                   self.GLOSSARY)
        return re.findall(r'<a class="term" href="#([^"]+)">([^<]+)</a>', render_html(r, {}))

    def test_each_term_linked_once_where_it_first_appears(self):
        cases = [
            # The longer term first, then the shorter one on its own.
            (["a branch-free walk, then a walk"],
             [("term-branch-free-walk", "branch-free walk"), ("term-walk", "walk")]),
            (["C(W) at W 64"], [("term-c-w", "C(W)"), ("term-w", "W")]),
            # Plural and capital; and once only, across sentences.
            (["Walks and walks", "a walk"], [("term-walk", "Walks")]),
            # A term of two forms by whichever comes first.
            (["ns/byte then ns/string"], [("term-ns-string-ns-byte", "ns/byte")]),
            (["The order effect"], [("term-the-order-effect", "The order effect")]),
            # A term that begins with another is found whole.
            (["sorted/generated, then sorted"],
             [("term-sorted-generated", "sorted/generated"), ("term-sorted", "sorted")]),
            # Not inside another word.
            (["sidewalk, Wx, walker"], []),
        ]
        for sentences, want in cases:
            with self.subTest(sentences):
                self.assertEqual(self.links(*sentences), want)


class Pictures(unittest.TestCase):
    def test_without_gnuplot_each_picture_says_why(self):
        shown, warned = {}, []
        j = judge(recorded.read(RUNS / "quick"))
        with tempfile.TemporaryDirectory() as d, \
                mock.patch.object(plots.shutil, "which", return_value=None):
            self.assertEqual(plots.draw(j, Path(d), warned.append, True, shown), [])
        with tempfile.TemporaryDirectory() as scratch:
            wanted = {f"{n}.png" for n in plots.scripts(j, Path(scratch))}
        self.assertEqual(set(shown), wanted)
        self.assertTrue(all("gnuplot isn't installed" in s.why and s.svg is None
                            for s in shown.values()))
        self.assertEqual(len(warned), 1)

    @unittest.skipUnless(shutil.which("gnuplot"), "gnuplot isn't installed")
    def test_each_picture_drawn_as_svg_too(self):
        shown = {}
        j = judge(recorded.read(RUNS / "files"))
        with tempfile.TemporaryDirectory() as d:
            drawn = plots.draw(j, Path(d), self.fail, True, shown)
        self.assertEqual(sorted(shown), sorted(p.name for p in drawn))
        for name, s in shown.items():
            self.assertTrue(s.svg.startswith("<?xml") and "</svg>" in s.svg, name)


if __name__ == "__main__":
    unittest.main()
