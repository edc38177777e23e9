"""The shared part of the checks of a probe function's machine code:
disassemble it, read its conditional jumps as the order experiment's
branch reader does, and say what is wrong with a listing of the function,
each jump marked with what it tests."""
import argparse
import sys
from pathlib import Path

# The experiment's package, in the source tree.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "experiment"))
sys.dont_write_bytecode = True
from bitcount_experiment import disassembly, sites  # noqa: E402


def main(doc: str, function: str, problems, passed, note=lambda b: b.site) -> int:
    """Checks `function` of the probe named on the command line:
    problems(instructions, branches) lists what is wrong, passed(the same)
    is the line that says it is right, note(branch) marks a jump."""
    ap = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    ap.add_argument("probe")
    ap.add_argument("--objdump", default="objdump")
    a = ap.parse_args()
    try:
        instructions = disassembly.function_instructions(Path(a.probe), function,
                                                         objdump=a.objdump)
    except disassembly.DisassemblyError as e:
        print(f"{function} can't be read: {e}", file=sys.stderr)
        return 1
    branches = sites.read_branches(instructions)
    found = problems(instructions, branches)
    for p in found:
        print(f"{function}: {p}", file=sys.stderr)
    if found:
        read = {b.address: b for b in branches}
        for i in instructions:
            b = read.get(i.address)
            mark = f"  <- {note(b)}" if b else ""
            print(f"{i.address:8x}:  {f'{i.mnemonic} {i.operands}'.strip()}{mark}",
                  file=sys.stderr)
        return 1
    print(passed(instructions, branches))
    return 0
