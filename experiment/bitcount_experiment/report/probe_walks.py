"""The memorisation probe: the walks of every W, their verdicts, C(W), the
learning curves, the period control and the cost of a miss."""
from __future__ import annotations

from .. import memorisation, UNAVAILABLE
from ..model import Experiment
from .document import Section
from .phrases import interval_cell
from ..judged import Judged


def _pair(g: float | None, s: float | None) -> str:
    return UNAVAILABLE if g is None or s is None else f"{g:.2f}>{s:.2f}"


def _sim_pair(p, partial: bool) -> str:
    """A walk's simulated misses a string, or why there are none."""
    if partial and not p.simulation:
        return "interrupted"
    return _pair(p.simulated_misses_per_string("generated"),
                 p.simulated_misses_per_string("sorted"))


def probe_rows(figs, hardware: bool, partial: bool = False) -> list[list[str]]:
    rows = []
    for f in figs:
        p = f.point
        hw = _pair(*(None if (m := p.hardware_median("misses", o)) is None else m / p.k
                     for o in ("generated", "sorted")))
        rows.append([f"{p.k * p.copies:,}", f"{p.repeat:,}", f"{p.median_ns('generated'):.2f}",
                     f"{p.median_ns('sorted'):.2f}", interval_cell(p.interval()),
                     "{}/{}".format(*f.learned_pairs),
                     "" if f.share is None else f"{f.share:.2f}", f.verdict,
                     _sim_pair(p, partial),
                     _pair(f.implied["generated"], f.implied["sorted"])]
                    + ([hw] if hardware else []))
    return rows


PROBE_HEAD = ["k", "W", "gen ns", "sort ns", "gen/sorted (CI)", "learned", "share",
              "verdict", "sim miss", "est. miss"]


PROBE_LEGEND = [
    "k: strings in the walk, every size walked pair after pair in turn; W: untimed walks of "
    "them before each timed one",
    "gen ns, sort ns: the median ns per string of the timed walk, in each order "
    "(memorisation.csv adds the branch-free walk's, timed in the same pairs)",
    "gen/sorted: the median of the pair-by-pair ratios, with its interval",
    "learned: the pairs learned by the midpoint rule (the learned line), of all; share: the "
    "share of learned pairs C(W) is fitted from, over the pairs as the host ran them; "
    "verdict: "
    "learned or not learned where most pairs were or were not, by more than one pair, else "
    "undecided",
    "sim miss: simulated misses per string on one pass, generated>sorted",
    "est. miss: estimated hardware misses per string, generated>sorted: the time above "
    "the same pair's branch-free walk over the cost of one miss",
]


def _probe_sentences(probed, lengths: tuple[int, int]) -> list[str]:
    per_string = memorisation.branches_per_string(probed)
    out = []
    for cap in probed.capacities:
        out.append(memorisation.verdict_sentence(cap))
        if (c := memorisation.capacity_sentence(cap, lengths, per_string,
                                                probed.branches_all)) is not None:
            out.append(c)
    out += [s for s in (memorisation.phase_sentence(probed),) if s]
    out += memorisation.falling_sentences(probed)
    if (e := memorisation.effect_sentence(probed)) is not None:
        out.append(e)
    figs = memorisation.point_figures(probed)
    kinds = {f.baseline for f in figs if f.baseline}
    if kinds:
        out.append("The estimated misses are reckoned from " + " and ".join(sorted(kinds))
                   + " of the same strings; rows without one say unavailable")
    elif any(f.point.form == "branch-free" for f in figs):
        out.append("This build is branch-free: its own walk is the baseline, so no misses "
                   "are estimated")
    out += [memorisation.curve_sentence(c) for c in probed.curves]
    if probed.curves:
        out.append("Each walk of the learning curves was timed with the monotonic clock, "
                   "the probe pinned to one CPU, after an untimed branch-free walk of the "
                   "same strings warmed their memory; the branch-free curve is that loop's, "
                   "over strings of its own")
    if probed.capacities and (p := memorisation.period_sentence(
            probed, probed.capacities[-1])) is not None:
        out.append(p)
    if (m := memorisation.miss_cost_sentence(probed.miss_cost)) is not None:
        out.append(m)
    return out


def probe_sections(exp: Experiment, lengths: tuple[int, int]) -> list[Section]:
    sections = []
    for build in exp.builds:
        probed = exp.probe.get(str(build.path))
        if not probed or not probed.points:
            continue
        figs = memorisation.point_figures(probed)
        hardware = any(f.point.misses for f in figs)
        head = PROBE_HEAD + (["hw miss"] if hardware else [])
        legend = PROBE_LEGEND + (["hw miss: the processor's own count of mispredictions "
                                  "per string, generated>sorted"] if hardware else [])
        groups = [probe_rows([f for f in figs if f.point.repeat == cap.repeat], hardware,
                             exp.partial) for cap in probed.capacities]
        sections.append(Section(
            f"Memorisation: the same k strings walked again and again, {build.label}",
            legend=legend, head=head, groups=groups,
            sentences=_probe_sentences(probed, lengths)))
    return sections


def sections(j: Judged) -> list[Section]:
    return probe_sections(j.record, j.held.count_lengths)
