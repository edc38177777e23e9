"""Names each conditional branch of string_bit_count by the work it does:
the test of one bit of the byte, the loop over the bytes, the early length
check, or something else.

The bit a branch tests is found by following the flags that feed the jump
back to the instruction that set them, and the register that instruction
reads back to the byte loaded from the string, through moves, constant
shifts and single-bit masks, over every path into the jump. So `test
$0x4,%dl; je`, `test %dl,%dl; jns` (the sign: bit 7), `bt $3,%eax; jae`,
`shr $5,%eax; and $1,%eax; jne` and `movsbl; test %eax,%eax; js` all name
their bit, however the compiler laid out the blocks."""
from __future__ import annotations

from dataclasses import dataclass

from .disassembly import Instruction

SITES = tuple(f"bit {n}" for n in range(8)) + ("byte loop", "length check", "other")
BIT_SITES = SITES[:8]


def _register_table() -> dict[str, tuple[str, int, int]]:
    """Register name -> (its 64-bit register, width in bits, offset of its
    lowest bit in the 64-bit register)."""
    table = {}
    for r in ("ax", "bx", "cx", "dx", "si", "di", "bp", "sp"):
        full = f"r{r}"
        table |= {full: (full, 64, 0), f"e{r}": (full, 32, 0), r: (full, 16, 0)}
        if r.endswith("x"):
            table |= {f"{r[0]}l": (full, 8, 0), f"{r[0]}h": (full, 8, 8)}
        else:
            table[f"{r}l"] = (full, 8, 0)
    for n in range(8, 16):
        full = f"r{n}"
        table |= {full: (full, 64, 0), f"{full}d": (full, 32, 0), f"{full}w": (full, 16, 0),
                  f"{full}b": (full, 8, 0)}
    return table


_REGISTERS = _register_table()
# What a call may leave changed (System V AMD64).
_CALL_CLOBBERED = frozenset({"rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11"})

# Operations that leave the flags as they were.
_KEEP_FLAGS_PREFIXES = ("mov", "lea", "set", "cmov", "nop", "push", "pop", "xchg", "bswap",
                        "endbr", "prefetch", "cvt")
_KEEP_FLAGS = frozenset({"not", "cltq", "cwtl", "cltd", "cqto", "cbtw", "cwtd", "ret", "jmp",
                         "fwait", "pause"})
# Operations that read their operands and write nothing but the flags.
_NO_DESTINATION = frozenset({"test", "cmp", "bt", "push", "jmp", "call", "ret", "nop"})

_ZF = {"je", "jz", "jne", "jnz"}
_SF = {"js", "jns"}
_CF = {"jb", "jc", "jnae", "jae", "jnb", "jnc"}
_ABOVE = {"ja", "jnbe", "jbe", "jna"}
_SIGNED = {"jl", "jnge", "jge", "jnl", "jle", "jng", "jg", "jnle"}


@dataclass(frozen=True)
class _Byte:
    """A register holding the string's byte shifted right by `shift` (left
    when negative), its bits from `valid` up unknown; `signed` when the byte
    was sign-extended, so bits above 7 repeat bit 7."""
    shift: int = 0
    signed: bool = False
    valid: int = 64

    def bit(self, n: int) -> int | None:
        """Which bit of the byte is bit n of the register, or None when it
        is none (a constant or unknown)."""
        if n >= self.valid:
            return None
        b = n + self.shift
        if 0 <= b <= 7:
            return b
        return 7 if b > 7 and self.signed else None


@dataclass(frozen=True)
class _Masked:
    """A register holding `inner & (1 << bit)`."""
    bit: int
    inner: object


@dataclass(frozen=True)
class _Condition:
    """A register holding a set-on-condition result (`setle %al`)."""
    index: int
    condition: str


_UNKNOWN = "unknown"  # nothing to follow: an argument, a call's result, arithmetic
_MIXED = "mixed"  # different values on different paths
_VARIABLE = "variable shift"


def _register(operand: str) -> tuple[str, int, int] | None:
    operand = operand.strip()
    if operand.startswith("%"):
        return _REGISTERS.get(operand[1:])
    return None


def _split_operands(operands: str) -> list[str]:
    """AT&T operands, split on the commas outside parentheses."""
    parts, depth, current = [], 0, ""
    for ch in operands:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        parts.append(current.strip())
    return parts


def _immediate(operand: str) -> int | None:
    if not operand.startswith("$"):
        return None
    try:
        return int(operand[1:], 0)
    except ValueError:
        return None


def _single_bit(value: int | None) -> int | None:
    if value is None or value <= 0 or value & (value - 1):
        return None
    return value.bit_length() - 1


def _is_memory(operand: str) -> bool:
    return "(" in operand or (not operand.startswith(("%", "$")) and operand != "")


def _writes_flags(ins: Instruction) -> bool:
    op = ins.op
    if op.startswith("popf"):
        return True
    if ins.is_jump or op in _KEEP_FLAGS or op.startswith(_KEEP_FLAGS_PREFIXES):
        return False
    if op in ("shl", "shr", "sar", "sal", "rol", "ror") and _immediate(
            (_split_operands(ins.operands) or [""])[0]) == 0:
        return False
    return True


def _writes_register(ins: Instruction, reg: str) -> bool:
    op = ins.op
    if op == "call":
        return reg in _CALL_CLOBBERED
    if op in ("cltq", "cwtl", "cbtw"):
        return reg == "rax"
    if op in ("cltd", "cqto", "cwtd"):
        return reg == "rdx"
    if op in ("mul", "imul", "div", "idiv") and len(_split_operands(ins.operands)) == 1:
        return reg in ("rax", "rdx")
    if op in _NO_DESTINATION or ins.is_jump:
        return False
    if op == "xchg":
        return any((_register(o) or ("",))[0] == reg for o in _split_operands(ins.operands))
    operands = _split_operands(ins.operands)
    if not operands:
        return False
    dest = _register(operands[-1])
    return dest is not None and dest[0] == reg


class _Flow:
    """Who can reach whom inside the function."""

    def __init__(self, instructions: list[Instruction]):
        self.ins = instructions
        self.index = {i.address: n for n, i in enumerate(instructions)}
        self.jumps_to: dict[int, list[int]] = {}
        for n, i in enumerate(instructions):
            t = i.target
            if i.is_jump and t in self.index:
                self.jumps_to.setdefault(self.index[t], []).append(n)
        # Address ranges that a backward jump closes into a loop.
        self.loops = [(i.target, i.address) for i in instructions
                      if i.is_jump and i.target is not None and i.target <= i.address
                      and i.target in self.index]

    def predecessors(self, n: int) -> list[int]:
        preds = list(self.jumps_to.get(n, []))
        if n > 0:
            prev = self.ins[n - 1]
            if not (prev.op in ("jmp", "ret", "ud2", "hlt")):
                preds.append(n - 1)
        return preds

    def innermost_loop(self, n: int) -> range | None:
        """The indices of the smallest loop around instruction n, if any."""
        a = self.ins[n].address
        around = [(hi - lo, lo, hi) for lo, hi in self.loops if lo <= a <= hi]
        if not around:
            return None
        _, lo, hi = min(around)
        return range(self.index[lo], self.index[hi] + 1)

    def last_before(self, n: int, wanted) -> list[int | None]:
        """On every path into instruction n, the nearest earlier instruction
        for which wanted() holds; None for a path from the function's entry
        that has none. Paths from unreachable code are left out."""
        found: list[int | None] = []
        seen: set[int] = set()
        work = self.predecessors(n)
        if n == 0:
            found.append(None)
        while work:
            j = work.pop()
            if j in seen:
                continue
            seen.add(j)
            if wanted(self.ins[j]):
                found.append(j)
                continue
            if j == 0:
                found.append(None)
            work.extend(self.predecessors(j))
        return found


def _masked_bit(v: _Masked) -> int | None:
    """Which bit of the byte decides whether `inner & (1 << bit)` is zero."""
    if isinstance(v.inner, _Byte):
        return v.inner.bit(v.bit)
    if v.inner == _UNKNOWN:
        return v.bit if v.bit <= 7 else None
    return None


_BUSY = object()  # a value being worked out, met again around a loop


class _Analysis:
    def __init__(self, instructions: list[Instruction]):
        self.flow = _Flow(instructions)
        self.ins = instructions
        self.values: dict[tuple[int, str], object] = {}
        self.bits: dict[tuple[int, str], object] = {}

    def value(self, n: int, reg: str):
        """What register reg holds just before instruction n."""
        key = (n, reg)
        known = self.values.get(key)
        if known is _BUSY:
            # The register depends on itself around a loop: it changes
            # from one pass to the next.
            return _MIXED
        if known is not None:
            return known
        self.values[key] = _BUSY
        results = {_UNKNOWN if j is None else self.definition(j, reg)
                   for j in self.flow.last_before(n, lambda i: _writes_register(i, reg))}
        if not results:
            v = _UNKNOWN
        else:
            v = results.pop() if len(results) == 1 else _MIXED
        self.values[key] = v
        return v

    def operand_value(self, n: int, operand: str):
        """What an operand of instruction n holds, seen at its own width
        (the high-byte registers as shifted by 8)."""
        reg = _register(operand)
        if reg is None:
            return _Byte(0, False, 8) if _is_memory(operand) else _UNKNOWN
        v = self.value(n, reg[0])
        if isinstance(v, _Byte):
            return _Byte(v.shift + reg[2], v.signed, min(v.valid - reg[2], reg[1]))
        return v if reg[2] == 0 else _UNKNOWN

    def definition(self, j: int, reg: str):
        """What instruction j leaves in reg, which it writes."""
        ins = self.ins[j]
        op, operands = ins.op, _split_operands(ins.operands)
        if op == "call" or not operands:
            return _UNKNOWN
        dest = _register(operands[-1])
        if dest is None or dest[2] != 0:
            return _UNKNOWN
        width = dest[1]
        src = operands[0]
        if op.startswith("mov") and len(operands) == 2:
            return self.moved(j, op, src, width)
        if op in ("shr", "sar", "shl", "sal") or (op == "add" and len(operands) == 2
                                                  and operands[0] == operands[1]):
            if op == "add":
                count = -1
            elif len(operands) == 1:
                count = 1 if op in ("shr", "sar") else -1
            else:
                c = _immediate(src)
                if c is None:
                    return _VARIABLE
                count = c if op in ("shr", "sar") else -c
            v = self.value(j, reg)
            if not isinstance(v, _Byte):
                return _VARIABLE if v == _VARIABLE else _UNKNOWN
            return _Byte(v.shift + count, v.signed and op != "shr", v.valid)
        if op == "and" and len(operands) == 2:
            mask = _immediate(src)
            inner = self.value(j, reg)
            k = _single_bit(mask)
            if k is not None:
                return _Masked(k, inner)
            if mask is not None and mask & 0xFF == 0xFF and isinstance(inner, _Byte):
                return inner
            return _UNKNOWN
        if op.startswith("set"):
            return _Condition(j, "j" + op[3:])
        return _UNKNOWN

    def moved(self, j: int, op: str, src: str, width: int):
        """What a move of src (plain, zero- or sign-extending) leaves in a
        register of the given width."""
        signed = op.startswith("movs")
        if _is_memory(src):
            # A byte load fills the register (a byte register alone); a
            # wider load brings the next bytes of the string along.
            if op.startswith(("movzb", "movsb")) or width == 8:
                return _Byte(0, signed, 64 if width >= 32 else width)
            return _Byte(0, False, 8)
        if src.startswith("$"):
            return _UNKNOWN
        v = self.operand_value(j, src)
        if not isinstance(v, _Byte):
            return v
        src_width = (_register(src) or ("", 64, 0))[1]
        if op.startswith("movz"):
            return _Byte(v.shift, False, 64 if v.valid >= src_width else v.valid)
        if signed:
            # Copies of the source's top bit, which is the byte's bit 7 when
            # the source holds the byte itself.
            if v.valid >= src_width and src_width - 1 + v.shift == 7:
                return _Byte(v.shift, True, 64)
            return _Byte(v.shift, v.signed, min(v.valid, src_width))
        # A 32-bit write clears the upper half; a narrower one keeps it.
        if v.valid >= width:
            return _Byte(v.shift, v.signed, 64 if width >= 32 else width)
        return v

    def tested_bit(self, n: int, condition: str) -> int | None:
        """Which bit of the byte decides the flags that instruction n sets,
        as the condition reads them; None when no single bit does."""
        ins = self.ins[n]
        op, operands = ins.op, _split_operands(ins.operands)
        if len(operands) == 2:
            src, dst = operands
        elif len(operands) == 1:
            src, dst = "", operands[0]
        else:
            return None
        width = (_register(dst) or ("", 8, 0))[1]
        if op in ("test", "and") and condition in _ZF:
            k = _single_bit(_immediate(src))
            if k is not None:
                return self.bit_of(n, dst, k)
            if src == dst:
                return self.nonzero_bit(n, dst)
        if op in ("test", "and", "or") and src == dst and condition in _SF:
            return self.bit_of(n, dst, width - 1)
        if op == "cmp" and _immediate(src) == 0:
            if condition in _ZF:
                return self.nonzero_bit(n, dst)
            if condition in _SF:
                return self.bit_of(n, dst, width - 1)
        if op == "cmp" and condition in _ABOVE | _CF and _immediate(src) in (0x7F, 0x80):
            # byte > 0x7f or byte >= 0x80: the byte's top bit
            if (_immediate(src) == 0x7F) == (condition in _ABOVE):
                v = self.operand_value(n, dst)
                if isinstance(v, _Byte) and v.shift == 0 and not v.signed and v.valid >= width:
                    return 7
        if op == "bt" and condition in _CF:
            k = _immediate(src)
            return None if k is None else self.bit_of(n, dst, k)
        if op in ("shr", "sar") and condition in _CF:
            c = 1 if not src else _immediate(src)
            return None if not c else self.bit_of(n, dst, c - 1)
        if op in ("shl", "sal") or op == "add" and src == dst:
            c = 1 if not src or op == "add" else _immediate(src)
            if not c:
                return None
            if condition in _CF:
                return self.bit_of(n, dst, width - c)
            if condition in _SF:
                return self.bit_of(n, dst, width - 1 - c)
        return None

    def bit_of(self, n: int, operand: str, k: int) -> int | None:
        """Which bit of the byte is bit k of the operand before n."""
        v = self.operand_value(n, operand)
        if v == _UNKNOWN:
            # Nothing to follow back (a value from outside the function or
            # from arithmetic): the test's own mask names the bit.
            return k if 0 <= k <= 7 else None
        if isinstance(v, _Byte):
            return v.bit(k)
        if isinstance(v, _Masked):
            return _masked_bit(v) if v.bit == k else None
        return None

    def nonzero_bit(self, n: int, operand: str) -> int | None:
        """The bit whose being set makes the operand nonzero, if one does."""
        v = self.operand_value(n, operand)
        if isinstance(v, _Masked):
            return _masked_bit(v)
        if isinstance(v, _Byte) and not v.signed and v.shift == 7:
            return 7
        if isinstance(v, _Condition):
            return self.flags_bit(v.index, v.condition)
        return None

    def flags_bit(self, n: int, condition: str) -> int | None:
        """The bit of the byte that decides the flags read at instruction n."""
        key = (n, condition)
        known = self.bits.get(key, _MIXED)
        if known is _BUSY:
            return None
        if known is not _MIXED:
            return known
        self.bits[key] = _BUSY
        bits = {None if s is None else self.tested_bit(s, condition)
                for s in self.flow.last_before(n, _writes_flags)}
        bit = bits.pop() if len(bits) == 1 else None
        self.bits[key] = bit
        return bit

    def site(self, n: int) -> str:
        condition = self.ins[n].mnemonic
        bit = self.flags_bit(n, condition)
        if bit is not None:
            return f"bit {bit}"
        setters = self.flow.last_before(n, _writes_flags)
        if len(setters) != 1 or setters[0] is None:
            return "other"
        setter = self.ins[setters[0]]
        op, operands = setter.op, _split_operands(setter.operands)
        loop = self.flow.innermost_loop(n)
        compares_with_zero = (
            (op in ("test", "and", "or") and len(operands) == 2 and operands[0] == operands[1])
            or (op == "cmp" and len(operands) == 2 and _immediate(operands[0]) == 0))
        if compares_with_zero and loop is None and condition in _SIGNED | _SF | _ZF:
            return "length check"
        if loop is None or not any(_loads_byte(self.ins[j]) for j in loop):
            return "other"
        # The loop that reads the bytes compares an index or pointer with
        # the end, or counts down; a compare with a constant counts
        # something else, such as the bits of a rolled loop.
        if op in ("cmp", "sub") and len(operands) == 2 and _immediate(operands[0]) is None:
            return "byte loop"
        if op in ("dec", "inc") or (op in ("sub", "add") and len(operands) == 2
                                    and abs(_immediate(operands[0]) or 0) == 1):
            return "byte loop"
        return "other"


def _loads_byte(ins: Instruction) -> bool:
    """Whether the instruction reads a byte from memory."""
    operands = _split_operands(ins.operands)
    if ins.op == "lea" or not operands:
        return False
    if ins.op.startswith("mov"):
        # Only the source of a move is read.
        if not _is_memory(operands[0]):
            return False
        dest = _register(operands[-1])
        return ins.op.startswith(("movzb", "movsb")) or (dest is not None and dest[1] == 8)
    if not any(_is_memory(o) for o in operands):
        return False
    return ins.mnemonic != ins.op and ins.mnemonic.endswith("b") or any(
        (_register(o) or ("", 0, 0))[1] == 8 for o in operands)


def map_sites(instructions: list[Instruction]) -> dict[int, str]:
    """Every conditional jump of the function, by address, with its site."""
    analysis = _Analysis(instructions)
    return {ins.address: analysis.site(n) for n, ins in enumerate(instructions)
            if ins.is_conditional_jump}


def loop_form(sites: dict[int, str]) -> str:
    """`branch per bit` when every bit has its branch; `branch-free` when
    no branch tests a bit and none is left unexplained (a rolled bit loop,
    as at -O0, shows as `other`); `mixed` otherwise."""
    present = set(sites.values())
    if all(s in present for s in BIT_SITES):
        return "branch per bit"
    if not present & set(BIT_SITES) and "other" not in present:
        return "branch-free"
    return "mixed"
