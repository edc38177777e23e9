"""The predictor models: their mispredictions over the count sweep's
largest file, their C(W) beside this processor's, and where the sim
miss figures came from."""
from __future__ import annotations

import math

from .. import UNAVAILABLE, memorisation, replays
from ..run_data import BASELINE, Experiment, Simulation
from .document import Section, Table
from ..judged import Held, Judged
from .phrases import NOT_BUILT, model_named, model_share, sim_column
from .sim_source import count_cell, source_sentence


MODEL_HEAD = ["model", "design", "generated", "sorted", "sorted/generated"]


MODEL_CAPACITY_HEAD = ["model", "design", "W", "C(W)", "sorted/generated"]


MODELS_LEGEND = [
    "model: bitcount-replay plays string_bit_count's exact branches through it, starting "
    "afresh (its tables as built); design: what it is built as and the storage its tables "
    "hold, by which the models are ordered; simulated: the figure the sim miss columns show",
    "generated, sorted: the mispredicted share of the function's conditional branches; "
    "sorted/generated: the ratio of their mispredictions",
    "C(W): the largest walk of k strings learned after W untimed walks lies between learned "
    "and not learned, k strings; by one rule for the models and this processor: a walk is "
    "learned when it costs less than the midpoint between what the smallest walk costs and "
    "what a walk nothing is learned of costs; for a model, its generated walk's misses a "
    "string against those of its smallest walk (2 strings, where its scan starts) and of its "
    "own walk it can't learn (the largest probe walk at W 1), none learned where the smallest "
    "walk misses half as often as that one already; for this processor, each pair's time "
    "over its branch-free walk against the same pair's never-seen strings', C(W) where half "
    "its pairs stop being learned, with its 95% interval",
    "start: a model starts each order's W walks afresh, having seen none of the strings and "
    "none others; this processor starts each after walks of never-seen strings, having seen "
    "none of the strings but others of their kind",
    "over budget: larger walks over the time budget; sorted/generated beside C(W): a model's misses per string of a walk it can't learn (the "
    "largest probe walk at W 1); this processor's estimated ones at its largest walk at that W",
]


def design_key(name: str) -> tuple:
    """Models by storage, then design, then name; one of no known design
    last."""
    d = replays.design(name)
    return (0, d.storage, d.phrase, name) if d else (1, 0, "", name)


def design_text(name: str) -> str:
    d = replays.design(name)
    return d.phrase if d else UNAVAILABLE


def model_rows(cell, source: str | None) -> list[list[str]]:
    """Per model by storage and design, its mispredicted share in generated
    and sorted order and the ratio of its mispredictions; then the
    simulated figure."""
    runs = {o: cell.models.get(o) for o in ("generated", BASELINE)}
    names = sorted(dict.fromkeys(m.name for r in runs.values() if isinstance(r, list)
                                 for m in r), key=design_key)
    rows = []
    for name in names:
        g, s = model_named(runs["generated"], name), model_named(runs[BASELINE], name)
        rows.append([name, design_text(name), model_share(g), model_share(s),
                     f"{s.mispredictions / g.mispredictions:.2f}" if g and s and
                     g.mispredictions else UNAVAILABLE])
    g, s = (cell.simulation.get(o) for o in ("generated", BASELINE))
    both = isinstance(g, Simulation) and isinstance(s, Simulation)
    rows.append([f"simulated ({source or 'unknown'})", "", sim_column(g), sim_column(s),
                 f"{s.mispredicted / g.mispredicted:.2f}" if both and g.mispredicted
                 else UNAVAILABLE])
    return rows


def model_capacity_rows(caps, probed) -> list[list[list[str]]]:
    """A group per model by storage and design, a row per W, and this
    processor's group last."""
    groups = []
    for name in sorted(dict.fromkeys(c.model for c in caps), key=design_key):
        mine = sorted((c for c in caps if c.model == name), key=lambda c: c.repeat)
        groups.append([[name if i == 0 else "", design_text(name) if i == 0 else "",
                        f"{c.repeat:,}", _table_bounds(c),
                        UNAVAILABLE if c.ratio is None else f"{c.ratio:.2f}"]
                       for i, c in enumerate(mine)])
    rows = []
    for i, cap in enumerate(probed.capacities if probed else []):
        got = processor_ratio(probed, cap.repeat)
        c = cap.crossing
        shown = (f"{c.value:,.0f} ({memorisation.bound_text(c.low)}-"
                 f"{memorisation.bound_text(c.high)})" if c and c.value else
                 bounds_text(cap.learned, cap.not_learned, cap.skipped))
        rows.append(["this processor" if i == 0 else "", "", f"{cap.repeat:,}", shown,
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
    """A model's C(W) (replays.ModelCapacity) in a sentence."""
    return bounds_text(cap.learned, cap.not_learned, cap.skipped, _learns_none(cap))


def _table_bounds(cap) -> str:
    # The table's column is narrow: the legend says what "over budget" means.
    return model_bounds(cap).replace(BUDGET, "over budget")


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


def _distances(low: float, high: float, learned: int | None,
               not_learned: int | None) -> tuple[float, float]:
    """How far, in log strings, a model's bracket (one side of it None) may
    lie from the processor's interval: at the least (0 where they overlap)
    and at the most."""
    learned, not_learned = learned or 1e-9, not_learned or math.inf
    least = (math.log(learned / high) if learned > high else
             math.log(low / not_learned) if not_learned < low else 0.0)
    most = max(math.log(high / learned), math.log(not_learned / low) if low else math.inf)
    return least, most


def _processor_interval(cap) -> tuple[float, float, str]:
    """The processor's C(W) interval, and its clause."""
    c, w = cap.crossing, f"C({cap.repeat:,})"
    if c is not None and c.value is not None:
        return (c.low or 0.0, c.high or math.inf,
                f"At W {cap.repeat:,} this processor's {w} is "
                f"{memorisation.crossing_text(c)} strings")
    return (cap.learned or 0.0, cap.not_learned or math.inf,
            f"At W {cap.repeat:,} this processor's {w} lies between {cap.learned:,} and "
            f"{cap.not_learned:,} strings")


def _named_list(ranges) -> str:
    return ", ".join(f"{n} ({shown})" for n, _, _, shown in ranges)


def _bracketed_clause(cap, ranges, one_sided=()) -> str:
    """The processor's C(W) beside the models' brackets (name, learned, not
    learned, as shown): a model is named closest only where the intervals
    place it so, its bracket at most as far from the processor's interval
    as any other's could be at the least; else the models that could be
    closest, those overlapping the interval said as such. A model of one
    bound (one_sided, said apart) that could lie as close keeps any from
    being named."""
    low, high, head = _processor_interval(cap)
    if not ranges:
        return f"{head}; no model's C({cap.repeat:,}) is bracketed to set beside it"
    far = {r[0]: _distances(low, high, r[1], r[2]) for r in ranges}
    worst = min(most for _, most in far.values())
    could = [r for r in ranges if far[r[0]][0] <= worst]
    could += [r for r in one_sided if _distances(low, high, r[1], r[2])[0] <= worst]
    near = [r for r in ranges if far[r[0]][0] == 0.0]
    if len(near) > 1:
        return (f"{head}; the ranges of {_named_list(near)} overlap it, so it can't tell these "
                "models apart")
    if len(could) == 1:
        one = could[0]
        if near:
            return f"{head}; of the models, only {one[0]}'s range overlaps it, {one[3]}"
        return f"{head}; no model's range overlaps it; {one[0]}'s lies closest, {one[3]}"
    if near:
        rest = [r for r in could if r is not near[0]]
        return (f"{head}; of the models, only {near[0][0]}'s range overlaps it, {near[0][3]}, "
                f"but {_named_list(rest)} could lie as close, so it can't tell which is closest")
    return (f"{head}; no model's range overlaps it, and {_named_list(could)} could each lie "
            "closest")


def _capacity_clause(caps, cap) -> str:
    """The models whose C(W) the processor's can't tell apart from it."""
    at_w = [c for c in caps if c.repeat == cap.repeat]
    ranges = [(c.model, c.learned, c.not_learned, model_bounds(c))
              for c in sorted(at_w, key=lambda c: design_key(c.model))
              if _model_midpoint(c) is not None]
    one_sided = [c for c in at_w if _model_midpoint(c) is None]
    out = _bracketed_clause(cap, ranges, [(c.model, c.learned, c.not_learned,
                                           model_bounds(c)) for c in one_sided
                                          if not _learns_none(c)])
    # A model with one bound (or none learned) still lies wholly on one side
    # of the processor's interval where that bound is past its end.
    low, high, _ = _processor_interval(cap)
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
    found = models_sections(j.record, j.held)
    if found:
        found[0].pictures = ["models.png"]
    return found
