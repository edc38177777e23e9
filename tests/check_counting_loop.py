#!/usr/bin/env python3
"""Checks the machine code of string_bit_count in a built bitcount.

usage: check_counting_loop.py BITCOUNT branchy|branchless

Both forms must be a real function with no population-count instruction,
no vector registers and no memory operand other than the string itself
(a lookup table would need one). The branchy form must test each of the
eight bits with a conditional jump of its own; the branchless form may
only jump for the length check and the loops.
"""
import re
import subprocess
import sys

SYMBOL = "<string_bit_count(char const*)>:"


def function_body(exe):
    dump = subprocess.run(
        ["objdump", "-d", "-C", "--no-show-raw-insn", exe],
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
                    body.append("\t".join(parts[1:]).strip())
            return body
    return None


def problems(body, form):
    found = []
    text = "\n".join(body)
    if re.search(r"\bpopcnt", text):
        found.append("uses popcnt")
    if re.search(r"%[xyz]mm", text):
        found.append("uses vector registers")
    if "(%rip)" in text:
        found.append("reads memory beside the string (a table?)")
    calls = [i for i in body if i.startswith("call")]
    if any("strlen" not in c for c in calls):
        found.append("calls something other than strlen: %s" % calls)
    jumps = [i for i in body if re.match(r"j(?!mp)[a-z]+\s", i)]
    if form == "branchy" and len(jumps) < 10:
        found.append("only %d conditional jumps; one per bit test needs 8 "
                     "besides the length check and the loop" % len(jumps))
    if form == "branchless" and len(jumps) > 3:
        found.append("%d conditional jumps; the branch-free form needs at "
                     "most 3" % len(jumps))
    return found


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ("branchy", "branchless"):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    body = function_body(sys.argv[1])
    if body is None:
        print("string_bit_count is not a function of its own in %s"
              % sys.argv[1], file=sys.stderr)
        return 1
    found = problems(body, sys.argv[2])
    for p in found:
        print("string_bit_count (%s): %s" % (sys.argv[2], p), file=sys.stderr)
    if found:
        print("\n".join(body), file=sys.stderr)
        return 1
    print("string_bit_count is %s: %d instructions" % (sys.argv[2], len(body)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
