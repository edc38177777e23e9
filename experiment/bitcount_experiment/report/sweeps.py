"""The length and count sweeps: a table per sweep and build, a sentence a
row, and the control's and the reversed order's word where they have one."""
from __future__ import annotations

from .. import figures
from ..figures import BuildFigures, CellFigures
from ..run_data import BASELINE, Simulation
from . import sim_source
from .document import Section
from ..judged import Held, Judged
from .phrases import bound, build_prefix, cell_verdict, ratio_text, sim_column, MIN_ROUNDS
from .timing_table import sim_note, table_rows, unexplained_sentence, SWEEP_HEAD


AXES = (("length", "Length sweep"), ("count", "Count sweep"))


def sweep_caption(held: Held, axis: str) -> str:
    if axis == "length":
        return f"{held.strings:,} strings in every row"
    return "lengths {}-{} in every row".format(*held.count_lengths)


def faster_sentence(cf: CellFigures, build_prefix: str = "") -> str:
    d = cf.cell.dataset
    gen = cf.orders["generated"]
    sim = (f"simulated mispredictions {sim_column(gen.simulation)} -> "
           f"{sim_column(cf.orders[BASELINE].simulation)}")
    if not isinstance(gen.simulation, Simulation):
        sim = "simulated mispredictions unavailable"
    return f"{build_prefix}{d.range}, {d.strings:,} strings: {cell_verdict(cf)}; {sim}"


def control_sentence(cf: CellFigures) -> str | None:
    if cf.control_holds is not False or cf.too_small:
        return None
    c = cf.control
    return (f"the shuffled control did not time like generated on {cf.cell.dataset.name} "
            f"(shuffled/generated {bound(c.median)}, {c.ci_name} "
            f"{bound(c.low)}-{bound(c.high)}): "
            "something besides the order differs between the runs")


def reversed_sentence(cfs: list[figures.CellFigures]) -> str | None:
    """reversed timed like sorted only where each interval holds 1; the
    rows where it doesn't are named."""
    decided = [cf for cf in cfs if (iv := cf.orders["reversed"].ratio) is not None
               and iv.n >= MIN_ROUNDS]
    if not decided:
        return None
    off = [cf for cf in decided
           if not cf.orders["reversed"].ratio.low <= 1.0 <= cf.orders["reversed"].ratio.high]
    if not off:
        return (f"reversed timed like sorted in every row with {MIN_ROUNDS} rounds or more: "
                "each interval holds 1")
    named = ", ".join(f"{cf.cell.dataset.name} reversed "
                      f"{ratio_text(cf.orders['reversed'].ratio)}" for cf in off)
    rest = len(decided) - len(off)
    return (f"reversed did not time like sorted at {named}: "
            f"{'its interval leaves' if len(off) == 1 else 'their intervals leave'} out 1"
            + (f"; in the other {rest} row{'s' if rest != 1 else ''} it did" if rest else ""))


def sweep_sections(bfs: list[BuildFigures], held: Held, partial: bool) -> list[Section]:
    """A table per sweep and build that has rows, a sentence per row."""
    sections = []
    for axis, title in AXES:
        for bf in bfs:
            cfs = bf.sweep(axis)
            if not cfs:
                continue
            section = Section(f"{title}: {sweep_caption(held, axis)}, {bf.build.label}",
                              head=SWEEP_HEAD, groups=[table_rows(cf, partial) for cf in cfs])
            for cf in cfs:
                section.sentences.append(faster_sentence(cf, build_prefix(len(bfs) > 1, bf.build)))
                if (c := control_sentence(cf)) is not None:
                    section.sentences.append(c)
                if (u := unexplained_sentence(cf)) is not None:
                    section.sentences.append(build_prefix(len(bfs) > 1, bf.build) + u)
            if (r := reversed_sentence([cf for cf in cfs if not cf.too_small])):
                section.sentences.append(r)
            if (n := sim_note(cfs, partial)) is not None:
                section.sentences.append(n)
            sections.append(section)
    return sections


# Each picture draws every build's sweep: it goes with the sweep's first table.
PICTURES = {"Length sweep": ["ratio_by_range.png", "time_per_mb.png"],
            "Count sweep": ["ratio_by_count.png"]}


def sections(j: Judged) -> list[Section]:
    found = sweep_sections(j.builds, j.held, j.partial)
    for title, pictures in PICTURES.items():
        first = next((x for x in found if x.title.startswith(title + ":")), None)
        if first is not None:
            first.pictures = pictures
    for bf in j.builds:
        # Where no predictor models are shown, the build's first sweep says
        # where its sim miss figures came from.
        first = next((x for x in found if x.title.endswith(f", {bf.build.label}")), None)
        if first is not None and sim_source.tried(j.record, bf.build) and \
                not sim_source.with_models(j.record, bf.build):
            first.sentences.append(sim_source.source_sentence(j.record, bf.build,
                                                              j.held.simulation))
    return found
