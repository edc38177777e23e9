"""The sentences that state an answer: a build's headline from its timed
ratios, a user's file's, and the probe's capacity; the answer opens the
report with them, and the sections they sum up repeat them."""
from __future__ import annotations

from .. import figures, memorisation
from .phrases import (LARGE_SHARE, MIN_ROUNDS, cell_verdict, part_pct, ratio_text, too_small_text,
                      verdict_pair)


def counted_first(d) -> str:
    """Where bitcount's reading dropped much of a file at its NUL bytes (a
    binary file), how much of it was counted, said before anything timed
    over what is left."""
    r = d.reading
    if r is None or not r.file_bytes or r.nul_dropped_bytes / r.file_bytes < LARGE_SHARE:
        return ""
    return (f"only {part_pct(r.counted_bytes / r.file_bytes)} of its bytes were counted "
            "(bitcount reads a line only up to a NUL byte); over those, ")


def file_headline(cf: figures.CellFigures) -> str:
    """A user's file: what its own order did against a random one, and what
    sorting it would gain."""
    d = cf.cell.dataset
    text = (f"{d.label}: {counted_first(d)}{too_small_text(cf)}" if cf.too_small else
            f"{d.label}: {counted_first(d)}its own order against a random one, "
            f"{file_verdict(cf)}")
    if d.already_sorted:
        text += "; the file is already in byte order: its given order is bitcount sort's output"
    elif d.sortedness is not None:
        text += (f"; {part_pct(d.sortedness)} of its neighbouring lines are already in byte "
                 "order")
    return text


def file_verdict(cf: figures.CellFigures) -> str:
    """A file's answer in brief: its own order against a random one, and
    what sorting would gain."""
    if cf.too_small:
        return too_small_text(cf)
    return (f"{verdict_pair(cf.own_order, 'given', 'shuffled')}; sorting it, "
            f"{verdict_pair(cf.orders['shuffled'].ratio, 'shuffled', 'sorted')}")


def headline(bf: figures.BuildFigures) -> str | None:
    """How much faster sorted ran than generated at the default files, and
    the smallest and largest effect of the sweeps, each with its interval;
    cells too small to time make no claim."""
    main = bf.featured_figures
    if main is None:
        return None
    text = f"{bf.build.label}: at {main.cell.dataset.name}, {cell_verdict(main)}"
    if (found := extremes(bf)):
        low, high = found
        text += (f"; across the sweeps generated/sorted ran from "
                 f"{ratio_text(low.orders['generated'].ratio)} at {low.cell.dataset.name} "
                 f"to {ratio_text(high.orders['generated'].ratio)} at "
                 f"{high.cell.dataset.name} (95% CI)")
    return text


def extremes(bf: figures.BuildFigures) -> list:
    """The sweeps' cells of the smallest and the largest generated/sorted
    with a verdict, where there are two such cells or more; else none."""
    decided = [cf for cf in bf.generated if (iv := cf.orders["generated"].ratio) is not None
               and iv.n >= MIN_ROUNDS and not cf.too_small]
    if len(decided) < 2:
        return []
    return [min(decided, key=lambda cf: cf.orders["generated"].ratio.median),
            max(decided, key=lambda cf: cf.orders["generated"].ratio.median)]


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


# What a walk and a repetition are, told where the answer first names them.
WALK_GLOSS = ("a walk being one pass of the counting loop over the same strings in one order, "
              "and a repetition one untimed walk of them before the timed one")


def capacity_answer(probed, lengths: tuple[int, int], glossed: bool = True) -> str | None:
    """The probe's capacity in a line of the answer, at every W it was
    measured, the start said once; glossed, with what a walk and a
    repetition are; None where it wasn't measured."""
    found = [(cap.repeat, n, memorisation.phases_clause(cap)) for cap in
             (probed.capacities if probed else []) if (n := learned_walk(cap)) is not None]
    if not found:
        return None
    (w, n, phases), rest = found[0], found[1:]
    text = (f"this processor learns a walk of up to {n} strings of {lengths[0]}-{lengths[1]} "
            f"bytes after {w:,} repetitions{memorisation.START_CLAUSE}{phases}")
    text += "".join(f", and of up to {n} after {w:,}{phases}" for w, n, phases in rest)
    return text + (f", {WALK_GLOSS}" if glossed else "")
