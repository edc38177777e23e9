"""Why the orders differ, computed from the run it explains: the data's
facts, and the simulated branch sites of the cell the report features."""
from __future__ import annotations

from .. import figures
from ..figures import BuildFigures
from ..run_data import Simulation
from .document import Section
from .reasons import bits_sentence, order_sentence, sites_sentence
from .phrases import ratio_text, site_share, MIN_ROUNDS, SIM
from ..judged import Judged


def byte_loop_sentence(bf: figures.BuildFigures) -> str | None:
    """For a branch-free build, whose byte loop is its only data-dependent
    branch: the fixed-length row shows whether the gain elsewhere is the
    byte loop's. Said only where the intervals support it."""
    if bf.build.form != "branch-free":
        return None
    cfs = [cf for cf in bf.sweep("length") if not cf.too_small]
    fixed = [cf for cf in cfs if cf.cell.dataset.lo == cf.cell.dataset.hi > 1]
    varied = [cf for cf in cfs if cf.cell.dataset.lo < cf.cell.dataset.hi]
    ivs = [cf.orders["generated"].ratio for cf in fixed + varied]
    if not fixed or not varied or any(iv is None or iv.n < MIN_ROUNDS for iv in ivs):
        return None
    control = fixed[0].orders["generated"].ratio
    gained = [cf for cf in varied if cf.orders["generated"].ratio.low > 1.0]
    if not control.low <= 1.0 <= control.high or not gained:
        return None
    gains = [cf.orders["generated"].ratio for cf in gained]
    rows = ", ".join(cf.cell.dataset.range for cf in gained)
    d = fixed[0].cell.dataset
    text = (f"In this branch-free build the byte loop is the only branch the data decides, "
            f"and at {d.range}, where every string is {d.lo} bytes long, its pattern is the "
            f"same for every string: there sorted and generated ran alike "
            f"({ratio_text(control)}), while at {rows} sorted ran faster ("
            + (f"{gains[0].median:.2f}, its interval above 1" if len(gains) == 1 else
               f"{min(iv.median for iv in gains):.2f} to "
               f"{max(iv.median for iv in gains):.2f}, each interval above 1")
            + "). So where this build gains, the gain is the byte loop's")
    sim = fixed[0].orders["generated"].simulation
    loop = [f for f in sim.sites if f.site == "byte loop"] if isinstance(sim, Simulation) \
        else []
    if loop and loop[0].branches:
        text += f"; {SIM} its byte loop mispredicts {site_share(loop[0])} at {d.range}"
    return text + "."


def why(bf: figures.BuildFigures, glossed: bool = True) -> list[str]:
    """The sentences that explain a build's figures, from the featured
    cell's data facts and simulated sites; glossed, with what the counter
    its bits are judged by is."""
    cell, cf = bf.featured, bf.featured_figures
    out = []
    if cell is not None and cell.dataset.facts is not None:
        out.append(bits_sentence(cell.dataset.name, cell.dataset.facts, glossed))
        if (s := order_sentence(cell.dataset.facts)) is not None:
            out.append(s)
    if cf is not None and (s := sites_sentence(cf)) is not None:
        out.append(s)
    if (s := byte_loop_sentence(bf)) is not None:
        out.append(s)
    return out


def why_sections(bfs: list[BuildFigures]) -> list[Section]:
    # The counter is glossed in the first build's why alone.
    first = next((bf for bf in bfs if bf.featured is not None
                  and bf.featured.dataset.facts is not None), None)
    return [Section(f"Why, {bf.build.label}", sentences=reasons) for bf in bfs
            if (reasons := why(bf, bf is first))]


def sections(j: Judged) -> list[Section]:
    return why_sections(j.builds)
