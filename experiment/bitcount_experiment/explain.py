"""The answer and its why, computed from the run they explain: a headline
per build from its timed ratios, and sentences from the data's own facts
and the simulated branch sites. Each sentence claims only what its figures
show: a verdict needs a 95% interval, and a figure from the simulator says
that it describes valgrind's model of a predictor, not this processor."""
from __future__ import annotations

import math

from . import UNAVAILABLE, capacity, figures, memorisation
from .model import BASELINE, DataFacts, Interval, Reading, Simulation

MIN_ROUNDS = 6  # the fewest rounds that give a 95% interval
SIM = "in valgrind's model of a predictor (not this processor's)"
GROUPS = (("bit tests", tuple(f"bit {n}" for n in range(8))), ("byte loop", ("byte loop",)),
          ("length check", ("length check",)), ("other", ("other",)))


def bound(x: float) -> str:
    """A ratio with two decimals, or as many more as show which side of 1
    it lies: 1.0012 is 1.001, never 1.00, so that no printed bound reads
    as 1 where a verdict took it for more or less."""
    for digits in range(2, 7):
        if x == 1.0 or round(x, digits) != 1.0:
            return f"{x:.{digits}f}"
    return f"{x:.6f}"


def ratio_text(iv: Interval) -> str:
    """A median with two decimals, its bounds with those that show their side of 1."""
    return f"{iv.median:.2f} ({bound(iv.low)}-{bound(iv.high)})"


def pct(value: float | None, digits: int = 1) -> str:
    """A percentage as every table and sentence prints it: `digits`
    decimals, or two significant figures below 0.1% (0.0015%, not 0.00%)."""
    if value is None:
        return UNAVAILABLE
    return f"{value:.{digits}f}%" if value >= 0.1 or value == 0 else f"{value:.2g}%"


def site_share(f) -> str:
    """A site's (SiteFigure) mispredicted share of its branches."""
    return pct(100.0 * f.mispredicted / f.branches)


def sim_share(sim: Simulation) -> str:
    """A simulation's mispredicted share of its branches, as the sim miss
    column shows it."""
    return pct(sim.mispredicted_pct, 1 if (sim.mispredicted_pct or 0) >= 1 else 2)


def too_small_text(cf: figures.CellFigures) -> str:
    """The claim a cell too small to time makes instead of a verdict."""
    fastest = cf.fastest_ms
    step = cf.clock_step
    return (f"too small to time: its fastest order's median is {fastest:g} ms, "
            f"{fastest / step:.0f} step{'s' if round(fastest / step) != 1 else ''} of the "
            f"clock's {step:g} ms, so its ratios are the clock's rounding and no claim is made")


def verdict_pair(iv: Interval | None, num: str, den: str) -> str:
    """How num ran beside den, from the interval of num/den."""
    if iv is None:
        return f"no round gave {den} a measurable time, so there is no ratio"
    if iv.n < MIN_ROUNDS:
        return (f"{num}/{den} {iv.median:.2f} from {iv.n} round{'s' if iv.n != 1 else ''}, "
                f"too few for a verdict ({MIN_ROUNDS} give a 95% interval)")
    if iv.low <= 1.0 <= iv.high:
        return (f"{num} and {den} ran alike ({num}/{den} {iv.median:.2f}, {iv.ci_name} "
                f"{bound(iv.low)}-{bound(iv.high)})")
    if iv.median > 1.0:
        return (f"{den} ran {bound(iv.median)} times faster than {num} ({iv.ci_name} "
                f"{bound(iv.low)}-{bound(iv.high)})")
    return (f"{num} ran {bound(1 / iv.median)} times faster than {den} ({iv.ci_name} "
            f"{bound(1 / iv.high)}-{bound(1 / iv.low)})")


def verdict(iv: Interval | None, what: str = "generated") -> str:
    """How `what` ran beside sorted, claiming only what the interval shows:
    as verdict_pair says it, but sorted named first when they ran alike and
    slower when it was."""
    if iv is None or iv.n < MIN_ROUNDS or iv.low > 1.0:
        return verdict_pair(iv, what, "sorted")
    if iv.low <= 1.0 <= iv.high:
        return (f"sorted and {what} ran alike ({what}/sorted {iv.median:.2f}, "
                f"{iv.ci_name} {bound(iv.low)}-{bound(iv.high)})")
    return (f"sorted ran {bound(1 / iv.median)} times slower than {what} "
            f"({iv.ci_name} {bound(1 / iv.high)}-{bound(1 / iv.low)})")


def cell_verdict(cf: figures.CellFigures, order: str = "generated") -> str:
    """An order beside sorted in one cell, or why no claim is made."""
    iv = cf.orders[order].ratio
    # No time at all is said as such; a time of a few clock steps is too small.
    if cf.too_small and iv is not None:
        return too_small_text(cf)
    return verdict(iv, cf.cell.dataset.shown(order))


def file_headline(cf: figures.CellFigures) -> str:
    """A user's file: what its own order did against a random one, and what
    sorting it would gain."""
    d = cf.cell.dataset
    text = (f"{d.label}: {too_small_text(cf)}" if cf.too_small else
            f"{d.label}: its own order against a random one, {file_verdict(cf)}")
    if d.already_sorted:
        text += "; the file is already in byte order: its given order is bitcount sort's output"
    elif d.sortedness is not None:
        # Rounded down: a file not in order never reads as 100%.
        share = math.floor(1000 * d.sortedness) / 10
        text += (f"; {share:.1f}% of its neighbouring lines are already in byte order")
    return text


def file_verdict(cf: figures.CellFigures) -> str:
    """A file's answer in brief: its own order against a random one, and
    what sorting would gain."""
    if cf.too_small:
        return too_small_text(cf)
    return (f"{verdict_pair(cf.own_order, 'given', 'shuffled')}; sorting it, "
            f"{verdict_pair(cf.orders['shuffled'].ratio, 'shuffled', 'sorted')}")


def file_notes(d) -> list[str]:
    out = [f"{d.label} holds {d.strings:,} strings of {d.lo} to {d.hi} bytes as bitcount reads "
           f"it (split at newlines, in pieces of at most 1,023 bytes, empty ones skipped)"]
    if d.simulated_strings is not None:
        out.append(f"The simulation of {d.label} covers its first {d.simulated_strings:,} "
                   f"strings of {d.strings:,}, in each order")
    return out


def headline(bf: figures.BuildFigures) -> str | None:
    """How much faster sorted ran than generated at the default files, and
    the smallest and largest effect of the sweeps, each with its interval;
    cells too small to time make no claim."""
    main = bf.featured_figures
    if main is None:
        return None
    text = f"{bf.build.label}: at {main.cell.dataset.name}, {cell_verdict(main)}"
    decided = [cf for cf in bf.generated if (iv := cf.orders["generated"].ratio) is not None
               and iv.n >= MIN_ROUNDS and not cf.too_small]
    if len(decided) > 1:
        low = min(decided, key=lambda cf: cf.orders["generated"].ratio.median)
        high = max(decided, key=lambda cf: cf.orders["generated"].ratio.median)
        text += (f"; across the sweeps generated/sorted ran from "
                 f"{ratio_text(low.orders['generated'].ratio)} at {low.cell.dataset.name} "
                 f"to {ratio_text(high.orders['generated'].ratio)} at "
                 f"{high.cell.dataset.name} (95% CI)")
    return text


def learned_walk(cap) -> str | None:
    """C(W) as the answer gives it, in strings: where the probe's share of
    learned pairs crosses one half, with its interval; without a crossing
    worked out, the largest walk learned below one not learned; None where
    the walks bound it on one side only. The one place the answer reads
    C(W)."""
    c = cap.crossing
    if c is not None:
        return memorisation.crossing_text(c) if c.value is not None else None
    if cap.learned is not None and cap.not_learned is not None:
        return f"{cap.learned:,}"
    return None


def capacity_answer(probed, lengths: tuple[int, int]) -> str | None:
    """The probe's capacity in a line of the answer, at every W it was
    measured; None where it wasn't."""
    found = [(cap.repeat, n, _phases_weighed(cap)) for cap in
             (probed.capacities if probed else []) if (n := learned_walk(cap)) is not None]
    if not found:
        return None
    (w, n, phases), rest = found[0], found[1:]
    text = (f"this processor learns a walk of up to {n} strings of {lengths[0]}-{lengths[1]} "
            f"bytes after {w:,} repetitions{phases}")
    return text + "".join(f", and of up to {n} after {w:,}{phases}" for w, n, phases in rest)


def _phases_weighed(cap) -> str:
    return memorisation.answer_clause(cap)


def _pcts(values: list[float], digits: int = 0) -> str:
    lo, hi = min(values), max(values)
    return (f"{100 * lo:.{digits}f}%" if round(100 * lo, digits) == round(100 * hi, digits)
            else f"{100 * lo:.{digits}f}-{100 * hi:.{digits}f}%")


def _bits(bits: list[int]) -> str:
    if len(bits) > 2 and bits == list(range(bits[0], bits[-1] + 1)):
        return f"bits {bits[0]}-{bits[-1]}"
    return ("bit " if len(bits) == 1 else "bits ") + ", ".join(map(str, bits))


def _alike_runs(b, varying: list[int]) -> list[list[int]]:
    """Runs of neighbouring bits that lean and miss about alike."""
    runs: list[list[int]] = []
    for i in varying:
        last = runs[-1] if runs else None
        if last and last[-1] == i - 1 and abs(b.set_share[i] - b.set_share[last[0]]) < 0.03 \
                and abs(b.counter_miss[i] - b.counter_miss[last[0]]) < 0.01:
            last.append(i)
        else:
            runs.append([i])
    return runs


def bits_sentence(name: str, facts: DataFacts) -> str:
    """Each bit's lean and how well the bit tested before it tells it."""
    b = facts.bits
    varying = [i for i in range(8) if 0.0 < b.set_share[i] < 1.0]
    fixed = [i for i in range(8) if i not in varying]
    parts = []
    for n, run in enumerate(_alike_runs(b, varying)):
        verb = "are each" if len(run) > 1 else "is"
        shares = _pcts([b.set_share[i] for i in run])
        misses = _pcts([b.counter_miss[i] for i in run], 1)
        parts.append(f"{_bits(run)} {verb} set in {shares} of bytes, and a two-bit counter "
                     f"kept per value of the bit tested before misses {misses} of them"
                     if n == 0 else f"{_bits(run)} {verb} set in {shares} ({misses} misses)")
    if fixed:
        states = {"set" if b.set_share[i] else "clear" for i in fixed}
        parts.append(f"{_bits(fixed)} never change{'s' if len(fixed) == 1 else ''}"
                     + (f" (always {states.pop()})" if len(states) == 1 else ""))
    # Never a clause of nothing: every bit either varies or never changes.
    text = f"In the strings of {name}, " + "; ".join(parts)
    pair = _alike_leans(b, varying)
    if pair:
        i, j = pair
        easy, hard = (i, j) if b.counter_miss[i] < b.counter_miss[j] else (j, i)
        text += (f". Bits {i} and {j} lean alike ({100 * b.set_share[i]:.0f}% and "
                 f"{100 * b.set_share[j]:.0f}% set), yet bit {easy} is the easier to tell "
                 f"from the bit before it ({100 * b.counter_miss[easy]:.1f}% misses against "
                 f"{100 * b.counter_miss[hard]:.1f}%): a bit's lean alone doesn't say how well "
                 "it is predicted")
    return text + "." + (f" {COUNTER_NOTE}" if varying else "")


# What the counter's figure is: the facts reckon it from the share of each
# bit given the bit before, so it holds for the bytes in a random order.
COUNTER_NOTE = ("The set shares are the same in every order; the counter's misses are its "
                "long-run rate for these bytes taken independently, as in a random order: in "
                "an order whose neighbouring bytes agree, as sorted lines do, a counter misses "
                "less, and the simulated sites give that order's own figures.")


def _alike_leans(b, varying: list[int]) -> tuple[int, int] | None:
    """Two bits set about as often whose counters miss most differently."""
    best, gap = None, 0.03
    for n, i in enumerate(varying):
        for j in varying[n + 1:]:
            if abs(b.set_share[i] - b.set_share[j]) < 0.03 and \
                    abs(b.counter_miss[i] - b.counter_miss[j]) > gap:
                best, gap = (i, j), abs(b.counter_miss[i] - b.counter_miss[j])
    return best


def _against(values: list[str], names: list[str]) -> str:
    """'A shuffled and B given': each figure with its order's name."""
    said = [f"{v} {n}" for v, n in zip(values, names)]
    return said[0] if len(said) == 1 else ", ".join(said[:-1]) + " and " + said[-1]


def order_sentence(facts: DataFacts, against=(("generated", "generated"),)) -> str | None:
    """What sorting does to each line beside the one before it, against
    each (order, name) of `against`: generated's, or a file's shuffled and
    given orders, those its answer speaks of."""
    srt = facts.orders.get(BASELINE)
    others = [(facts.orders.get(o), name) for o, name in against]
    if srt is None or not others or any(f is None for f, _ in others):
        return None
    names = [name for _, name in others]
    varying = [i for i in range(8) if 0.0 < facts.bits.set_share[i] < 1.0] or list(range(8))
    same = _against([_pcts([f.same_as_previous_line[i] for i in varying]) for f, _ in others],
                    names)
    prefix = _against([f"{f.mean_shared_prefix:.3f}" for f, _ in others], names)
    equal = _against([f"{100 * f.equal_length_share:.0f}%" for f, _ in others], names)
    return (f"Sorted, a byte's bit equals the same bit of the byte at its position in the "
            f"line before in {_pcts([srt.same_as_previous_line[i] for i in varying])} of "
            f"bytes for {_bits(varying)}, against {same}; a line shares "
            f"{srt.mean_shared_prefix:.2f} bytes of prefix with the line before ({prefix}), "
            f"and {100 * srt.equal_length_share:.0f}% of lines are as long as the line before "
            f"({equal}).")


def _group_misses(sim: Simulation) -> dict[str, int]:
    return {g: sum(f.mispredicted for f in sim.sites if f.site in names)
            for g, names in GROUPS}


def _compared(cf: figures.CellFigures) -> list[tuple[str, str]]:
    """The orders (key, name) a cell's why sets beside sorted: generated;
    for a file, the two its answer speaks of, shuffled and its own."""
    if cf.cell.dataset.is_file:
        return [("generated", "given"), ("shuffled", "shuffled")]
    return [("generated", "generated")]


def sites_sentence(cf: figures.CellFigures) -> str | None:
    """Which sites pay, and how much of the misses each group holds in
    each compared order and in sorted order."""
    keys = [o for o, _ in _compared(cf)]
    sims = {o: cf.orders[o].simulation for o in keys + [BASELINE]}
    if not all(isinstance(m, Simulation) and m.sites and m.mispredicted
               for m in sims.values()):
        return None
    d = cf.cell.dataset
    n = d.simulated_strings or d.strings
    names = [name for _, name in _compared(cf)] + ["sorted"]
    groups = {o: _group_misses(m) for o, m in sims.items()}
    shown = [name for name, _ in GROUPS if any(g[name] for g in groups.values())]
    shares = "; ".join(f"the {g} " + _against(
        [f"{100 * groups[o][g] / sims[o].mispredicted:.0f}% of" for o in sims],
        [f"{name}'s ({groups[o][g] / n:.2f}{' a string' if i == 0 else ''})"
         for i, (o, name) in enumerate(zip(sims, names))])
        for g in shown)
    first, first_name = keys[0], names[0]
    paying = sorted(sims[first].sites, key=lambda f: f.mispredicted, reverse=True)[:3]
    rates = ", ".join(f"{f.site} {site_share(f)}" for f in paying
                      if f.branches and f.mispredicted)
    before = _against([f"{sims[o].mispredicted / n:.2f}" for o in keys],
                      [f"mispredictions a string in {name} order" if i == 0 else name
                       for i, name in enumerate(names[:-1])])
    return (f"{SIM[0].upper() + SIM[1:]}, {before} become "
            f"{sims[BASELINE].mispredicted / n:.2f} sorted: {shares}. "
            f"The sites that miss most in {first_name} order: {rates} of their branches.")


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


def file_why(cf: figures.CellFigures) -> list[str]:
    """The facts of a user's file and its simulated sites, in the orders
    its answer speaks of: given, shuffled and sorted."""
    d = cf.cell.dataset
    out = file_notes(d)
    if (r := reading_sentence(d.label, d.reading)) is not None:
        out.append(r)
    if d.facts is not None:
        out.append(bits_sentence(d.label, d.facts))
        if (s := order_sentence(d.facts, _compared(cf))) is not None:
            out.append(s)
    if (s := sites_sentence(cf)) is not None:
        out.append(s)
    return out


# A share of a file's bytes past which what the reading rules did is said.
LARGE_SHARE = 0.10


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
    # Rounded down: bytes dropped never read as 100% counted.
    counted = math.floor(1000 * reading.counted_bytes / size) / 10
    # The newlines too are bytes not counted: said, so that what follows the
    # colon isn't taken for all that went uncounted.
    newlines = (f", its {reading.newlines:,} newline{'' if reading.newlines == 1 else 's'} "
                "not counted") if reading.newlines else ""
    return (f"Of {label}'s {size:,} bytes, bitcount counted {reading.counted_bytes:,} "
            f"({counted:.1f}%{newlines}): " + "; ".join(said))


def why(bf: figures.BuildFigures) -> list[str]:
    """The sentences that explain a build's figures, from the featured
    cell's data facts and simulated sites."""
    cell, cf = bf.featured, bf.featured_figures
    out = []
    if cell is not None and cell.dataset.facts is not None:
        out.append(bits_sentence(cell.dataset.name, cell.dataset.facts))
        if (s := order_sentence(cell.dataset.facts)) is not None:
            out.append(s)
    if cf is not None and (s := sites_sentence(cf)) is not None:
        out.append(s)
    if (s := byte_loop_sentence(bf)) is not None:
        out.append(s)
    return out


# --- the predictor models beside the processor ----------------------------

BUDGET = "larger walks over the time budget"
NOT_BUILT = ("These figures describe how the models behave on this stream of branches, "
             "not how the processor is built.")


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
