"""Reads the counting function's machine code and the compiler's name out of
a built executable, with binutils' objdump (or llvm-objdump, which CMake
picks beside clang) and readelf."""
from __future__ import annotations

import re
from dataclasses import dataclass
from pathlib import Path

from . import runner

# Prefixes objdump prints before the opcode; nothing here depends on them.
_PREFIXES = frozenset({"cs", "ds", "es", "fs", "gs", "ss", "data16", "addr32", "bnd",
                       "notrack", "lock", "rep", "repz", "repe", "repnz", "repne", "rex",
                       "rex.w", "rex.b", "rex.r", "rex.x", "rex.wb", "rex.wr", "rex.wx"})
# Size suffixes objdump adds when no register operand gives the size
# (testb, cmpl, addq); only these operations are told apart by base name.
_SIZED = frozenset({"test", "cmp", "and", "or", "xor", "add", "sub", "adc", "sbb", "inc",
                    "dec", "neg", "not", "shl", "shr", "sar", "sal", "rol", "ror", "bt",
                    "bts", "btr", "btc", "mov", "push", "pop", "jmp", "call", "ret", "nop",
                    "lea", "imul", "mul", "div", "idiv", "xchg"})

_SYMBOL = re.compile(r"^([0-9a-f]+) <(.+)>:$")
# binutils: "  14b0:\tpush   %rbx"; llvm-objdump: "  14b0:      \tpushq\t%rbx".
_INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):[ ]*\t(.*)$")
# binutils: "14d0 <f+0x20>"; llvm-objdump: "0x14d0 <f+0x20>".
_TARGET = re.compile(r"^(?:0x)?([0-9a-f]+)(?:\s+<.*>)?$")


class DisassemblyError(runner.ProgramFailed):
    """The executable or its counting function can't be read."""


# objdump reads megabytes a second: an executable of a few megabytes is
# seconds, and one that takes minutes is stuck.
SECONDS_PER_BYTE = 1e-6
READELF_SECONDS = 30.0


@dataclass(frozen=True)
class Instruction:
    """One instruction as objdump prints it in AT&T syntax: the mnemonic
    without prefixes (`cs nopw` is `nopw`) and the operands without
    objdump's trailing `# address <symbol>` comment. llvm-objdump's
    spelling is kept as it is (`testb $-128, %sil`, `retq`)."""
    address: int
    mnemonic: str
    operands: str

    @property
    def op(self) -> str:
        """The operation without objdump's size suffix: `test` for `testb`."""
        m = self.mnemonic
        if m not in _SIZED and m[-1:] in ("b", "w", "l", "q") and m[:-1] in _SIZED:
            return m[:-1]
        return m

    @property
    def is_conditional_jump(self) -> bool:
        m = self.mnemonic
        return ((m.startswith("j") and self.op != "jmp") or m in ("jrcxz", "jecxz")
                or m.startswith("loop"))

    @property
    def is_jump(self) -> bool:
        return self.is_conditional_jump or self.op == "jmp"

    @property
    def target(self) -> int | None:
        """The address a direct jump or call goes to, else None."""
        if not (self.is_jump or self.op == "call"):
            return None
        m = _TARGET.match(self.operands)
        return int(m.group(1), 16) if m else None


def _instruction(address: int, text: str) -> Instruction:
    words = text.split(None, 1)
    while len(words) == 2 and words[0] in _PREFIXES:
        words = words[1].split(None, 1)
    mnemonic = words[0] if words else ""
    operands = words[1] if len(words) == 2 else ""
    operands = operands.split("#", 1)[0].strip()
    return Instruction(address, mnemonic, operands)


def parse_function(objdump_text: str, name: str = "string_bit_count") -> list[Instruction]:
    """The instructions of every symbol whose demangled name starts with
    `name(` (a compiler's split-off parts such as `[clone .cold]` included),
    in address order, from `objdump -d -C --no-show-raw-insn` text (of
    binutils or of llvm-objdump)."""
    found: list[Instruction] = []
    inside = False
    for line in objdump_text.splitlines():
        symbol = _SYMBOL.match(line)
        if symbol:
            inside = symbol.group(2).startswith(f"{name}(") or symbol.group(2) == name
            continue
        if not inside:
            continue
        m = _INSTRUCTION.match(line)
        if m:
            found.append(_instruction(int(m.group(1), 16), m.group(2)))
        elif not line.strip() or line.startswith("Disassembly of section"):
            inside = False
    if not found:
        raise DisassemblyError(f"no function {name}( in the disassembly")
    return sorted(found, key=lambda i: i.address)


def _run(command: list[str], exe: Path) -> str:
    try:
        size = exe.stat().st_size
    except OSError:
        size = 0  # objdump says why it can't read it
    try:
        r = runner.run(command, what=command[0],
                       timeout=runner.limit(size, SECONDS_PER_BYTE))
    except runner.ProgramFailed as e:
        # It didn't start or didn't finish: the runner's words; else its own.
        why = str(e) if e.status is None else \
            f"{command[0]} failed: {runner.last_words(e.stderr) or f'exit status {e.status}'}"
        raise DisassemblyError(why, e.status, e.stderr) from None
    return r.text


def function_instructions(exe: Path, name: str = "string_bit_count",
                          objdump: str = "objdump") -> list[Instruction]:
    """The function's instructions in the built executable."""
    text = _run([objdump, "-d", "-C", "--no-show-raw-insn", str(exe)], exe)
    try:
        return parse_function(text, name)
    except DisassemblyError as e:
        raise DisassemblyError(f"{e} of {exe}") from None


_CLANG = re.compile(r"\bclang version (\d+(?:\.\d+)*)")
_GCC = re.compile(r"^GCC: \(.*\) (\d+(?:\.\d+)*)")


def parse_compiler_label(readelf_text: str) -> str:
    """`clang 14.0.6`, `gcc 12.2.0` or `unknown`, from `readelf -p .comment`.

    An executable built by clang still carries the C library start files'
    GCC line, so clang's own line wins."""
    strings = [re.sub(r"^\s*\[\s*[0-9a-f]+\]\s+", "", line).strip()
               for line in readelf_text.splitlines() if line.lstrip().startswith("[")]
    for s in strings:
        m = _CLANG.search(s)
        if m:
            return f"clang {m.group(1)}"
    for s in strings:
        m = _GCC.match(s)
        if m:
            return f"gcc {m.group(1)}"
    return "unknown"


def compiler_label(exe: Path, readelf: str = "readelf") -> str:
    """The compiler that built the executable, from its .comment section."""
    try:
        r = runner.run([readelf, "-p", ".comment", exe], timeout=READELF_SECONDS, ok=None)
    except runner.ProgramFailed:
        return "unknown"
    return parse_compiler_label(r.text) if r.status == 0 else "unknown"
