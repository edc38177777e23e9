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
import argparse
import re
import sys
from pathlib import Path

# The experiment's package, in the source tree.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "experiment"))
sys.dont_write_bytecode = True
from bitcount_experiment import disassembly, sites  # noqa: E402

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


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("probe")
    ap.add_argument("--objdump", default="objdump")
    a = ap.parse_args()
    try:
        instructions = disassembly.function_instructions(Path(a.probe), "reference_bit_count",
                                                         objdump=a.objdump)
    except disassembly.DisassemblyError as e:
        print(f"reference_bit_count can't be read: {e}", file=sys.stderr)
        return 1
    branches = sites.read_branches(instructions)
    found = problems(instructions, branches)
    for p in found:
        print(f"reference_bit_count: {p}", file=sys.stderr)
    if found:
        read = {b.address: b for b in branches}
        for i in instructions:
            b = read.get(i.address)
            note = f"  <- {b.site}" if b else ""
            print(f"{i.address:8x}:  {i.mnemonic} {i.operands}{note}", file=sys.stderr)
        return 1
    print(f"reference_bit_count jumps on no bit: {len(instructions)} instructions, "
          f"{len(branches)} conditional jumps")
    return 0


if __name__ == "__main__":
    sys.exit(main())
