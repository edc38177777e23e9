#!/usr/bin/env python3
"""Checks the machine code of string_bit_count in a built bitcount.

Both forms must be a real function with no population-count instruction,
no vector registers and no memory operand other than the string itself
(a lookup table would need one). The branchy form must test each of the
eight bits of a byte with a conditional jump of its own; the branch-free
form may jump on no bit, only for the length check and the loops. Jumps
are matched to the bit they test, so the check holds whatever the
optimiser did to the loops, at -O0 as at -O2.
"""
import argparse
import re
import subprocess
import sys
from dataclasses import dataclass

SYMBOL = "<string_bit_count(char const*)>:"
# Instructions that leave the flags alone, met between a test and its jump.
FLAGLESS = re.compile(r"(mov|lea|nop|push|pop)")
REGISTER_FAMILY = re.compile(r"%(?:[re]?([abcd])[xlh]|[re]?(si|di|bp|sp)l?|(r\d+)[bwd]?)$")
BYTE_REGISTER = re.compile(r"%([abcd]l|(si|di|bp|sp)l|r\d+b)$")


@dataclass
class Instruction:
    mnemonic: str
    operands: list

    @property
    def text(self):
        return f"{self.mnemonic} {', '.join(self.operands)}".strip()

    def base(self, *names):
        """True when the mnemonic is one of names, with or without a size suffix."""
        m = self.mnemonic
        return m in names or (m[-1:] in "bwlq" and m[:-1] in names)


def parse(line):
    parts = line.split(None, 1)
    operands = [o.strip() for o in re.split(r",(?![^(]*\))", parts[1])] if len(parts) > 1 else []
    return Instruction(parts[0], operands)


def function_body(objdump, exe):
    dump = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", exe],
                          check=True, capture_output=True, text=True).stdout
    lines = dump.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(SYMBOL):
            body = []
            for insn in lines[i + 1:]:
                if not insn.strip():
                    break
                parts = insn.split("\t")
                if len(parts) >= 2:
                    body.append(parse("\t".join(parts[1:]).strip()))
            return body
    return None


def family(operand):
    m = REGISTER_FAMILY.match(operand)
    return next(g for g in m.groups() if g) if m else None


def immediate(operand):
    return int(operand[1:], 0) if operand.startswith("$") else None


def mask(insn):
    """The immediate of a two-operand instruction as the bits it stands for
    at the instruction's width (llvm-objdump writes 0x80 on a byte as -128)."""
    value = immediate(insn.operands[0])
    if value is None:
        return None
    width = 8 if BYTE_REGISTER.match(insn.operands[1]) else 64
    return value & ((1 << width) - 1)


def single_bit(mask):
    return mask.bit_length() - 1 if mask and mask & (mask - 1) == 0 else None


def masked_bit(body, k, register):
    """The bit that an earlier `and $2^n` (after a `shr $s`) left alone in
    register, looking back from instruction k."""
    for j in range(k - 1, -1, -1):
        insn = body[j]
        if not insn.operands or family(insn.operands[-1]) != family(register):
            continue
        if not insn.base("and") or len(insn.operands) != 2:
            return None
        bit = single_bit(mask(insn) or 0)
        if bit is None:
            return None
        shift = body[j - 1] if j > 0 else None
        if shift and shift.base("shr", "sar") and len(shift.operands) == 2 and \
                family(shift.operands[1]) == family(register):
            bit += immediate(shift.operands[0]) or 0
        return bit
    return None


def tested_bit(body, k):
    """The bit of the byte that the conditional jump at k branches on, or
    None when it branches on something else (a length, a loop counter)."""
    jump = body[k].mnemonic
    j = k - 1
    while j >= 0 and FLAGLESS.match(body[j].mnemonic):
        j -= 1
    if j < 0 or len(body[j].operands) != 2:
        return None
    setter = body[j]
    first, second = setter.operands
    zero_test = jump in ("je", "jne", "jz", "jnz")
    if setter.base("test"):
        if immediate(first) is not None:
            return single_bit(mask(setter)) if zero_test else None
        if first == second:
            if jump in ("js", "jns"):
                return 7 if BYTE_REGISTER.match(first) else None
            return masked_bit(body, j, first) if zero_test else None
    if setter.base("cmp") and immediate(first) == 0 and zero_test:
        return masked_bit(body, j, second)
    if setter.base("and") and zero_test:
        return single_bit(mask(setter) or 0)
    if setter.base("bt") and jump in ("jb", "jae", "jc", "jnc"):
        return immediate(first)
    return None


def problems(body, form):
    found = []
    text = "\n".join(i.text for i in body)
    if re.search(r"\bpopcnt", text):
        found.append("uses popcnt")
    if re.search(r"%[xyz]mm", text):
        found.append("uses vector registers")
    if "(%rip)" in text:
        found.append("reads memory beside the string (a table?)")
    calls = [i.text for i in body if i.mnemonic.startswith("call")]
    if any("strlen" not in c for c in calls):
        found.append(f"calls something other than strlen: {calls}")
    jumps = [k for k, i in enumerate(body) if re.fullmatch(r"j(?!mp)[a-z]+", i.mnemonic)]
    bits = {tested_bit(body, k) for k in jumps} - {None}
    if form == "branchy" and bits != set(range(8)):
        missing = sorted(set(range(8)) - bits)
        found.append(f"no conditional jump of its own tests bit {missing} of the byte")
    if form == "branchless":
        if bits:
            found.append(f"conditional jumps test bits {sorted(bits)} of the byte")
        if len(jumps) > 3:
            found.append(f"{len(jumps)} conditional jumps; the length check and the "
                         f"loop need at most 3")
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("bitcount")
    ap.add_argument("form", choices=["branchy", "branchless"])
    ap.add_argument("--objdump", default="objdump")
    a = ap.parse_args()
    body = function_body(a.objdump, a.bitcount)
    if body is None:
        print(f"string_bit_count is not a function of its own in {a.bitcount}", file=sys.stderr)
        return 1
    found = problems(body, a.form)
    for p in found:
        print(f"string_bit_count ({a.form}): {p}", file=sys.stderr)
    if found:
        print("\n".join(i.text for i in body), file=sys.stderr)
        return 1
    print(f"string_bit_count is {a.form}: {len(body)} instructions")
    return 0


if __name__ == "__main__":
    sys.exit(main())
