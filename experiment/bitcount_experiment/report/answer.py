"""The answer on this machine, first in the report, and again in a few
lines at the end of the terminal's, which is what stays on the screen."""
from __future__ import annotations

from .. import stability
from ..figures import BuildFigures
from ..run_data import Experiment
from .answers import capacity_answer, extremes, file_headline, file_verdict, headline
from ..judged import Held, Judged
from .phrases import build_prefix, cell_verdict
from .document import ANSWER, Section


def answer_sentences(bfs: list[BuildFigures], exp: Experiment, held: Held) -> list[str]:
    """The headline per build, the probe's capacity where it was measured,
    and each file's headline."""
    several = len(bfs) > 1
    out = []
    for bf in bfs:
        if (h := headline(bf)) is not None:
            out.append(h)
        if (c := capacity_answer(exp.probe.get(str(bf.build.path)),
                                 held.count_lengths)) is not None:
            out.append(f"{bf.build.label}: {c}" if several else c[0].upper() + c[1:])
    out += [build_prefix(several, bf.build) + file_headline(cf) for bf in bfs
            for cf in bf.files]
    # What the intervals cover: a machine that changed under the run, or
    # one that was busy, moves another run's figures by more.
    out += [s for bf in bfs for cf in answered(bf) if (s := stability.drift_sentence(cf.cell))]
    if (s := stability.load_sentence(exp.warnings)) is not None:
        out.append(s)
    return out


def answered(bf: BuildFigures) -> list:
    """The cells whose ratios the answer gives: the featured one, the
    sweeps' smallest and largest effect, and the user's files."""
    found = [bf.featured_figures] if bf.featured_figures is not None else []
    found += [cf for cf in extremes(bf) if cf not in found]
    return found + bf.files


def short_answer(bfs: list[BuildFigures], exp: Experiment, held: Held) -> list[str]:
    """The answer in a line or two a build: what stays on the screen."""
    out = []
    for bf in bfs:
        said = []
        if (main := bf.featured_figures) is not None:
            said.append(f"at {main.cell.dataset.name}, {cell_verdict(main)}")
        if (c := capacity_answer(exp.probe.get(str(bf.build.path)),
                                 held.count_lengths, glossed=False)) is not None:
            said.append(c)
        said += [f"{cf.cell.dataset.label}, " + (
            f"too small to time ({cf.fastest_ms:g} ms)"
            if cf.too_small else file_verdict(cf)) for cf in bf.files]
        if said:
            out.append(f"{bf.build.label}: " + "; ".join(said))
    return out


def sections(j: Judged) -> list[Section]:
    return [Section(ANSWER, sentences=answer_sentences(j.builds, j.record, j.held))]
