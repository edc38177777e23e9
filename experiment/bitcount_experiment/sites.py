"""Reads each conditional branch of string_bit_count: the work it does (its
site: the test of one bit of the byte, the loop over the bytes, the early
length check, or something else), when it is taken, and its place among
the branches that run for each byte.

The bit a branch tests is found by following the flags that feed the jump
back to the instruction that set them, and the register that instruction
reads back to the byte loaded from the string, through moves, constant
shifts and single-bit masks, over every path into the jump. So `test
$0x4,%dl; je`, `test %dl,%dl; jns` (the sign: bit 7), `bt $3,%eax; jae`,
`shr $5,%eax; and $1,%eax; jne` and `movsbl; test %eax,%eax; js` all name
their bit, however the compiler laid out the blocks. The same reading
gives the jump's polarity: `je` after `test $0x4,%dl` is taken when bit 2
is clear, `jns` after `test %dl,%dl` when bit 7 is, `jb` after `bt` when
the bit is set.

Whether the byte loop's branch or the length check, taken, goes on
counting or leaves is read from the control flow: the way that can still
reach a load of a byte goes on. A branch's place per byte is its position
on the paths from the byte loop's going on round to the byte loop's branch
again, the same on every path or none."""
from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

from .disassembly import Instruction, function_instructions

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

# The flag each condition reads, and the value of it for which the jump is taken.
_READS = {"je": ("zero", True), "jz": ("zero", True), "jne": ("zero", False),
          "jnz": ("zero", False), "js": ("sign", True), "jns": ("sign", False),
          "jb": ("carry", True), "jc": ("carry", True), "jnae": ("carry", True),
          "jae": ("carry", False), "jnb": ("carry", False), "jnc": ("carry", False),
          "ja": ("above", True), "jnbe": ("above", True), "jbe": ("above", False),
          "jna": ("above", False)}
_ZF = {c for c, (flag, _) in _READS.items() if flag == "zero"}
_SF = {c for c, (flag, _) in _READS.items() if flag == "sign"}
_SIGNED = {"jl", "jnge", "jge", "jnl", "jle", "jng", "jg", "jnle"}
# Operations after which nothing runs in order.
_NO_FALL_THROUGH = ("jmp", "ret", "ud2", "hlt")

# When a branch is taken: for a bit site, when its bit is set or clear;
# for the byte loop, when another byte is read or the loop ends; for the
# length check, when counting goes on or the function returns uncounted.
TAKEN_WHEN = ("set", "clear", "continue", "exit")


@dataclass(frozen=True)
class Branch:
    """One conditional branch of string_bit_count.

    `site` is one of SITES. `taken_when` is one of TAKEN_WHEN, or None for
    an `other` branch and for a loop or length branch of which both ways
    (or neither) can still read a byte. `order` is its place among the
    conditional branches that run for each byte, counted from 0 from where
    the byte loop goes on to where its branch decides again: bits 0 to 7
    are 0 to 7 and the byte loop 8 in a build that tests them in that
    order. It is None for the length check, which runs once per string, and
    for a branch whose place differs from path to path or pass to pass
    (inside a rolled bit loop) or that isn't on the byte's path at all. A
    loop tested at its top (clang -O0) also runs its branch once before
    the first byte, and a rotated one (clang -O2) enters after it."""
    address: int
    site: str
    taken_when: str | None
    order: int | None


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
class _Test:
    """Bit `bit` of the byte decides something (a flag, a condition, a
    register being nonzero), which holds when that bit is set if `when_set`
    and when it is clear otherwise."""
    bit: int
    when_set: bool


def _test(bit: int | None, when_set: bool) -> _Test | None:
    return None if bit is None else _Test(bit, when_set)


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


def _mask(src: str, dst: str) -> int | None:
    """An immediate as the bits it stands for at the width of dst:
    llvm-objdump writes 0x80 on a byte as -128."""
    value = _immediate(src)
    if value is not None and value < 0:
        value &= (1 << _width(dst)) - 1
    return value


def _width(operand: str) -> int:
    """The operand's width in bits: a register's own, a byte in memory."""
    return (_register(operand) or ("", 8, 0))[1]


def _left_shift(op: str, src: str, dst: str) -> int | None:
    """The count of a left shift (`add %r,%r` doubles), else None."""
    if op == "add" and src == dst:
        return 1
    if op in ("shl", "sal"):
        return 1 if not src else _immediate(src)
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
        if n > 0 and self.ins[n - 1].op not in _NO_FALL_THROUGH:
            preds.append(n - 1)
        return preds

    def taken(self, n: int) -> int | None:
        """Where the jump at n goes, when that is inside the function."""
        ins = self.ins[n]
        return self.index.get(ins.target) if ins.is_jump else None

    def successors(self, n: int) -> list[int]:
        after = [] if self.taken(n) is None else [self.taken(n)]
        if n + 1 < len(self.ins) and self.ins[n].op not in _NO_FALL_THROUGH:
            after.append(n + 1)
        return after

    def reaches(self, n: int, wanted) -> bool:
        """Whether some path from instruction n (itself included) meets an
        instruction for which wanted() holds."""
        work, seen = [n], set()
        while work:
            j = work.pop()
            if j in seen:
                continue
            if wanted(self.ins[j]):
                return True
            seen.add(j)
            work.extend(self.successors(j))
        return False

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


class _RegisterFlow:
    """What each register holds before each instruction, followed back
    through the writes that reach it on every path: the string's byte
    shifted, masked to a bit, a condition's result, or nothing known."""

    def __init__(self, flow: _Flow):
        self.flow = flow
        self.ins = flow.ins
        self.values: dict[tuple[int, str], object] = {}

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
            return self.shifted(j, op, operands, reg)
        if op == "and" and len(operands) == 2:
            mask = _mask(src, operands[-1])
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

    def shifted(self, j: int, op: str, operands: list[str], reg: str):
        """What a constant shift (or an add of a register to itself) leaves
        in reg."""
        if op == "add":
            count = -1
        elif len(operands) == 1:
            count = 1 if op in ("shr", "sar") else -1
        else:
            c = _immediate(operands[0])
            if c is None:
                return _VARIABLE
            count = c if op in ("shr", "sar") else -c
        v = self.value(j, reg)
        if not isinstance(v, _Byte):
            return _VARIABLE if v == _VARIABLE else _UNKNOWN
        return _Byte(v.shift + count, v.signed and op != "shr", v.valid)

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



class _BitTests:
    """Which bit of the byte decides each jump, and with which polarity:
    the flags the jump reads, followed back to the instructions that set
    them on every path, and from those to what their operands hold."""

    def __init__(self, registers: _RegisterFlow):
        self.registers = registers
        self.flow = registers.flow
        self.ins = registers.ins
        self.bits: dict[tuple[int, str], object] = {}

    def operand_value(self, n: int, operand: str):
        return self.registers.operand_value(n, operand)

    def tested_bit(self, n: int, condition: str) -> _Test | None:
        """Which bit of the byte decides the flags that instruction n sets,
        as the condition reads them, and whether the condition then holds
        when that bit is set; None when no single bit decides."""
        ins = self.ins[n]
        operands = _split_operands(ins.operands)
        if len(operands) not in (1, 2) or condition not in _READS:
            return None
        src, dst = operands if len(operands) == 2 else ("", operands[0])
        flag, taken_on = _READS[condition]
        read = {"zero": self.zero_flag, "sign": self.sign_flag, "carry": self.carry_flag,
                "above": self.above_flag}[flag]
        found = read(n, ins.op, src, dst)
        return None if found is None else _Test(found.bit, found.when_set == taken_on)

    # The four flag readers say which bit decides the flag that instruction
    # n (op src,dst) sets, and whether the flag is then set when the bit is.

    def zero_flag(self, n: int, op: str, src: str, dst: str) -> _Test | None:
        if op in ("test", "and"):
            k = _single_bit(_mask(src, dst))
            if k is not None:
                return _test(self.bit_of(n, dst, k), False)
        if (op in ("test", "and") and src == dst) or (op == "cmp" and _immediate(src) == 0):
            nonzero = self.nonzero_bit(n, dst)
            return None if nonzero is None else _Test(nonzero.bit, not nonzero.when_set)
        return None

    def sign_flag(self, n: int, op: str, src: str, dst: str) -> _Test | None:
        width = _width(dst)
        if (op in ("test", "and", "or") and src == dst) or (op == "cmp" and _immediate(src) == 0):
            return _test(self.bit_of(n, dst, width - 1), True)
        c = _left_shift(op, src, dst)
        return _test(self.bit_of(n, dst, width - 1 - c), True) if c else None

    def carry_flag(self, n: int, op: str, src: str, dst: str) -> _Test | None:
        if op == "bt":
            k = _immediate(src)
            return None if k is None else _test(self.bit_of(n, dst, k), True)
        if op in ("shr", "sar"):
            # The last bit shifted out.
            c = 1 if not src else _immediate(src)
            return _test(self.bit_of(n, dst, c - 1), True) if c else None
        c = _left_shift(op, src, dst)
        if c:
            return _test(self.bit_of(n, dst, _width(dst) - c), True)
        if op == "cmp" and _mask(src, dst) == 0x80:
            # byte < 0x80: the byte's top bit clear
            return _test(self.top_bit(n, dst), False)
        return None

    def above_flag(self, n: int, op: str, src: str, dst: str) -> _Test | None:
        if op == "cmp" and _immediate(src) == 0x7F:
            # byte > 0x7f: the byte's top bit set
            return _test(self.top_bit(n, dst), True)
        return None

    def top_bit(self, n: int, operand: str) -> int | None:
        """7 when the operand holds the byte itself, zero-extended."""
        v = self.operand_value(n, operand)
        if isinstance(v, _Byte) and v.shift == 0 and not v.signed and v.valid >= _width(operand):
            return 7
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

    def nonzero_bit(self, n: int, operand: str) -> _Test | None:
        """The bit whose being set or clear makes the operand nonzero, if
        one does (`when_set`: nonzero when the bit is set)."""
        v = self.operand_value(n, operand)
        if isinstance(v, _Masked):
            return _test(_masked_bit(v), True)
        if isinstance(v, _Byte) and not v.signed and v.shift == 7:
            return _Test(7, True)
        if isinstance(v, _Condition):
            # 1 when the condition holds.
            return self.flags_bit(v.index, v.condition)
        return None

    def flags_bit(self, n: int, condition: str) -> _Test | None:
        """The bit of the byte that decides the flags read at instruction n,
        the same bit with the same polarity on every path into it."""
        key = (n, condition)
        known = self.bits.get(key, _MIXED)
        if known is _BUSY:
            return None
        if known is not _MIXED:
            return known
        self.bits[key] = _BUSY
        tests = {None if s is None else self.tested_bit(s, condition)
                 for s in self.flow.last_before(n, _writes_flags)}
        test = tests.pop() if len(tests) == 1 else None
        self.bits[key] = test
        return test



class _Branches:
    """What each conditional jump does, its site, and when it is taken: a
    bit test's polarity from the bit tests, the loop's and the length
    check's from the control flow (the way that can still read a byte
    goes on)."""

    def __init__(self, tests: _BitTests):
        self.tests = tests
        self.flow = tests.flow
        self.ins = tests.ins

    def flags_bit(self, n: int, condition: str) -> _Test | None:
        return self.tests.flags_bit(n, condition)

    def site(self, n: int) -> str:
        condition = self.ins[n].mnemonic
        test = self.flags_bit(n, condition)
        if test is not None:
            return f"bit {test.bit}"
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
        if loop is None or not any(loads_byte(self.ins[j]) for j in loop):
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

    def taken_when(self, n: int, site: str) -> str | None:
        """When the branch at n, of the given site, is taken (TAKEN_WHEN)."""
        if site in BIT_SITES:
            return "set" if self.flags_bit(n, self.ins[n].mnemonic).when_set else "clear"
        if site not in ("byte loop", "length check"):
            return None
        taken, fall = self.flow.taken(n), n + 1
        goes_on = taken is not None and self.flow.reaches(taken, loads_byte)
        falls_on = fall < len(self.ins) and self.flow.reaches(fall, loads_byte)
        if goes_on == falls_on:
            return None
        return "continue" if goes_on else "exit"


def loads_byte(ins: Instruction) -> bool:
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


def _places(flow: _Flow, start: int, branches: set[int], ends: set[int]) -> dict[int, int]:
    """The place of each branch (among `branches`) met on the paths from
    instruction `start` to the first of `ends`: how many branches precede
    it, when that is the same on every path. Branches in a cycle, or after
    one, have none."""
    region, work = set(), [start]
    while work:
        j = work.pop()
        if j not in region:
            region.add(j)
            work.extend(() if j in ends else flow.successors(j))
    edges = {j: [] if j in ends else flow.successors(j) for j in region}
    waiting = {j: 0 for j in region}
    for j in region:
        for k in edges[j]:
            waiting[k] += 1
    # Fewest and most branches before each instruction, in topological
    # order; what a cycle holds never gets there.
    before = {start: (0, 0)} if waiting[start] == 0 else {}
    ready = list(before)
    while ready:
        j = ready.pop()
        low, high = before[j]
        step = 1 if j in branches else 0
        for k in edges[j]:
            low_k, high_k = before.get(k, (low + step, high + step))
            before[k] = (min(low_k, low + step), max(high_k, high + step))
            waiting[k] -= 1
            if waiting[k] == 0:
                ready.append(k)
    return {j: lo for j, (lo, hi) in before.items()
            if j in branches and lo == hi and waiting[j] == 0}


def _orders(flow: _Flow, read: dict[int, tuple[str, str | None]]) -> dict[int, int]:
    """Each branch's place per byte (see Branch.order), by index: its
    place from every way the byte loop goes on, when they agree."""
    loops = {n for n, (site, taken) in read.items()
             if site == "byte loop" and taken in ("continue", "exit")}
    branches = {n for n, (site, _) in read.items() if site != "length check"}
    found: dict[int, set[int | None]] = {}
    for n in loops:
        start = flow.taken(n) if read[n][1] == "continue" else n + 1
        places = _places(flow, start, branches, loops)
        for j in branches:
            found.setdefault(j, set()).add(places.get(j))
    return {n: seen.pop() for n, seen in found.items() if len(seen) == 1 and None not in seen}


def read_branches(instructions: list[Instruction]) -> list[Branch]:
    """Every conditional jump of the function, in address order, read as a
    Branch."""
    flow = _Flow(instructions)
    branches = _Branches(_BitTests(_RegisterFlow(flow)))
    read = {}
    for n, ins in enumerate(instructions):
        if ins.is_conditional_jump:
            site = branches.site(n)
            read[n] = (site, branches.taken_when(n, site))
    orders = _orders(flow, read)
    return sorted((Branch(instructions[n].address, site, taken, orders.get(n))
                   for n, (site, taken) in read.items()), key=lambda b: b.address)


def read_executable(exe: Path, objdump: str = "objdump") -> list[Branch]:
    """The branches of string_bit_count in a built executable (raises
    disassembly.DisassemblyError when it can't be read)."""
    return read_branches(function_instructions(exe, objdump=objdump))


def map_sites(instructions: list[Instruction]) -> dict[int, str]:
    """Every conditional jump of the function, by address, with its site."""
    return {b.address: b.site for b in read_branches(instructions)}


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
