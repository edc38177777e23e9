"""The reasons the why and the user's files both give: the data's own
facts, the same in every build (how often each bit is set, what a two-bit
counter misses on it, how much each line is like the one before), and
which simulated branch sites pay for the difference."""
from __future__ import annotations

from .. import figures
from ..run_data import BASELINE, DataFacts, Simulation
from .phrases import SIM, site_share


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


def bits_sentence(name: str, facts: DataFacts, glossed: bool = True) -> str:
    """Each bit's lean and how well the bit tested before it tells it;
    glossed, with what the counter is, for the first such sentence."""
    b = facts.bits
    varying = [i for i in range(8) if 0.0 < b.set_share[i] < 1.0]
    fixed = [i for i in range(8) if i not in varying]
    parts = []
    for n, run in enumerate(_alike_runs(b, varying)):
        verb = "are each" if len(run) > 1 else "is"
        shares = _pcts([b.set_share[i] for i in run])
        misses = _pcts([b.counter_miss[i] for i in run], 1)
        parts.append(f"{_bits(run)} {verb} set in {shares} of bytes, and "
                     f"{COUNTER if glossed else COUNTER.split(' (')[0]} misses "
                     f"{misses} of them"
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


# The simplest predictor of a bit, glossed where the report first names it.
COUNTER = ("a two-bit counter kept per value of the bit tested before (the simplest predictor "
           "of a branch: a count from 0 to 3, one step up when the bit is set and down when it "
           "is clear, that guesses set from 2 up; one such count for each value the bit before "
           "it had)")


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


def compared_orders(cf: figures.CellFigures) -> list[tuple[str, str]]:
    """The orders (key, name) a cell's why sets beside sorted: generated;
    for a file, the two its answer speaks of, shuffled and its own."""
    if cf.cell.dataset.is_file:
        return [("generated", "given"), ("shuffled", "shuffled")]
    return [("generated", "generated")]


GROUPS = (("bit tests", tuple(f"bit {n}" for n in range(8))), ("byte loop", ("byte loop",)),
          ("length check", ("length check",)), ("other", ("other",)))


def _group_misses(sim: Simulation) -> dict[str, int]:
    return {g: sum(f.mispredicted for f in sim.sites if f.site in names)
            for g, names in GROUPS}


def sites_sentence(cf: figures.CellFigures) -> str | None:
    """Which sites pay, and how much of the misses each group holds in
    each compared order and in sorted order."""
    keys = [o for o, _ in compared_orders(cf)]
    sims = {o: cf.orders[o].simulation for o in keys + [BASELINE]}
    if not all(isinstance(m, Simulation) and m.sites and m.mispredicted
               for m in sims.values()):
        return None
    d = cf.cell.dataset
    n = d.simulated_strings or d.strings
    names = [name for _, name in compared_orders(cf)] + ["sorted"]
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
