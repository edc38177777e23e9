"""The predictor models: their mispredictions over the count sweep's
largest file, their C(W) beside this processor's, and where the sim
miss figures came from."""
from __future__ import annotations

import math

from .. import UNAVAILABLE, memorisation
from ..model import BASELINE, Experiment, Simulation
from .document import Section, Table
from ..judged import Held, Judged
from .phrases import NOT_BUILT, model_named, model_share, sim_column
from .sim_source import count_cell, source_sentence


MODEL_HEAD = ["model", "generated", "sorted", "sorted/generated"]


MODEL_CAPACITY_HEAD = ["model", "W", "C(W)", "sorted/generated"]


MODELS_LEGEND = [
    "model: bitcount-replay plays string_bit_count's exact branches through it, starting "
    "afresh; simulated: the figure the sim miss columns show",
    "generated, sorted: the mispredicted share of the function's conditional branches; "
    "sorted/generated: the ratio of their mispredictions",
    "C(W): the largest walk of k strings learned after W untimed walks lies between learned "
    "and not learned, k strings; a model's walk is learned when its generated walk misses at "
    "most a quarter as often a string as the model's own walk it can't learn (the largest "
    "probe walk, warmed), its scan starting at 2 strings; this processor's C(W) is where "
    "half its pairs stop being learned, each against the same pair's branch-free walk, with "
    "its 95% interval",
    "sorted/generated beside C(W): a model's misses per string of a walk it can't learn (the "
    "largest probe walk at W 1); this processor's estimated ones at its largest walk at that W",
]


def model_rows(cell, source: str | None) -> list[list[str]]:
    """Per model, its mispredicted share in generated and sorted order and
    the ratio of its mispredictions; then the simulated figure."""
    runs = {o: cell.models.get(o) for o in ("generated", BASELINE)}
    names = dict.fromkeys(m.name for r in runs.values() if isinstance(r, list) for m in r)
    rows = []
    for name in names:
        g, s = model_named(runs["generated"], name), model_named(runs[BASELINE], name)
        rows.append([name, model_share(g), model_share(s),
                     f"{s.mispredictions / g.mispredictions:.2f}" if g and s and
                     g.mispredictions else UNAVAILABLE])
    g, s = (cell.simulation.get(o) for o in ("generated", BASELINE))
    both = isinstance(g, Simulation) and isinstance(s, Simulation)
    rows.append([f"simulated ({source or 'unknown'})", sim_column(g), sim_column(s),
                 f"{s.mispredicted / g.mispredicted:.2f}" if both and g.mispredicted
                 else UNAVAILABLE])
    return rows


def model_capacity_rows(caps, probed) -> list[list[list[str]]]:
    """A group per model, a row per W, and this processor's group last."""
    groups = []
    for name in dict.fromkeys(c.model for c in caps):
        mine = sorted((c for c in caps if c.model == name), key=lambda c: c.repeat)
        groups.append([[name if i == 0 else "", f"{c.repeat:,}", model_bounds(c),
                        UNAVAILABLE if c.ratio is None else f"{c.ratio:.2f}"]
                       for i, c in enumerate(mine)])
    rows = []
    for i, cap in enumerate(probed.capacities if probed else []):
        got = processor_ratio(probed, cap.repeat)
        c = cap.crossing
        shown = (f"{c.value:,.0f} ({memorisation.bound_text(c.low)}-"
                 f"{memorisation.bound_text(c.high)})" if c and c.value else
                 bounds_text(cap.learned, cap.not_learned, cap.skipped))
        rows.append(["this processor" if i == 0 else "", f"{cap.repeat:,}", shown,
                     UNAVAILABLE if got is None or got[1] is None
                     else f"{got[1]:.2f} at {got[0]:,}"])
    groups += [rows] if rows else []
    # One W: a row per model, no blank line between them.
    return [[r for g in groups for r in g]] if all(len(g) == 1 for g in groups) else groups


def models_sections(exp: Experiment, held: Held) -> list[Section]:
    sections = []
    for build in exp.builds:
        key = str(build.path)
        cell, caps = count_cell(exp, build), exp.model_capacity.get(key, [])
        # Nothing of the replay to tell: no models, no simulation, or
        # callgrind's with the replay never tried (--models none).
        # Without a table the source is said under the timings instead.
        if cell is None and not caps:
            continue
        section = Section(f"Predictor models, {build.label}", legend=MODELS_LEGEND)
        if cell is not None:
            section.tables.append(Table(
                f"{cell.dataset.name}, the count sweep's largest file", MODEL_HEAD,
                [model_rows(cell, exp.simulation_source.get(key))]))
        probed = exp.probe.get(key)
        if caps:
            lo, hi = held.count_lengths
            section.tables.append(Table(
                f"C(W) over walks of strings of {lo}-{hi} bytes: each model's over the "
                "probe's own strings and branch addresses, and this processor's",
                MODEL_CAPACITY_HEAD, model_capacity_rows(caps, probed)))
            section.sentences.append(models_sentence(caps, probed))
        section.sentences.append(source_sentence(exp, build, held.simulation))
        sections.append(section)
    return sections


BUDGET = "larger walks over the time budget"


def bounds_text(learned: int | None, not_learned: int | None, skipped=(),
                learns_none: bool = False) -> str:
    """C(W) as its walks bound it: learned-not learned, or the one side
    the walks found."""
    if learns_none:
        return "learns none"
    if learned is not None and not_learned is not None:
        return f"{learned:,}-{not_learned:,}"
    if not_learned is not None:
        return f"below {not_learned:,}"
    if learned is not None:
        return f">= {learned:,}" + (f" ({BUDGET})" if skipped else "")
    return f"not walked ({BUDGET})" if skipped else "not found"


def model_bounds(cap) -> str:
    """A model's C(W) (models.ModelCapacity) in the capacity table."""
    return bounds_text(cap.learned, cap.not_learned, cap.skipped, _learns_none(cap))


def _learns_none(cap) -> bool:
    # Walked not at all (a W too large for its smallest walk) is no verdict.
    return cap.line is None and bool(cap.points)


def _midpoint(learned: int | None, not_learned: int | None) -> float | None:
    return math.sqrt(learned * not_learned) if learned and not_learned else None


def _model_midpoint(cap) -> float | None:
    # A model that learns none has no capacity, only the bound its smallest walk gave.
    return None if cap.line is None else _midpoint(cap.learned, cap.not_learned)


def _closest(candidates: list[tuple[str, float]], target: float) -> tuple[str, float] | None:
    """The (name, value) nearest target by the size of their log ratio."""
    usable = [(n, v) for n, v in candidates if v and v > 0]
    return min(usable, key=lambda c: abs(math.log(c[1] / target)), default=None)


def processor_ratio(probed, repeat: int) -> tuple[int, float | None] | None:
    """The processor's largest walk at W = repeat and its sorted/generated
    ratio of estimated misses (None where they can't be estimated); None
    without a walk at that W."""
    figs = [f for f in memorisation.point_figures(probed)
            if f.point.repeat == repeat]
    if not figs:
        return None
    f = max(figs, key=lambda f: f.point.k)
    g, s = f.implied["generated"], f.implied["sorted"]
    # Time at or below the baseline's estimates no misses to take a ratio of.
    return f.point.k, (s / g if g is not None and s is not None and g > 0 and s >= 0 else None)


def _capacity_clause(caps, cap) -> str:
    """The models whose C(W) the processor's can't tell apart from it."""
    at_w = [c for c in caps if c.repeat == cap.repeat]
    ranges = [(c.model, c.learned, c.not_learned, model_bounds(c)) for c in at_w
              if _model_midpoint(c) is not None]
    one_sided = [c for c in at_w if _model_midpoint(c) is None]
    out = memorisation.models_clause(cap, ranges)
    # A model with one bound (or none learned) still lies wholly on one side
    # of the processor's interval where that bound is past its end.
    c = cap.crossing
    low, high = ((c.low or 0.0, c.high or math.inf) if c is not None and c.value is not None
                 else (cap.learned or 0.0, cap.not_learned or math.inf))
    sides = {"below": [], "above": [], "left": []}
    for m in one_sided:
        shown = f"{m.model} ({bounds_text(m.learned, m.not_learned, (), _learns_none(m))})"
        side = ("below" if m.not_learned is not None and m.not_learned <= low else
                "above" if m.learned is not None and m.learned >= high else "left")
        sides[side].append(shown)
    for side in ("below", "above"):
        if sides[side]:
            one = len(sides[side]) == 1
            out += f"; {', '.join(sides[side])} {'lies' if one else 'lie'} {side} it"
    return out + (f"; without both bounds, {', '.join(sides['left'])} can't be compared"
                  if sides["left"] else "")


def _ratio_clause(caps, probed, repeat: int) -> str:
    """Which model's sorted/generated misses of a walk it can't learn lie
    closest to the processor's estimated ones at its largest walk."""
    got = processor_ratio(probed, repeat)
    if got is None:
        return f"this processor walked nothing at W {repeat:,} to set a miss ratio beside"
    k, mine = got
    if mine is None:
        return (f"this processor's estimated misses at its largest walk at W {repeat:,} "
                f"({k:,} strings) are unavailable, so no model's miss ratio is set beside it")
    at_w = [c for c in caps if c.repeat == repeat]
    found = _closest([(c.model, c.ratio) for c in at_w], mine)
    head = (f"this processor's estimated misses at its largest walk at W {repeat:,} ({k:,} "
            f"strings) give sorted/generated {mine:.2f}")
    if found is None:
        return head + f"; no model at W {repeat:,} has a miss ratio to set beside it"
    ref = next(c.reference for c in at_w if c.model == found[0])
    # Models the table shows alike are named together, not one for them all.
    tied = [c.model for c in at_w if c.ratio is not None
            and f"{c.ratio:.2f}" == f"{found[1]:.2f}"]
    if len(tied) > 1:
        names = ", ".join(tied[:-1]) + f" and {tied[-1]}"
        return (f"{head}; the walks that {names} can't learn ({ref.k:,} strings at W "
                f"{ref.repeat:,}) give the closest, {found[1]:.2f} each")
    return (f"{head}; {found[0]}'s walk it can't learn ({ref.k:,} strings at W "
            f"{ref.repeat:,}) gives the closest, {found[1]:.2f}")


def models_sentence(caps, probed) -> str:
    """The models' C(W) beside the processor's at each W its walks bracket
    C(W), and their miss ratios at the first; claims only what the tables
    show."""
    bracketed = [c for c in (probed.capacities if probed else [])
                 if c.learned is not None and c.not_learned is not None]
    walked = [c for c in (probed.capacities if probed else []) if c.points]
    if not walked:
        return ("This build has no probe figures of the processor, so the models' figures "
                f"stand alone. {NOT_BUILT}")
    if bracketed:
        cap = bracketed[0]
        first = ". ".join(_capacity_clause(caps, c) for c in bracketed)
    else:
        cap = walked[0]
        shown = "; ".join(f"C({c.repeat:,}) {bounds_text(c.learned, c.not_learned, c.skipped)}"
                          for c in walked)
        first = (f"This processor's walks bracket C(W) at no W ({shown}), so no model's "
                 "capacity is set beside it")
    second = _ratio_clause(caps, probed, cap.repeat)
    return f"{first}. {second[0].upper()}{second[1:]}. {NOT_BUILT}"


def sections(j: Judged) -> list[Section]:
    return models_sections(j.record, j.held)
