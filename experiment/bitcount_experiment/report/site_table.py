"""The branch sites of the featured cell: each site's simulated
mispredicted share in every order."""
from __future__ import annotations

from ..figures import BuildFigures
from ..run_data import ORDERS, Simulation
from .document import Section
from .phrases import site_share
from ..judged import Judged


SITE_HEAD = ["site"] + list(ORDERS)


def site_rows(cell) -> list[list[str]] | None:
    """Per site, the mispredicted share of its branches in each order, and
    its branches per string; None without every order's site figures."""
    sims = {o: cell.simulation.get(o) for o in ORDERS}
    if not all(isinstance(s, Simulation) and s.sites for s in sims.values()):
        return None
    rows = []
    for name in [f.site for f in sims["generated"].sites]:
        row = [name]
        for o in ORDERS:
            f = next((f for f in sims[o].sites if f.site == name), None)
            if f is None or f.branches == 0:
                row.append("-")
            else:
                row.append(f"{site_share(f)} of "
                           f"{f.branches / cell.dataset.strings:.2f}/str")
        rows.append(row)
    return rows


def site_sections(bfs: list[BuildFigures]) -> list[Section]:
    sections = []
    for bf in bfs:
        cell = bf.featured
        rows = None if cell is None else site_rows(cell)
        if rows is not None:
            sections.append(Section(
                f"Branch sites: {cell.dataset.name}, {bf.build.label}",
                legend=["site: a conditional branch of string_bit_count, by the work it does",
                        "each order: the simulated mispredicted share of the site's branches, "
                        "of its branches per string"],
                head=SITE_HEAD, groups=[rows]))
    return sections


def sections(j: Judged) -> list[Section]:
    found = site_sections(j.builds)
    if found:
        found[0].pictures = ["branch_sites.png"]
    return found
