"""The user's files: each file's own order against a random one, what
sorting it would gain, and what its reading did to it."""
from __future__ import annotations

from .. import figures
from ..figures import BuildFigures
from ..run_data import Reading
from .answers import file_headline
from . import sim_source
from .document import Section
from .reasons import bits_sentence, compared_orders, order_sentence, sites_sentence
from .phrases import LARGE_SHARE, build_prefix, lengths_text, part_pct, pct
from .timing_table import sim_note, table_rows, FILE_HEAD
from ..judged import Judged


FILE_LEGEND = ["file: as the command line named it; MB: the size of its strings as bitcount "
               "reads them, one a line (less than the file's own where its reading drops bytes); "
               "given: its lines in their own order; shuffled: the random baseline"]


def file_notes(d) -> list[str]:
    out = [f"{d.label} holds {d.strings:,} strings of {lengths_text(d.lo, d.hi)} as bitcount reads "
           f"it (split at newlines, in pieces of at most 1,023 bytes, empty ones skipped)"]
    if d.simulated_strings is not None:
        out.append(f"The simulation of {d.label} covers its first {d.simulated_strings:,} "
                   f"strings of {d.strings:,}, in each order")
    return out


def file_why(cf: figures.CellFigures, glossed: bool = False) -> list[str]:
    """The facts of a user's file and its simulated sites, in the orders
    its answer speaks of: given, shuffled and sorted; glossed, with what
    the counter its bits are judged by is."""
    d = cf.cell.dataset
    out = file_notes(d)
    if (r := reading_sentence(d.label, d.reading)) is not None:
        out.append(r)
    if d.facts is not None:
        out.append(bits_sentence(d.label, d.facts, glossed))
        if (s := order_sentence(d.facts, compared_orders(cf))) is not None:
            out.append(s)
    if (s := sites_sentence(cf)) is not None:
        out.append(s)
    return out


def reading_sentence(label: str, reading: Reading | None) -> str | None:
    """What bitcount's reading rules did to a file, where it changes what
    was timed: many bytes dropped at NULs, many in lines split into
    1,023-byte pieces, or one-byte carriage-return strings from CRLF blank
    lines. None where they did nothing worth a word (or weren't counted)."""
    if reading is None or reading.file_bytes == 0:
        return None
    size = reading.file_bytes
    said = []
    if reading.nul_dropped_bytes / size >= LARGE_SHARE:
        said.append(f"{reading.nul_dropped_bytes:,} bytes "
                    f"({pct(100 * reading.nul_dropped_bytes / size)}) were dropped, each "
                    "after a NUL byte in its line, as bitcount reads a line only up to its NUL")
    if reading.split_bytes / size >= LARGE_SHARE:
        one = reading.split_lines == 1
        said.append(f"{reading.split_lines:,} line{'' if one else 's'} longer than 1,023 bytes "
                    f"({pct(100 * reading.split_bytes / size)} of the bytes) "
                    f"{'was' if one else 'were'} split into 1,023-byte pieces, each counted as "
                    "a string")
    if reading.cr_strings:
        said.append(f"{reading.cr_strings:,} of its strings "
                    f"{'is' if reading.cr_strings == 1 else 'are each'} a lone carriage return, "
                    "the blank lines of a file with CRLF line ends")
    if not said:
        return None
    # The newlines too are bytes not counted: said, so that what follows the
    # colon isn't taken for all that went uncounted.
    newlines = (f", its {reading.newlines:,} newline{'' if reading.newlines == 1 else 's'} "
                "not counted") if reading.newlines else ""
    return (f"Of {label}'s {size:,} bytes, bitcount counted {reading.counted_bytes:,} "
            f"({part_pct(reading.counted_bytes / size)}{newlines}): " + "; ".join(said))


def file_sections(bfs: list[BuildFigures], partial: bool) -> list[Section]:
    """A table of the user's files per build: each file's own order against
    a random one, and what sorting would gain; no control warning, for a
    file's order is no random draw."""
    sections = []
    # The counter is glossed where it is first named: by the why, where a
    # build's featured cell has facts, else by the first file's.
    glossed = not any(bf.featured is not None and bf.featured.dataset.facts is not None
                      for bf in bfs)
    for bf in bfs:
        if not bf.files:
            continue
        section = Section(f"Your files, {bf.build.label}", head=FILE_HEAD, legend=FILE_LEGEND,
                          groups=[table_rows(cf, partial) for cf in bf.files])
        for cf in bf.files:
            section.sentences.append(build_prefix(len(bfs) > 1, bf.build)
                                     + file_headline(cf))
            section.sentences += file_why(cf, glossed and cf.cell.dataset.facts is not None)
            glossed = glossed and cf.cell.dataset.facts is None
        if (n := sim_note(bf.files, partial)) is not None:
            section.sentences.append(n)
        sections.append(section)
    return sections


def sections(j: Judged) -> list[Section]:
    found = file_sections(j.builds, j.partial)
    if found:
        found[0].pictures = ["file_ratios.png", "file_sites.png"]
    for bf, section in zip([bf for bf in j.builds if bf.files], found):
        # A build of no sweeps and no predictor models says here where its
        # sim miss figures came from.
        if not bf.generated and sim_source.tried(j.record, bf.build) and \
                not sim_source.with_models(j.record, bf.build):
            section.sentences.append(sim_source.source_sentence(j.record, bf.build,
                                                                j.held.simulation))
    return found
