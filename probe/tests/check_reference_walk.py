#!/usr/bin/env python3
"""Checks the machine code of reference_bit_count, the branch-free walk
every pair of the probe is judged against.

It must add up each byte's bits without a conditional jump on any of
them: its only conditional jumps are the length check and the loop over
the bytes, read by the order experiment's branch reader (experiment/
bitcount_experiment/sites.py) as check_counting_loop.py reads the
counting loop's; no vector registers and no call but strlen's. A
reference that jumped on the bits would learn as the counting loop does,
and every pair's ratio to it would say nothing.

usage: check_reference_walk.py PROBE [--objdump OBJDUMP]
"""
import re
import sys

import function_check

ALLOWED_SITES = {"byte loop", "length check"}


def problems(instructions, branches):
    found = []
    body = "\n".join(f"{i.mnemonic} {i.operands}" for i in instructions)
    if re.search(r"%[xyz]mm", body):
        found.append("uses vector registers")
    calls = [i.operands for i in instructions if i.op == "call" and "strlen" not in i.operands]
    if calls:
        found.append(f"calls {calls}")
    others = [f"{b.address:#x} ({b.site})" for b in branches if b.site not in ALLOWED_SITES]
    if others:
        found.append(f"conditional jumps at {', '.join(others)} test something else")
    if [b.site for b in branches].count("byte loop") != 1:
        found.append(f"not one loop over the bytes: {[b.site for b in branches]}")
    return found


def passed(instructions, branches):
    return (f"reference_bit_count jumps on no bit: {len(instructions)} instructions, "
            f"{len(branches)} conditional jumps")


if __name__ == "__main__":
    sys.exit(function_check.main(__doc__, "reference_bit_count", problems, passed))
