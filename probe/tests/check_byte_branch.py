#!/usr/bin/env python3
"""Checks the machine code of count_odd_bytes, the probe's miss-cost loop.

It must read the buffer a byte at a time and jump on each byte's low bit
with a conditional jump of its own: no setcc, cmov, adc or sbb in place of
the jump, no vector registers, no call, and no other conditional jump than
the low bit's, the loop's and the empty-buffer check. The jumps are read
by the order experiment's branch reader (experiment/bitcount_experiment/
sites.py), which follows each jump's flags back to the byte it tests, as
check_counting_loop.py does for string_bit_count.

usage: check_byte_branch.py PROBE [--objdump OBJDUMP]
"""
import re
import sys

import function_check

ALLOWED_SITES = {"bit 0", "byte loop", "length check"}
# The ways of turning a branch into data: set a register from the flags,
# move on them, or add the carry.
BRANCH_FREE = re.compile(r"^(set[a-z]+|cmov[a-z]+|adc[bwlq]?|sbb[bwlq]?)$")


def text(ins):
    return f"{ins.mnemonic} {ins.operands}".strip()


# A memory operand and its base register; the stack's (unoptimised
# code's spills) isn't the buffer.
MEMORY = re.compile(r"\((%r\w+)")


def reads_buffer(ins):
    m = MEMORY.search(ins.operands)
    return m is not None and m.group(1) not in ("%rbp", "%rsp") and not ins.is_jump \
        and ins.op != "lea" and not ins.mnemonic.startswith("nop")


def reads_a_byte(ins):
    # testb, cmpb, movzbl, movzbw, movsbl; llvm-objdump spells them alike.
    return ins.mnemonic.endswith("b") or re.match(r"^mov[sz]b", ins.mnemonic) is not None


def problems(instructions, branches):
    found = []
    body = "\n".join(text(i) for i in instructions)
    if re.search(r"%[xyz]mm", body):
        found.append("uses vector registers")
    turned = sorted({i.mnemonic for i in instructions if BRANCH_FREE.match(i.mnemonic)})
    if turned:
        found.append(f"computes from the flags without a jump: {', '.join(turned)}")
    if any(i.op == "call" for i in instructions):
        found.append("calls a function")
    reads = [i for i in instructions if reads_buffer(i)]
    wide = [text(i) for i in reads if not reads_a_byte(i)]
    if wide:
        found.append(f"reads more than a byte at once: {wide}")
    others = [f"{b.address:#x} ({b.site})" for b in branches if b.site not in ALLOWED_SITES]
    if others:
        found.append(f"conditional jumps at {', '.join(others)} test something else")
    low_bit = [b for b in branches if b.site == "bit 0"]
    if len(low_bit) != len(reads) or not low_bit:
        found.append(f"{len(low_bit)} conditional jumps on the low bit for "
                     f"{len(reads)} byte reads, not one each")
    return found


def passed(instructions, branches):
    return (f"count_odd_bytes jumps on each byte's low bit: {len(instructions)} instructions, "
            f"{len(branches)} conditional jumps")


if __name__ == "__main__":
    sys.exit(function_check.main(__doc__, "count_odd_bytes", problems, passed,
                                 lambda b: f"{b.site}, taken: {b.taken_when}"))
