"""results.html: the report as one page that needs a browser alone (no
network, no script): the answer first, then the record of the run, the why,
the tables with their pictures inline as SVG, the warnings, and a glossary
that each term links to where it first appears."""
from __future__ import annotations

import html
import re

from .. import names
from .document import ANSWER, Report, Section

CSS = """\
:root { color-scheme: light; }
body { margin: 0 auto; max-width: 72rem; padding: 0 1rem 3rem; color: #1b1b1b;
  background: #fff; font: 16px/1.5 system-ui, "Segoe UI", "DejaVu Sans", sans-serif;
  overflow-wrap: anywhere; }
h1 { font-size: 1.5rem; line-height: 1.25; margin: 1.5rem 0 1rem; }
h2 { font-size: 1.2rem; line-height: 1.3; margin: 2.5rem 0 .75rem; padding-bottom: .2rem;
  border-bottom: 1px solid #d8d8d8; }
ul { padding-left: 1.25rem; }
li { margin: .25rem 0; }
code { font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: .875em;
  background: #f1f1f1; padding: 0 .2em; border-radius: 3px; }
a { color: #005a8c; }
a.term { color: inherit; text-decoration: underline dotted #666; text-underline-offset: .2em; }
.answer { background: #eef5fa; border-left: 4px solid #0072b2; padding: .1rem 1rem .1rem .75rem; }
.answer h2 { border: 0; margin-top: 1rem; }
.partial { background: #fff4d6; border-left: 4px solid #d55e00; padding: .5rem .75rem; }
.about { color: #444; font-size: .9rem; }
nav ul { columns: 18rem; font-size: .9rem; }
.legend { font-size: .875rem; color: #444; }
.caption { margin: 1.25rem 0 .25rem; font-weight: 600; }
.table, .svg { overflow-x: auto; border: 1px solid #d8d8d8; border-radius: 4px;
  /* A shadow on the side that scrolls further, and none once scrolled there. */
  background: linear-gradient(to right, #fff 30%, #fff0) left / 2rem 100% no-repeat local,
    linear-gradient(to left, #fff 30%, #fff0) right / 2rem 100% no-repeat local,
    radial-gradient(farthest-side at 0 50%, #0003, #0000) left / .8rem 100% no-repeat scroll,
    radial-gradient(farthest-side at 100% 50%, #0003, #0000) right / .8rem 100% no-repeat
    scroll; }
.table { margin: .5rem 0 1rem; width: fit-content; max-width: 100%; box-sizing: border-box; }
table { border-collapse: collapse; font-size: .875rem; font-variant-numeric: tabular-nums; }
th, td { padding: .2rem .6rem; text-align: left; white-space: nowrap; overflow-wrap: normal; }
thead th { border-bottom: 1px solid #c8c8c8; }
tbody + tbody { border-top: 1px solid #c8c8c8; }
figure { margin: 1.25rem 0; }
/* As wide as the page up to the picture's own size; on a phone wider than
   the screen, so that its words stay legible, its box scrolling sideways. */
.svg svg { display: block; width: 100%; height: auto; min-width: 45rem; max-width: 1000px; }
figcaption { font-size: .8rem; color: #555; margin-top: .25rem; }
.missing { border: 1px dashed #999; border-radius: 4px; padding: 1rem; color: #444;
  background: #f8f8f8; margin: 0; }
dl.glossary dt { font-weight: 600; margin-top: .6rem; }
dl.glossary dt:target { background: #fff0b3; }
dl.glossary dd { margin: 0 0 0 1.25rem; }
@media (max-width: 40rem) { h1 { font-size: 1.3rem; } h2 { font-size: 1.1rem; } }
"""


def _slug(text: str) -> str:
    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-") or "x"


def _ids(texts, prefix: str) -> list[str]:
    """An id for each text, from its words, none twice."""
    out, taken = [], set()
    for text in texts:
        base = f"{prefix}-{_slug(text)[:48].strip('-')}"
        ident, n = base, 2
        while ident in taken:
            ident, n = f"{base}-{n}", n + 1
        taken.add(ident)
        out.append(ident)
    return out


def _plain(text: str) -> str:
    """Text as one line with control characters and bytes that weren't
    UTF-8 spelled out, escaped for HTML."""
    return html.escape(names.readable(names.one_line(text)), quote=True)


class _Terms:
    """Links each glossary term, the first time the page's text names it,
    to its entry; a term of several forms (as "ns/string, ns/byte") by
    whichever comes first."""

    def __init__(self, glossary: list[tuple[str, str]], ids: list[str]):
        self.form_of: dict[str, int] = {}
        patterns = []
        for i, (term, _) in enumerate(glossary):
            for form in term.split(", "):
                key = self._key(form)
                if key in self.form_of:
                    continue
                self.form_of[key] = i
                patterns.append((len(form), self._pattern(form)))
        # Longest first, so that "sorted/generated" is found before "sorted".
        patterns.sort(key=lambda p: p[0], reverse=True)
        self.regex = re.compile(r"(?<![\w-])(?:" + "|".join(p for _, p in patterns)
                                + r")(?![\w-])")
        self.ids = ids
        self.linked: set[int] = set()

    @staticmethod
    def _key(form: str) -> str:
        form = form[4:] if form.startswith("the ") else form
        return form[:1].lower() + form[1:]

    @staticmethod
    def _pattern(form: str) -> str:
        the = form.startswith("the ")
        form = form[4:] if the else form
        first = re.escape(form[0])
        if form[0].islower():
            first = f"[{form[0]}{form[0].upper()}]"
        plural = "s?" if len(form) > 2 and form[-1].isalpha() and form[-1] != "s" else ""
        return ("(?:[Tt]he )?" if the else "") + first + re.escape(form[1:]) + plural

    def _index(self, found: str) -> int | None:
        found = found[4:] if found[:4] in ("the ", "The ") else found
        key = found[:1].lower() + found[1:]
        i = self.form_of.get(key)
        if i is None and key.endswith("s"):
            i = self.form_of.get(key[:-1])
        return i

    def html(self, text: str) -> str:
        """text escaped, with each term it names first linked."""
        text = names.readable(names.one_line(text))
        out, at = [], 0
        for m in self.regex.finditer(text):
            i = self._index(m.group())
            if i is None or i in self.linked:
                continue
            self.linked.add(i)
            shown = html.escape(m.group(), quote=True)
            out += [html.escape(text[at:m.start()], quote=True),
                    f'<a class="term" href="#{self.ids[i]}">{shown}</a>']
            at = m.end()
        out.append(html.escape(text[at:], quote=True))
        return "".join(out)


_CODE = re.compile(r"(?<!`)(`+)(?!`)(.+?)(?<!`)\1(?!`)")


def _with_code(text: str) -> str:
    """A line of the run's record, whose Markdown code spans (a path, the
    command) are shown as code."""
    out, at = [], 0
    for m in _CODE.finditer(text):
        code = m.group(2)
        if code.startswith(" ") and code.endswith(" ") and code.strip():
            code = code[1:-1]
        out += [_plain(text[at:m.start()]), f"<code>{_plain(code)}</code>"]
        at = m.end()
    out.append(_plain(text[at:]))
    return "".join(out)


def _table(head: list[str], groups: list[list[list[str]]], label: str, terms: _Terms
           ) -> list[str]:
    # Its own box scrolls sideways on a narrow screen, never the page.
    out = [f'<div class="table" role="region" tabindex="0" aria-label="{_plain(label)}">',
           "<table>", "<thead>", "<tr>"
           + "".join(f'<th scope="col">{terms.html(h)}</th>' for h in head) + "</tr>",
           "</thead>"]
    for group in groups:
        if not group:
            continue
        out.append("<tbody>")
        out += ["<tr>" + "".join(f"<td>{terms.html(c)}</td>" for c in row) + "</tr>"
                for row in group]
        out.append("</tbody>")
    return out + ["</table>", "</div>"]


_CONTROL = re.compile(r"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]")
_SVG_ID = re.compile(r"""\bid=(['"])([^'"]+)\1""")
_SVG_REF = re.compile(r"""#([^'"()\s#]+)(?=['")])""")


def svg_inline(svg: str, name: str) -> str:
    """gnuplot's SVG as an element of the page: no XML prologue, its size
    the page's to set, its ids its own (every picture defines the same)."""
    start = svg.find("<svg")
    svg = svg[start:].strip() if start >= 0 else ""
    stem = _slug(name.rsplit(".", 1)[0])
    ids = {m.group(2) for m in _SVG_ID.finditer(svg)}
    svg = _SVG_ID.sub(lambda m: f"id={m.group(1)}{stem}-{m.group(2)}{m.group(1)}", svg)
    svg = _SVG_REF.sub(lambda m: f"#{stem}-{m.group(1)}" if m.group(1) in ids else m.group(),
                       svg)
    root_end = svg.find(">") + 1
    root = re.sub(r"""\s(width|height)=(['"])[^'"]*\2""", "", svg[:root_end])
    root = root.replace("<svg", f'<svg role="img" aria-label="{_plain(name)}"', 1)
    svg = root + svg[root_end:]
    svg = svg.replace("<title>Gnuplot</title>", f"<title>{_plain(name)}</title>", 1)
    # Bytes of a name that weren't UTF-8 as \xNN, and no control
    # character, which HTML doesn't allow.
    return _CONTROL.sub(lambda m: f"\\x{ord(m.group()):02x}", names.readable(svg))


def _picture(name: str, shown) -> list[str]:
    stem = _slug(name.rsplit(".", 1)[0])
    if shown is not None and shown.svg:
        return [f'<figure id="picture-{stem}">', '<div class="svg">',
                svg_inline(shown.svg, name), "</div>",
                f"<figcaption>{_plain(name)}, drawn again as SVG</figcaption>", "</figure>"]
    why = shown.why if shown is not None else "no picture was drawn"
    return [f'<figure id="picture-{stem}">',
            f'<p class="missing">{_plain(name)} would be here: {_plain(why)}.</p>', "</figure>"]


def _section(s: Section, ident: str, terms: _Terms, pictures: dict, answer=False
             ) -> list[str]:
    out = [f'<section id="{ident}"' + (' class="answer">' if answer else ">"),
           f"<h2>{_plain(s.title)}</h2>"]
    if s.legend:
        out += ['<ul class="legend">'] + [f"<li>{terms.html(line)}</li>" for line in s.legend]
        out.append("</ul>")
    for t in s.every_table():
        if t.caption:
            out.append(f'<p class="caption">{terms.html(t.caption)}:</p>')
        out += _table(t.head, t.groups, t.caption or s.title, terms)
    if s.sentences:
        out += ["<ul>"] + [f"<li>{terms.html(x)}</li>" for x in s.sentences] + ["</ul>"]
    for name in s.pictures:
        # A picture there were no figures for isn't one the page misses.
        if name in pictures:
            out += _picture(name, pictures[name])
    return out + ["</section>"]


def render_html(r: Report, pictures: dict) -> str:
    """results.html, each section's pictures read from pictures: the
    plots.Shown of each PNG name, its SVG or why there is none."""
    glossary_ids = _ids([term for term, _ in r.glossary], "term")
    terms = _Terms(r.glossary, glossary_ids)
    ids = _ids([s.title for s in r.sections], "section")
    title = r.title + (" (partial)" if r.partial else "")
    out = ["<!DOCTYPE html>", '<html lang="en">', "<head>", '<meta charset="utf-8">',
           '<meta name="viewport" content="width=device-width, initial-scale=1">',
           f"<title>{_plain(title)}</title>", "<style>", CSS.rstrip("\n"), "</style>",
           "</head>", "<body>", "<main>", f"<h1>{_plain(title)}</h1>"]
    if r.partial:
        out.append('<p class="partial"><strong>Partial</strong>: the run was interrupted; '
                   "these are the rounds completed so far.</p>")
    first = 1 if r.sections and r.sections[0].title == ANSWER else 0
    for s, ident in zip(r.sections[:first], ids):
        out += _section(s, ident, terms, pictures, answer=True)
    # The record of the run: a "model" there is the processor's, no term.
    out += [f'<p class="about">{_with_code(line)}</p>' for line in r.about]
    rest = list(zip(r.sections[first:], ids[first:]))
    extra = ([("Warnings", "warnings")] if r.warnings else []) + (
        [("Glossary", "glossary")] if r.glossary else [])
    if rest or extra:
        out += ['<nav aria-label="Contents">', "<ul>"]
        out += [f'<li><a href="#{ident}">{_plain(s.title)}</a></li>' for s, ident in rest]
        out += [f'<li><a href="#{ident}">{name}</a></li>' for name, ident in extra]
        out += ["</ul>", "</nav>"]
    for s, ident in rest:
        out += _section(s, ident, terms, pictures)
    if r.warnings:
        out += ['<section id="warnings">', "<h2>Warnings</h2>", "<ul>"]
        out += [f"<li>{terms.html(w)}</li>" for w in r.warnings] + ["</ul>", "</section>"]
    if r.glossary:
        out += ['<section id="glossary">', "<h2>Glossary</h2>", '<dl class="glossary">']
        for (term, meaning), ident in zip(r.glossary, glossary_ids):
            out += [f'<dt id="{ident}">{_plain(term)}</dt>', f"<dd>{_plain(meaning)}</dd>"]
        out += ["</dl>", "</section>"]
    out += ["</main>", "</body>", "</html>"]
    return "\n".join(out) + "\n"
