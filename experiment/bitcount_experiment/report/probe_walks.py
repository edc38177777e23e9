"""The memorisation probe: the walks of every W, their verdicts, C(W), the
learning curves, the period control and the cost of a miss."""
from __future__ import annotations

from .. import memorisation, UNAVAILABLE
from ..run_data import Experiment, Simulation
from .document import Section, Table
from .phrases import interval_cell
from ..judged import Judged


def _per_string(x: float | None) -> str:
    return UNAVAILABLE if x is None else f"{x:.2f}"


def probe_rows(figs) -> list[list[str]]:
    """A walk a row: its times, their ratio and its verdict."""
    return [[f"{(p := f.point).k * p.copies:,}", f"{p.repeat:,}",
             f"{p.median_ns('generated'):.2f}", f"{p.median_ns('sorted'):.2f}",
             interval_cell(p.interval()), "{}/{}".format(*f.learned_pairs),
             "" if f.share is None else f"{f.share:.2f}", f.verdict] for f in figs]


def miss_rows(figs, hardware: bool, partial: bool = False) -> list[list[str]]:
    """A walk's misses a string, an order a row: simulated, estimated from
    its time and, where counted, the processor's own."""
    rows = []
    for f in figs:
        p = f.point
        for i, order in enumerate(("generated", "sorted")):
            sim = ("interrupted" if partial and not p.simulation else
                   _per_string(p.simulated_misses_per_string(order)))
            hw = p.hardware_median("misses", order)
            rows.append([f"{p.k * p.copies:,}" if i == 0 else "",
                         f"{p.repeat:,}" if i == 0 else "", order, sim,
                         _per_string(f.implied[order])]
                        + ([_per_string(None if hw is None else hw / p.k)] if hardware else []))
    return rows


PROBE_HEAD = ["k", "W", "gen ns/string", "sort ns/string", "gen/sorted (CI)", "learned",
              "share", "verdict"]


MISS_HEAD = ["k", "W", "order", "sim misses/string", "est. misses/string"]


MISS_CAPTION = ("Misses a string in each walk's timed pass, generated and sorted: simulated "
                "(sim), estimated from its time (est.)")


PROBE_LEGEND = [
    "k: strings in the walk, every size walked pair after pair in turn; W: the repetitions, "
    "untimed walks of them before each timed one",
    "gen ns/string, sort ns/string: the median ns per string of the timed walk, in each order "
    "(memorisation.csv adds the branch-free walk's, timed in the same pairs)",
    "gen/sorted: the median of the pair-by-pair ratios, with its interval",
    "learned: the pairs learned by the midpoint rule (the learned line), of all; share: the "
    "share of learned pairs, over the pairs as the host ran them, from which C(W) is fitted: "
    "the capacity, the longest walk learned after W repetitions, where that share crosses one "
    "half; verdict: learned or not learned where most pairs were or were not, by more than one "
    "pair, else undecided",
    "sim misses/string: simulated mispredictions per string on one pass; est. misses/string: "
    "estimated hardware ones, the time above the same pair's branch-free walk over the cost "
    "of one miss",
]


def _left_out(sim) -> bool:
    """A walk the run left out of the simulations by design, not by a failure."""
    return isinstance(sim, str) and sim.startswith("not simulated")


def _and(items) -> str:
    said = list(items)
    return said[0] if len(said) == 1 else ", ".join(said[:-1]) + " and " + said[-1]


def miss_notes(run, figs, hardware: bool, partial: bool) -> str | None:
    """Why a column of the misses table is unavailable in some of its rows,
    said once for the table."""
    whys = []
    sims = [f.point.simulation for f in figs]
    if any(not s or any(_left_out(x) for x in s.values()) for s in sims) and not partial:
        done = sorted({f.point.k * f.point.copies for f in figs
                       if any(isinstance(x, Simulation) for x in f.point.simulation.values())})
        whys.append("sim: " + ("only the walks of " + _and(f"{k:,}" for k in done)
                               + " strings are simulated, for time" if done else
                               "no walk was simulated"))
    failed = sorted({x for s in sims for x in s.values()
                     if isinstance(x, str) and not _left_out(x)})
    if failed:
        whys.append("sim: " + "; ".join(failed))
    if any(None in f.implied.values() for f in figs):
        branch_free = any(f.point.form == "branch-free" for f in figs)
        no_cost = run.miss_cost is None or run.miss_cost.interval is None
        whys.append("est.: " + ("a branch-free build is its own baseline, so no misses are "
                                "estimated" if branch_free else
                                "no cost of a miss was measured" if no_cost else
                                "no branch-free walk of the same strings was timed in its "
                                "pairs, or its time was not above that walk's"))
    if hardware and any(f.point.hardware_median("misses", o) is None for f in figs
                        for o in ("generated", "sorted")):
        whys.append("hw: the processor's counters weren't read for that walk")
    return ("Unavailable in a row of the misses table: " + "; ".join(whys)) if whys else None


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
                   + " of the same strings")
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
        by_w = [[f for f in figs if f.point.repeat == cap.repeat] for cap in probed.capacities]
        misses = Table(MISS_CAPTION + ("; and counted by the processor (hw)" if hardware else ""),
                       MISS_HEAD + (["hw misses/string"] if hardware else []),
                       [miss_rows(group, hardware, exp.partial) for group in by_w])
        sentences = _probe_sentences(probed, lengths)
        if (n := miss_notes(probed, figs, hardware, exp.partial)) is not None:
            sentences.insert(0, n)
        sections.append(Section(
            f"Memorisation: the same k strings walked again and again, {build.label}",
            legend=PROBE_LEGEND + (["hw misses/string: the processor's own count of "
                                    "mispredictions per string"] if hardware else []),
            head=PROBE_HEAD, groups=[probe_rows(group) for group in by_w], tables=[misses],
            sentences=sentences))
    return sections


def sections(j: Judged) -> list[Section]:
    found = probe_sections(j.record, j.held.count_lengths)
    if found:
        found[0].pictures = ["memorisation.png", "learning.png"]
    return found
