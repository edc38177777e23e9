"""The counting function's branches as bitcount-replay reads them (its
BRANCHES file): each branch's site, polarity and place per byte, which copy
of a bit test follows which value of the bit before it (clang's rotated
loop tests a bit in two places), whether the byte loop is tested at its top
too, and the branches that run around each string, as calibrated."""
from __future__ import annotations

from dataclasses import dataclass, field

from . import sites
from .disassembly import Instruction


@dataclass(frozen=True)
class Around:
    """The conditional branches that run around each string, by its length
    from 1 up: `before` the length check (strlen, called first) and `after`
    the counting (the caller's loop), each a list of (address, taken)."""
    before: dict[int, list[tuple[int, bool]]] = field(default_factory=dict)
    after: dict[int, list[tuple[int, bool]]] = field(default_factory=dict)


class Unplayable(Exception):
    """The loop has a branch or a shape the replay can't play exactly."""


def _next_branch(instructions: list[Instruction], index: dict[int, int],
                 n: int | None) -> int | None:
    """The first conditional jump met running on from instruction n."""
    seen = set()
    while n is not None and n < len(instructions) and n not in seen:
        seen.add(n)
        ins = instructions[n]
        if ins.is_conditional_jump:
            return ins.address
        if ins.op.startswith("ret"):
            return None
        n = index.get(ins.target) if ins.op == "jmp" else n + 1
    return None


def copies_after(instructions: list[Instruction], branches: list[sites.Branch]) -> dict[int, str]:
    """For each copy of a bit test the loop has two of, the previous bit's
    value after which it runs: where each way out of the previous test
    leads. Raises Unplayable when a copy can't be told apart."""
    index = {ins.address: n for n, ins in enumerate(instructions)}
    by_address = {b.address: b for b in branches}
    found: dict[int, set[str]] = {}
    for b in branches:
        if b.site not in sites.BIT_SITES or b.order is None:
            continue
        n = index[b.address]
        for taken in (True, False):
            start = index.get(instructions[n].target) if taken else n + 1
            nxt = by_address.get(_next_branch(instructions, index, start))
            if nxt is not None and nxt.site in sites.BIT_SITES and nxt.order == b.order + 1:
                value = "set" if taken == (b.taken_when == "set") else "clear"
                found.setdefault(nxt.address, set()).add(value)
    copies = {}
    for site in sites.BIT_SITES:
        mine = [b for b in branches if b.site == site]
        for b in mine if len(mine) > 1 else []:
            values = found.get(b.address, set())
            if len(values) != 1:
                raise Unplayable(f"the copy of {site} at {b.address:#x} follows "
                                 f"{' and '.join(sorted(values)) or 'no'} previous bit")
            (copies[b.address],) = values
    return copies


def loop_tested_first(instructions: list[Instruction], branches: list[sites.Branch]) -> bool:
    """Whether the byte loop's branch runs before the first byte too: the
    way on from the length check meets it before it reads a byte or tests
    a bit (a loop tested at its top, as at -O0)."""
    index = {ins.address: n for n, ins in enumerate(instructions)}
    check = next((b for b in branches if b.site == "length check"), None)
    loop = {b.address for b in branches if b.site == "byte loop"}
    if check is None or check.taken_when not in ("continue", "exit"):
        return False
    n = index[check.address]
    work = [index.get(instructions[n].target) if check.taken_when == "continue" else n + 1]
    seen: set[int] = set()
    while work:
        j = work.pop()
        if j is None or j in seen or j >= len(instructions):
            continue
        seen.add(j)
        ins = instructions[j]
        if ins.address in loop:
            return True
        if sites.loads_byte(ins) or ins.is_conditional_jump or ins.op.startswith("ret"):
            continue
        work.append(index.get(ins.target) if ins.op == "jmp" else j + 1)
    return False


def _around_lines(kind: str, table: dict[int, list[tuple[int, bool]]]) -> list[str]:
    lines = []
    for length in sorted(table):
        events = table[length]
        lines += [f"around {kind} {length} {a:#x} {int(t)}" for a, t in events] or \
            [f"around {kind} {length} - -"]
    return lines


def branches_text(instructions: list[Instruction], around: Around | None = None) -> str:
    """The BRANCHES file of the function; raises Unplayable for a branch
    the replay can't place (an `other` site, a loop or check whose way on
    isn't known)."""
    branches = sites.read_branches(instructions)
    for b in branches:
        if b.site == "other" or b.taken_when is None:
            raise Unplayable(f"the {b.site} branch at {b.address:#x} does nothing the "
                             "replay can play")
    copies = copies_after(instructions, branches)
    lines = []
    for b in branches:
        order = "-" if b.order is None else str(b.order)
        after = f" {copies[b.address]}" if b.address in copies else ""
        lines.append(f"{b.address:#x} {b.site} {b.taken_when} {order}{after}")
    if loop_tested_first(instructions, branches):
        lines.append("loop top")
    if around is not None:
        lines += _around_lines("before", around.before) + _around_lines("after", around.after)
    return "\n".join(lines) + "\n"
