#!/usr/bin/env python3
"""Checks the machine code of string_bit_count in a built bitcount.

Both forms must be a real function with no population-count instruction,
no vector registers, no RIP-relative memory operand (a lookup table would
need one) and no call but strlen's. The branchy
form must test each of the eight bits of a byte with a conditional jump
of its own; the branch-free form may jump on no bit, only for the length
check and the loop over the bytes. Which jump tests which bit is read by
the order experiment's branch reader (experiment/bitcount_experiment/
sites.py), the one the experiment itself relies on, so the check holds
whatever the optimiser did to the loops, at -O0 as at -O2.
"""
import argparse
import re
import sys
from pathlib import Path

# The experiment's package, beside this folder in the source tree.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "experiment"))
sys.dont_write_bytecode = True
from bitcount_experiment import disassembly, sites  # noqa: E402

# The reader's loop form for each form the build can be configured for.
FORMS = {"branchy": "branch per bit", "branchless": "branch-free"}


def text(ins):
    return f"{ins.mnemonic} {ins.operands}".strip()


def code_problems(instructions):
    """What the function may not do in either form."""
    found = []
    body = "\n".join(text(i) for i in instructions)
    if re.search(r"\bpopcnt", body):
        found.append("uses popcnt")
    if re.search(r"%[xyz]mm", body):
        found.append("uses vector registers")
    if "(%rip)" in body:
        found.append("reads memory beside the string (a table?)")
    calls = [text(i) for i in instructions if i.op == "call"]
    if any("strlen" not in c for c in calls):
        found.append(f"calls something other than strlen: {calls}")
    return found


def form_problems(branches, form):
    """Where the reader's branches don't make the configured form."""
    got = sites.loop_form({b.address: b.site for b in branches})
    if got == FORMS[form]:
        return []
    bits = {int(b.site.split()[1]) for b in branches if b.site in sites.BIT_SITES}
    others = [f"{b.address:#x}" for b in branches if b.site == "other"]
    found = []
    if form == "branchy" and bits != set(range(8)):
        missing = sorted(set(range(8)) - bits)
        found.append(f"no conditional jump of its own tests bit {missing} of the byte")
    if form == "branchless" and bits:
        found.append(f"conditional jumps test bits {sorted(bits)} of the byte")
    if others:
        found.append(f"conditional jumps at {', '.join(others)} test neither a bit, "
                     f"the length nor the loop over the bytes")
    return found or [f"the loop is {got}, not {FORMS[form]}"]


def listing(instructions, branches):
    read = {b.address: b for b in branches}
    lines = []
    for i in instructions:
        b = read.get(i.address)
        note = f"  <- {b.site}, taken: {b.taken_when}" if b else ""
        lines.append(f"{i.address:8x}:  {text(i)}{note}")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("bitcount")
    ap.add_argument("form", choices=sorted(FORMS))
    ap.add_argument("--objdump", default="objdump")
    a = ap.parse_args()
    try:
        instructions = disassembly.function_instructions(Path(a.bitcount), objdump=a.objdump)
    except disassembly.DisassemblyError as e:
        print(f"string_bit_count can't be read: {e}", file=sys.stderr)
        return 1
    branches = sites.read_branches(instructions)
    found = code_problems(instructions) + form_problems(branches, a.form)
    for p in found:
        print(f"string_bit_count ({a.form}): {p}", file=sys.stderr)
    if found:
        print(listing(instructions, branches), file=sys.stderr)
        return 1
    print(f"string_bit_count is {a.form}: {len(instructions)} instructions, "
          f"{len(branches)} conditional jumps")
    return 0


if __name__ == "__main__":
    sys.exit(main())
