"""The answer and its why, computed from the run they explain: a headline
per build from its timed ratios, and sentences from the data's own facts
and the simulated branch sites. Each sentence claims only what its figures
show: a verdict needs a 95% interval, and a figure from the simulator says
that it describes valgrind's model of a predictor, not this processor."""
from __future__ import annotations

import math

from . import figures, memorisation
from .figures import CellFigures
from .model import BASELINE, Build, DataFacts, Experiment, Interval, Simulation

MIN_ROUNDS = 6  # the fewest rounds that give a 95% interval
SIM = "in valgrind's model of a predictor (not this processor's)"
GROUPS = (("bit tests", tuple(f"bit {n}" for n in range(8))), ("byte loop", ("byte loop",)),
          ("length check", ("length check",)), ("other", ("other",)))


def ratio_text(iv: Interval) -> str:
    return f"{iv.median:.2f} ({iv.low:.2f}-{iv.high:.2f})"


def verdict_pair(iv: Interval | None, num: str, den: str) -> str:
    """How num ran beside den, from the interval of num/den."""
    if iv is None:
        return f"no round gave {den} a measurable time, so there is no ratio"
    if iv.n < MIN_ROUNDS:
        return (f"{num}/{den} {iv.median:.2f} from {iv.n} round{'s' if iv.n != 1 else ''}, "
                f"too few for a verdict ({MIN_ROUNDS} give a 95% interval)")
    if iv.low <= 1.0 <= iv.high:
        return (f"{num} and {den} ran alike ({num}/{den} {iv.median:.2f}, {iv.ci_name} "
                f"{iv.low:.2f}-{iv.high:.2f})")
    if iv.median > 1.0:
        return (f"{den} ran {iv.median:.2f} times faster than {num} ({iv.ci_name} "
                f"{iv.low:.2f}-{iv.high:.2f})")
    return (f"{num} ran {1 / iv.median:.2f} times faster than {den} ({iv.ci_name} "
            f"{1 / iv.high:.2f}-{1 / iv.low:.2f})")


def verdict(iv: Interval | None, what: str = "generated") -> str:
    """How `what` ran beside sorted, claiming only what the interval shows:
    as verdict_pair says it, but sorted named first when they ran alike and
    slower when it was."""
    if iv is None or iv.n < MIN_ROUNDS or iv.low > 1.0:
        return verdict_pair(iv, what, "sorted")
    if iv.low <= 1.0 <= iv.high:
        return (f"sorted and {what} ran alike ({what}/sorted {iv.median:.2f}, "
                f"{iv.ci_name} {iv.low:.2f}-{iv.high:.2f})")
    return (f"sorted ran {1 / iv.median:.2f} times slower than {what} "
            f"({iv.ci_name} {1 / iv.high:.2f}-{1 / iv.low:.2f})")


def file_headline(cf: CellFigures) -> str:
    """A user's file: what its own order did against a random one, and what
    sorting it would gain."""
    d = cf.cell.dataset
    text = (f"{d.label}: its own order against a random one, "
            f"{verdict_pair(cf.own_order, 'given', 'shuffled')}; sorting it, "
            f"{verdict_pair(cf.orders['shuffled'].ratio, 'shuffled', 'sorted')}")
    if d.already_sorted:
        text += "; the file is already in byte order: its given order is bitcount sort's output"
    elif d.sortedness is not None:
        # Rounded down: a file not in order never reads as 100%.
        share = math.floor(1000 * d.sortedness) / 10
        text += (f"; {share:.1f}% of its neighbouring lines are already in byte order")
    return text


def file_notes(d) -> list[str]:
    out = [f"{d.label} holds {d.strings:,} strings of {d.lo} to {d.hi} bytes as bitcount reads "
           f"it (split at newlines, in pieces of at most 1,023 bytes, empty ones skipped)"]
    if d.simulated_strings is not None:
        out.append(f"The simulation of {d.label} covers its first {d.simulated_strings:,} "
                   f"strings of {d.strings:,}, in each order")
    return out


def _cells(exp: Experiment, build: Build) -> list[CellFigures]:
    return [cf for cf in figures.all_of(exp) if cf.cell.build is build]


def headline(exp: Experiment, build: Build) -> str | None:
    """How much faster sorted ran than generated at the default files, and
    the smallest and largest effect of the sweeps, each with its interval."""
    cfs = [cf for cf in _cells(exp, build) if not cf.cell.dataset.is_file]
    featured = figures.featured_cell(exp, build)
    main = next((cf for cf in cfs if cf.cell is featured), None)
    if main is None:
        return None
    text = (f"{build.label}: at {main.cell.dataset.name}, "
            f"{verdict(main.orders['generated'].ratio)}")
    decided = [cf for cf in cfs if (iv := cf.orders["generated"].ratio) is not None
               and iv.n >= MIN_ROUNDS]
    if len(decided) > 1:
        low = min(decided, key=lambda cf: cf.orders["generated"].ratio.median)
        high = max(decided, key=lambda cf: cf.orders["generated"].ratio.median)
        text += (f"; across the sweeps generated/sorted ran from "
                 f"{ratio_text(low.orders['generated'].ratio)} at {low.cell.dataset.name} "
                 f"to {ratio_text(high.orders['generated'].ratio)} at "
                 f"{high.cell.dataset.name} (95% CI)")
    return text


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
    text = f"In the strings of {name}, " + "; ".join(parts)
    if fixed:
        states = {"set" if b.set_share[i] else "clear" for i in fixed}
        text += (f"; {_bits(fixed)} never change{'s' if len(fixed) == 1 else ''}"
                 + (f" (always {states.pop()})" if len(states) == 1 else ""))
    pair = _alike_leans(b, varying)
    if pair:
        i, j = pair
        easy, hard = (i, j) if b.counter_miss[i] < b.counter_miss[j] else (j, i)
        text += (f". Bits {i} and {j} lean alike ({100 * b.set_share[i]:.0f}% and "
                 f"{100 * b.set_share[j]:.0f}% set), yet bit {easy} is the easier to tell "
                 f"from the bit before it ({100 * b.counter_miss[easy]:.1f}% misses against "
                 f"{100 * b.counter_miss[hard]:.1f}%): a bit's lean alone doesn't say how well "
                 "it is predicted")
    return text + ". These facts are the same in every order."


def _alike_leans(b, varying: list[int]) -> tuple[int, int] | None:
    """Two bits set about as often whose counters miss most differently."""
    best, gap = None, 0.03
    for n, i in enumerate(varying):
        for j in varying[n + 1:]:
            if abs(b.set_share[i] - b.set_share[j]) < 0.03 and \
                    abs(b.counter_miss[i] - b.counter_miss[j]) > gap:
                best, gap = (i, j), abs(b.counter_miss[i] - b.counter_miss[j])
    return best


def order_sentence(facts: DataFacts, first: str = "generated") -> str | None:
    """What sorting does to each line beside the one before it."""
    gen, srt = facts.orders.get("generated"), facts.orders.get(BASELINE)
    if gen is None or srt is None:
        return None
    varying = [i for i in range(8) if 0.0 < facts.bits.set_share[i] < 1.0] or list(range(8))
    return (f"Sorted, a byte's bit equals the same bit of the byte at its position in the "
            f"line before in {_pcts([srt.same_as_previous_line[i] for i in varying])} of "
            f"bytes for {_bits(varying)}, against "
            f"{_pcts([gen.same_as_previous_line[i] for i in varying])} {first}; a line "
            f"shares {srt.mean_shared_prefix:.2f} bytes of prefix with the line before "
            f"({gen.mean_shared_prefix:.3f} {first}), and "
            f"{100 * srt.equal_length_share:.0f}% of lines are as long as the line before "
            f"({100 * gen.equal_length_share:.0f}% {first}).")


def _group_misses(sim: Simulation) -> dict[str, int]:
    return {g: sum(f.mispredicted for f in sim.sites if f.site in names)
            for g, names in GROUPS}


def sites_sentence(cf: CellFigures) -> str | None:
    """Which sites pay, and how much of the misses each group holds in
    generated and in sorted order."""
    gen, srt = cf.orders["generated"].simulation, cf.orders[BASELINE].simulation
    if not (isinstance(gen, Simulation) and isinstance(srt, Simulation) and gen.sites
            and srt.sites and gen.mispredicted and srt.mispredicted):
        return None
    d = cf.cell.dataset
    n = d.simulated_strings or d.strings
    g, s = _group_misses(gen), _group_misses(srt)
    groups = [name for name, _ in GROUPS if g[name] or s[name]]
    shares = "; ".join(
        f"the {name} {100 * g[name] / gen.mispredicted:.0f}% of generated's "
        f"({g[name] / n:.2f} a string) and {100 * s[name] / srt.mispredicted:.0f}% of "
        f"sorted's ({s[name] / n:.2f})" for name in groups)
    paying = sorted(gen.sites, key=lambda f: f.mispredicted, reverse=True)[:3]
    rates = ", ".join(f"{f.site} {100 * f.mispredicted / f.branches:.1f}%"
                      for f in paying if f.branches and f.mispredicted)
    first = cf.cell.dataset.first
    shares = shares.replace("generated's", f"{first}'s")
    return (f"{SIM[0].upper() + SIM[1:]}, {gen.mispredicted / n:.2f} mispredictions a "
            f"string in {first} order become {srt.mispredicted / n:.2f} sorted: {shares}. "
            f"The sites that miss most in {first} order: {rates} of their branches.")


def reversed_sentence(cfs: list[CellFigures]) -> str | None:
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


def byte_loop_sentence(exp: Experiment, build: Build) -> str | None:
    """For a branch-free build, whose byte loop is its only data-dependent
    branch: the fixed-length row shows whether the gain elsewhere is the
    byte loop's. Said only where the intervals support it."""
    if build.form != "branch-free":
        return None
    cfs = [cf for cf in _cells(exp, build) if "length" in cf.cell.dataset.axes]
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
               f"{min(iv.median for iv in gains):.2f} to {max(iv.median for iv in gains):.2f}, "
               "each interval above 1")
            + "). So where this build gains, the gain is the byte loop's")
    sim = fixed[0].orders["generated"].simulation
    loop = [f for f in sim.sites if f.site == "byte loop"] if isinstance(sim, Simulation) \
        else []
    if loop and loop[0].branches:
        text += (f"; {SIM} its byte loop mispredicts "
                 f"{100 * loop[0].mispredicted / loop[0].branches:.2f}% at {d.range}")
    return text + "."


def file_why(cf: CellFigures) -> list[str]:
    """The facts of a user's file and its simulated sites."""
    d = cf.cell.dataset
    out = file_notes(d)
    if d.facts is not None:
        out.append(bits_sentence(d.label, d.facts))
        if (s := order_sentence(d.facts, "given")) is not None:
            out.append(s)
    if (s := sites_sentence(cf)) is not None:
        out.append(s)
    return out


def why(exp: Experiment, build: Build) -> list[str]:
    """The sentences that explain a build's figures, from the featured
    cell's data facts and simulated sites."""
    cell = figures.featured_cell(exp, build)
    cf = next((c for c in _cells(exp, build) if c.cell is cell), None)
    out = []
    if cell is not None and cell.dataset.facts is not None:
        out.append(bits_sentence(cell.dataset.name, cell.dataset.facts))
        if (s := order_sentence(cell.dataset.facts)) is not None:
            out.append(s)
    if cf is not None and (s := sites_sentence(cf)) is not None:
        out.append(s)
    if (s := byte_loop_sentence(exp, build)) is not None:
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
            if f.point.repeat == repeat and f.point.copies == 1]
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
    left = [f"{c.model} ({bounds_text(c.learned, c.not_learned, (), _learns_none(c))})"
            for c in at_w if _model_midpoint(c) is None]
    out = memorisation.models_clause(cap, ranges)
    return out + (f"; without both bounds, {', '.join(left)} can't be compared"
                  if left else "")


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
    """The models' C(W) and miss ratios beside the processor's, at the
    first W its walks bracket C(W); claims only what the tables show."""
    bracketed = [c for c in (probed.capacities if probed else [])
                 if c.learned is not None and c.not_learned is not None]
    walked = [c for c in (probed.capacities if probed else []) if c.points]
    if not walked:
        return ("This build has no probe figures of the processor, so the models' figures "
                f"stand alone. {NOT_BUILT}")
    if bracketed:
        cap = bracketed[0]
        first = _capacity_clause(caps, cap)
    else:
        cap = walked[0]
        shown = "; ".join(f"C({c.repeat:,}) {bounds_text(c.learned, c.not_learned, c.skipped)}"
                          for c in walked)
        first = (f"This processor's walks bracket C(W) at no W ({shown}), so no model's "
                 "capacity is set beside it")
    second = _ratio_clause(caps, probed, cap.repeat)
    return f"{first}. {second[0].upper()}{second[1:]}. {NOT_BUILT}"
