"""Tests reading string_bit_count's conditional branches (their sites, when
they are taken, their place per byte): recorded builds of both compilers
and both loop forms, the instruction forms a compiler may choose for a bit
test, written out by hand, and, where the tree has them, the default build
against its own line table and the probe's copy of the function."""
import os
import re
import shutil
import subprocess
import unittest
from pathlib import Path

from bitcount_experiment.disassembly import Instruction, compiler_label, parse_function
from bitcount_experiment.sites import (BIT_SITES, SITES, TAKEN_WHEN, Branch, loop_form,
                                       map_sites, read_branches, read_executable)

from tests.support import EXPERIMENT, FIXTURES

# The recorded builds (fixtures/objdump-BUILD.txt).
BUILDS = ("gcc", "clang", "gcc-branchless", "clang-branchless", "gcc-O0", "clang-O0",
          "gcc-debug", "clang-debug")


def recorded(build: str) -> dict[int, str]:
    return map_sites(parse_function((FIXTURES / f"objdump-{build}.txt").read_text()))


def recorded_branches(build: str) -> list[Branch]:
    return read_branches(parse_function((FIXTURES / f"objdump-{build}.txt").read_text()))


def listing(lines: list[str]) -> list[Instruction]:
    """Instructions four bytes apart from 0x1000. A line may start with
    `label:`; `{label}` in operands is that line's address, `{next}` the
    following line's."""
    labels, parsed = {}, []
    for n, line in enumerate(lines):
        label, sep, rest = line.partition(":")
        if sep and " " not in label:
            labels[label] = 0x1000 + 4 * n
            line = rest
        parsed.append(line.strip())
    out = []
    for n, line in enumerate(parsed):
        mnemonic, _, operands = line.partition(" ")
        fields = {k: f"{v:x}" for k, v in labels.items()} | {"next": f"{0x1000 + 4 * n + 4:x}"}
        out.append(Instruction(0x1000 + 4 * n, mnemonic, operands.strip().format(**fields)))
    return out


def last_jump_site(lines: list[str], within: int | None = None) -> str:
    """The site of the last conditional jump among the first `within` lines."""
    instructions = listing(lines)
    sites = map_sites(instructions)
    last = max(i.address for i in instructions[:within] if i.is_conditional_jump)
    return sites[last]


def last_jump(lines: list[str], within: int | None = None) -> Branch:
    """The last conditional jump among the first `within` lines, as read."""
    instructions = listing(lines)
    last = max(i.address for i in instructions[:within] if i.is_conditional_jump)
    return next(b for b in read_branches(instructions) if b.address == last)


class RecordedBuilds(unittest.TestCase):
    def test_gcc_branch_per_bit(self):
        self.assertEqual(recorded("gcc"), {
            0x14D0: "length check",
            0x14E6: "bit 0", 0x14EE: "bit 1", 0x14F6: "bit 2", 0x14FE: "bit 3",
            0x1506: "bit 4", 0x150E: "bit 5", 0x1516: "bit 6",
            0x151D: "bit 7",  # test %dl,%dl; jns: the sign
            0x1529: "byte loop"})

    def test_clang_branch_per_bit(self):
        # clang lays out two copies of the bit tests, one for after a set
        # bit and one for after a clear one; the second copies read the
        # byte that the first block loaded, and its loop branch jumps
        # forward out of the loop while bit 7's jumps back to the head.
        self.assertEqual(recorded("clang"), {
            0x160B: "length check", 0x1627: "byte loop",
            0x1631: "bit 0", 0x1637: "bit 1", 0x163D: "bit 2", 0x1643: "bit 3",
            0x1649: "bit 4", 0x164F: "bit 5", 0x1655: "bit 6", 0x165B: "bit 7",
            0x1667: "bit 1", 0x1670: "bit 2", 0x1679: "bit 3", 0x1682: "bit 4",
            0x168B: "bit 5", 0x1694: "bit 6", 0x169D: "bit 7"})

    def test_branch_free_builds(self):
        self.assertEqual(recorded("gcc-branchless"), {0x14CE: "length check",
                                                      0x1534: "byte loop"})
        self.assertEqual(recorded("clang-branchless"), {0x160E: "length check",
                                                        0x167D: "byte loop"})

    def test_unoptimised_builds_of_the_written_out_tests(self):
        # -O0 keeps each bit test, through a stack slot, as a branch of its own.
        bits = {f"bit {i}" for i in range(8)}
        for build in ("gcc-O0", "clang-O0"):
            with self.subTest(build):
                sites = recorded(build)
                self.assertEqual(set(sites.values()), bits | {"length check", "byte loop"})
                self.assertEqual(len(sites), 10)
                self.assertEqual(loop_form(sites), "branch per bit")
        self.assertEqual({a: s for a, s in recorded("gcc-O0").items() if s.startswith("bit")},
                         {0x16DA: "bit 0", 0x16FA: "bit 1", 0x171A: "bit 2", 0x173A: "bit 3",
                          0x175A: "bit 4", 0x177A: "bit 5", 0x179A: "bit 6", 0x17BC: "bit 7"})

    def test_unoptimised_builds_of_a_rolled_bit_loop(self):
        # -O0 of a loop over the bits: one branch tests every bit through a
        # shift by the counter, and the bit loop's own counted branch;
        # neither is a bit site.
        self.assertEqual(recorded("gcc-debug"), {0x1697: "length check", 0x16DE: "other",
                                                 0x16F7: "other", 0x1703: "byte loop"})
        self.assertEqual(recorded("clang-debug"), {0x16FC: "length check", 0x1722: "byte loop",
                                                   0x1741: "other", 0x1756: "other"})

    def test_loop_forms(self):
        cases = [("gcc", "branch per bit"), ("clang", "branch per bit"),
                 ("gcc-branchless", "branch-free"), ("clang-branchless", "branch-free"),
                 # A rolled bit loop: one branch serves every bit.
                 ("gcc-debug", "mixed"), ("clang-debug", "mixed")]
        for build, form in cases:
            with self.subTest(build):
                self.assertEqual(loop_form(recorded(build)), form)


class RecordedPolarityAndOrder(unittest.TestCase):
    # (build, address, site, taken when, place per byte), read by hand off
    # the fixture: a bit's jump condition against the instruction that set
    # its flags; for the loop and length branches, whether the taken way
    # can still reach a load of a byte; the place, by following the paths
    # from the loop's going on to its branch.
    CASES = [
        ("gcc", 0x14D0, "length check", "exit", None),  # jle to pop; ret
        ("gcc", 0x14E6, "bit 0", "clear", 0),  # test $0x1,%dl; je
        ("gcc", 0x151D, "bit 7", "clear", 7),  # test %dl,%dl; jns
        ("gcc", 0x1529, "byte loop", "continue", 8),  # jne back to the load
        ("clang", 0x160B, "length check", "exit", None),  # jle to xor; pop; ret
        # At the head of the rotated loop, in layout, but first entered
        # after bit 7: je out of the loop.
        ("clang", 0x1627, "byte loop", "exit", 8),
        ("clang", 0x1631, "bit 0", "set", 0),  # test $0x1,%sil; jne to the add
        ("clang", 0x1655, "bit 6", "set", 6),  # test $0x40,%sil; jne
        ("clang", 0x165B, "bit 7", "clear", 7),  # test $0x80,%sil; je back
        # The copies after a set bit jump back to the first ones when clear.
        ("clang", 0x1667, "bit 1", "clear", 1),  # test $0x2,%sil; je
        ("clang", 0x169D, "bit 7", "clear", 7),  # test $0x80,%sil; je back
        ("gcc-branchless", 0x14CE, "length check", "exit", None),
        ("gcc-branchless", 0x1534, "byte loop", "continue", 0),  # the one branch per byte
        ("clang-branchless", 0x160E, "length check", "exit", None),
        ("clang-branchless", 0x167D, "byte loop", "continue", 0),
        ("gcc-O0", 0x1697, "length check", "continue", None),  # cmpl $0x0; jg into the loop
        ("gcc-O0", 0x16DA, "bit 0", "clear", 0),  # and $0x1,%eax; test %eax,%eax; je
        ("gcc-O0", 0x175A, "bit 4", "clear", 4),  # and $0x10,%eax; test; je
        ("gcc-O0", 0x17BC, "bit 7", "clear", 7),  # and $0x80,%eax; test; je
        ("gcc-O0", 0x17D8, "byte loop", "continue", 8),  # cmp; jl back to the load
        ("clang-O0", 0x170B, "length check", "continue", None),  # jg into the loop
        # Tested at the loop's top: jge out, and again after bit 7.
        ("clang-O0", 0x1740, "byte loop", "exit", 8),
        ("clang-O0", 0x177B, "bit 0", "clear", 0),  # and $0x1; cmp $0x0; je
        ("clang-O0", 0x190A, "bit 7", "clear", 7),  # shr $0x7; and $0x1; cmp $0x0; je
        # A rolled bit loop: its branches run eight or nine times a byte.
        ("gcc-debug", 0x1697, "length check", "continue", None),
        ("gcc-debug", 0x16DE, "other", None, None),
        ("gcc-debug", 0x16F7, "other", None, None),
        ("gcc-debug", 0x1703, "byte loop", "continue", None),
        ("clang-debug", 0x16FC, "length check", "continue", None),
        ("clang-debug", 0x1722, "byte loop", "exit", None),
        ("clang-debug", 0x1756, "other", None, None),
    ]

    def test_table(self):
        read = {build: {b.address: b for b in recorded_branches(build)}
                for build in {c[0] for c in self.CASES}}
        for build, address, site, taken_when, order in self.CASES:
            with self.subTest(f"{build} {address:#x}"):
                self.assertEqual(read[build][address],
                                 Branch(address, site, taken_when, order))

    def test_every_jump_once_in_address_order(self):
        for build in BUILDS:
            with self.subTest(build):
                instructions = parse_function((FIXTURES / f"objdump-{build}.txt").read_text())
                branches = read_branches(instructions)
                self.assertEqual([b.address for b in branches],
                                 [i.address for i in instructions if i.is_conditional_jump])
                self.assertEqual({b.address: b.site for b in branches},
                                 map_sites(instructions))
                for b in branches:
                    expected = {"other": {None}, "byte loop": {"continue", "exit"},
                                "length check": {"continue", "exit"}}.get(b.site,
                                                                          {"set", "clear"})
                    self.assertIn(b.taken_when, expected)
                    self.assertTrue(b.taken_when is None or b.taken_when in TAKEN_WHEN)

    def test_llvm_objdump_reads_as_binutils(self):
        # The same clang code as llvm-objdump spells it: `testb $-128, %sil`
        # is bit 7's mask.
        llvm = read_branches(parse_function((FIXTURES / "llvm-objdump-clang.txt").read_text()))
        self.assertEqual(llvm, recorded_branches("clang"))

    def test_todays_builds_test_the_bits_in_their_order(self):
        # A compiler may reorder them; these builds happen not to.
        for build in ("gcc", "clang", "gcc-O0", "clang-O0"):
            with self.subTest(build):
                for b in recorded_branches(build):
                    expected = {"byte loop": 8, "length check": None}.get(b.site)
                    if b.site.startswith("bit "):
                        expected = int(b.site[4:])
                    self.assertEqual(b.order, expected, f"{b.address:#x} {b.site}")


class BitTestForms(unittest.TestCase):
    # The body of a loop over the bytes; the site of its last conditional
    # jump, and when that jump is taken.
    CASES = [
        ("mask on the byte register", ["movzbl (%rdi),%edx", "test $0x4,%dl", "je {next}"],
         "bit 2", "clear"),
        ("mask on a wider register", ["movzbl (%rdi),%esi", "test $0x40,%esi", "jne {next}"],
         "bit 6", "set"),
        ("mask on the byte in memory", ["testb $0x8,(%rdi)", "je {next}"], "bit 3", "clear"),
        ("a byte's top bit written negative, as llvm-objdump does",
         ["movzbl (%rdi), %edx", "testb $-128, %dl", "jne {next}"], "bit 7", "set"),
        ("a negative mask at a register's width is many bits",
         ["movzbl (%rdi), %edx", "testl $-128, %edx", "jne {next}"], "other", None),
        ("a setcc of a bit test, tested again",
         ["movzbl (%rdi),%edx", "test $0x4,%dl", "sete %al", "test %al,%al", "jne {next}"],
         "bit 2", "clear"),
        ("sign of the byte register", ["movzbl (%rdi),%edx", "test %dl,%dl", "jns {next}"],
         "bit 7", "clear"),
        ("sign of a sign-extended byte", ["movsbl (%rdi),%eax", "test %eax,%eax", "js {next}"],
         "bit 7", "set"),
        ("sign of a zero-extended byte is always clear",
         ["movzbl (%rdi),%eax", "test %eax,%eax", "js {next}"], "other", None),
        # An arithmetic shift keeps the copies of bit 7 on top, a logical one
        # brings in zeros.
        ("sign of a sign-extended byte shifted arithmetically",
         ["movsbl (%rdi),%eax", "sar $0x1,%eax", "test %eax,%eax", "js {next}"], "bit 7", "set"),
        ("sign of a sign-extended byte shifted logically is always clear",
         ["movsbl (%rdi),%eax", "shr $0x1,%eax", "test %eax,%eax", "js {next}"], "other", None),
        ("bit test, jump when clear", ["movzbl (%rdi),%eax", "bt $0x3,%eax", "jae {next}"],
         "bit 3", "clear"),
        ("bit test, jump when set", ["movzbl (%rdi),%eax", "bt $0x5,%eax", "jb {next}"],
         "bit 5", "set"),
        ("shift and mask, the mask setting the flags",
         ["movzbl (%rdi),%eax", "shr $0x5,%eax", "and $0x1,%eax", "jne {next}"], "bit 5", "set"),
        ("copy, shift, mask and test",
         ["movzbl (%rdi),%eax", "mov %eax,%ecx", "shr $0x3,%ecx", "and $0x1,%ecx",
          "test %ecx,%ecx", "je {next}"], "bit 3", "clear"),
        ("shift by one without a count",
         ["movzbl (%rdi),%eax", "sar %eax", "test $0x1,%al", "je {next}"], "bit 1", "clear"),
        ("shifted byte register, then a mask",
         ["movzbl (%rdi),%edx", "shr $0x2,%dl", "test $0x2,%dl", "je {next}"], "bit 3", "clear"),
        ("shifts and copies through a byte move",
         ["movzbl (%rdi),%eax", "shr $0x1,%eax", "movzbl %al,%edx", "shr $0x2,%edx",
          "test $0x1,%dl", "je {next}"], "bit 3", "clear"),
        ("the byte moved up into the second byte register",
         ["movzbl (%rdi),%eax", "shl $0x8,%eax", "test $0x4,%ah", "je {next}"], "bit 2", "clear"),
        ("the last bit shifted out is the carry",
         ["movzbl (%rdi),%eax", "shr $0x4,%eax", "jb {next}"], "bit 3", "set"),
        ("doubling the byte register carries its top bit",
         ["movzbl (%rdi),%edx", "add %dl,%dl", "jb {next}"], "bit 7", "set"),
        ("sign after a left shift", ["movzbl (%rdi),%edx", "shl $0x3,%dl", "js {next}"],
         "bit 4", "set"),
        ("unsigned compare above 0x7f", ["movzbl (%rdi),%eax", "cmp $0x7f,%eax", "ja {next}"],
         "bit 7", "set"),
        ("unsigned compare below 0x80", ["movzbl (%rdi),%eax", "cmp $0x80,%eax", "jb {next}"],
         "bit 7", "clear"),
        ("flags kept across moves and a load",
         ["movzbl (%rdi),%edx", "test $0x10,%dl", "mov %edx,%ecx", "lea 0x1(%rax),%r8d",
          "je {next}"], "bit 4", "clear"),
        ("a bit above the byte", ["movzbl (%rdi),%eax", "test $0x100,%eax", "je {next}"],
         "other", None),
        ("a mask of two bits", ["movzbl (%rdi),%edx", "test $0x6,%dl", "je {next}"], "other", None),
        ("a shift by a register: one branch for every bit",
         ["movzbl (%rdi),%edx", "sar %cl,%edx", "test $0x1,%dl", "je {next}"], "other", None),
        ("a register changed by arithmetic names the bit by its mask",
         ["movzbl (%rdi),%edx", "xor %r9d,%edx", "test $0x2,%dl", "je {next}"], "bit 1", "clear"),
        ("a byte shifted differently on two paths into the test",
         ["movzbl (%rdi),%edx", "test $0x1,%dl", "jne {one}", "shr $0x1,%edx", "jmp {both}",
          "one: shr $0x2,%edx", "both: test $0x1,%dl", "je {next}"], "other", None),
        ("the same byte on two paths into the test",
         ["movzbl (%rdi),%edx", "test $0x1,%dl", "jne {one}", "shr $0x2,%edx", "jmp {both}",
          "one: shr $0x2,%edx", "both: test $0x1,%dl", "je {next}"], "bit 2", "clear"),
        ("flags set differently on two paths into the jump",
         ["movzbl (%rdi),%edx", "test $0x1,%dl", "jne {one}", "test $0x2,%dl", "jmp {both}",
          "one: test $0x4,%dl", "both: je {next}"], "other", None),
    ]

    def test_forms(self):
        for name, body, site, taken_when in self.CASES:
            with self.subTest(name):
                lines = [f"head: {body[0]}", *body[1:], "add $0x1,%rdi", "cmp %rsi,%rdi",
                         "jne {head}", "ret"]
                self.assertEqual(last_jump_site(lines, within=len(body)), site)
                self.assertEqual(last_jump(lines, within=len(body)).taken_when, taken_when)


class LoopAndLengthBranches(unittest.TestCase):
    CASES = [
        ("length after the call", ["call 9000", "test %eax,%eax", "jle {next}", "ret"],
         "length check"),
        ("length kept on the stack", ["call 9000", "mov %eax,-0x10(%rbp)",
                                      "cmpl $0x0,-0x10(%rbp)", "jg {next}", "ret"],
         "length check"),
        ("a compare with another constant before the loop",
         ["call 9000", "cmp $0x5,%eax", "jg {next}", "ret"], "other"),
        ("pointer against the end, back to the head",
         ["head: movzbl (%rdi),%edx", "add $0x1,%rdi", "cmp %rsi,%rdi", "jne {head}", "ret"],
         "byte loop"),
        ("index against the length, forward out of a rotated loop",
         ["jmp {body}", "step: add $0x1,%rdx", "cmp %rdx,%rcx", "je {out}",
          "body: movzbl (%rbx,%rdx,1),%esi", "jmp {step}", "out: ret"], "byte loop"),
        ("a count down to zero",
         ["head: movzbl (%rdi),%edx", "add $0x1,%rdi", "sub $0x1,%ecx", "jne {head}", "ret"],
         "byte loop"),
        ("a decrement", ["head: movzbl (%rdi),%edx", "dec %ecx", "jne {head}", "ret"],
         "byte loop"),
        ("a loop counted to a constant",
         ["head: add $0x1,%ecx", "cmp $0x7,%ecx", "jle {head}", "ret"], "other"),
        ("a compare with zero inside a loop",
         ["head: movzbl (%rdi),%edx", "add $0x1,%rdi", "test %edx,%edx", "jne {head}", "ret"],
         "other"),
    ]

    def test_forms(self):
        for name, lines, site in self.CASES:
            with self.subTest(name):
                self.assertEqual(last_jump_site(lines), site)

    # Whole functions: when the last loop or length branch is taken.
    POLARITY = [
        ("length check, taken to return",
         ["call 9000", "test %eax,%eax", "jle {out}", "head: movzbl (%rdi),%edx",
          "add $0x1,%rdi", "cmp %rsi,%rdi", "jne {head}", "out: ret"], 3, "length check",
         "exit"),
        ("length check, taken into the loop",
         ["call 9000", "cmpl $0x0,-0x10(%rbp)", "jg {head}", "ret",
          "head: movzbl (%rdi),%edx", "add $0x1,%rdi", "cmp %rsi,%rdi", "jne {head}", "ret"],
         3, "length check", "continue"),
        ("a length check with no loop after it goes on to nothing either way",
         ["call 9000", "test %eax,%eax", "jle {next}", "ret"], None, "length check", None),
        ("byte loop, taken back to the head",
         ["call 9000", "test %eax,%eax", "jle {out}", "head: movzbl (%rdi),%edx",
          "add $0x1,%rdi", "cmp %rsi,%rdi", "jne {head}", "out: ret"], None, "byte loop",
         "continue"),
        ("byte loop, taken forward out of a rotated loop",
         ["jmp {body}", "step: add $0x1,%rdx", "cmp %rdx,%rcx", "je {out}",
          "body: movzbl (%rbx,%rdx,1),%esi", "jmp {step}", "out: ret"], None, "byte loop",
         "exit"),
        ("byte loop tested at the top, falling out",
         ["head: cmp %rsi,%rdi", "jae {out}", "movzbl (%rdi),%edx", "add $0x1,%rdi",
          "jmp {head}", "out: ret"], None, "byte loop", "exit"),
    ]

    def test_polarity(self):
        for name, lines, within, site, taken_when in self.POLARITY:
            with self.subTest(name):
                branch = last_jump(lines, within)
                self.assertEqual((branch.site, branch.taken_when), (site, taken_when))

    def test_a_rolled_bit_loop_counting_down(self):
        # One test serves every bit, the byte shifting on each pass; the
        # inner loop's count reads no byte, so it isn't the byte loop.
        instructions = listing([
            "call 9000", "test %eax,%eax", "jle {out}",
            "head: movzbl (%rdi),%edx", "mov $0x8,%ecx",
            "bits: test $0x1,%dl", "je {next}", "shr %edx", "sub $0x1,%ecx", "jne {bits}",
            "add $0x1,%rdi", "cmp %rsi,%rdi", "jne {head}", "out: ret"])
        self.assertEqual(list(map_sites(instructions).values()),
                         ["length check", "other", "other", "byte loop"])

    def test_only_conditional_jumps_are_sites(self):
        instructions = listing(["head: test %eax,%eax", "jle {next}", "jmp {head}",
                                "call 9000", "ret"])
        self.assertEqual(list(map_sites(instructions)), [0x1004])


def bit_loop(tests: list[str]) -> list[str]:
    """A whole function: the length check, then a loop over the bytes that
    runs the given bit tests (`test $0x4,%dl; je`, say) in turn, each
    jumping over its count."""
    lines = ["call 9000", "test %eax,%eax", "jle {out}", "head: movzbl (%rdi),%edx"]
    label = ""
    for k, test in enumerate(tests):
        setter, jump = test.split("; ")
        lines += [f"{label}{setter}", f"{jump} {{skip{k}}}", "add $0x1,%eax"]
        label = f"skip{k}: "
    return lines + [f"{label}add $0x1,%rdi", "cmp %rsi,%rdi", "jne {head}", "out: ret"]


class PerByteOrder(unittest.TestCase):
    def read(self, lines: list[str]) -> list[tuple[str, str | None, int | None]]:
        return [(b.site, b.taken_when, b.order) for b in read_branches(listing(lines))]

    def test_the_layout_gives_the_order_not_the_bit_number(self):
        tests = ["test $0x8,%dl; je", "test $0x1,%dl; jne", "test %dl,%dl; jns",
                 "bt $0x1,%edx; jae", "test $0x4,%dl; je", "test $0x40,%dl; jne",
                 "bt $0x4,%edx; jb", "test $0x20,%dl; je"]
        self.assertEqual(self.read(bit_loop(tests)), [
            ("length check", "exit", None),
            ("bit 3", "clear", 0), ("bit 0", "set", 1), ("bit 7", "clear", 2),
            ("bit 1", "clear", 3), ("bit 2", "clear", 4), ("bit 6", "set", 5),
            ("bit 4", "set", 6), ("bit 5", "clear", 7), ("byte loop", "continue", 8)])

    def test_a_test_skipped_on_some_paths_leaves_what_follows_without_a_place(self):
        lines = ["head: movzbl (%rdi),%edx", "test $0x1,%dl", "jne {two}", "test $0x2,%dl",
                 "je {two}", "add $0x1,%eax", "two: test $0x4,%dl", "je {end}",
                 "add $0x1,%eax", "end: add $0x1,%rdi", "cmp %rsi,%rdi", "jne {head}", "ret"]
        self.assertEqual(self.read(lines), [
            ("bit 0", "set", 0), ("bit 1", "clear", 1), ("bit 2", "clear", None),
            ("byte loop", "continue", None)])

    def test_a_rolled_bit_loop_has_no_places(self):
        lines = ["head: movzbl (%rdi),%edx", "mov $0x8,%ecx", "bits: test $0x1,%dl",
                 "je {next}", "shr %edx", "sub $0x1,%ecx", "jne {bits}", "add $0x1,%rdi",
                 "cmp %rsi,%rdi", "jne {head}", "ret"]
        self.assertEqual(self.read(lines), [("other", None, None), ("other", None, None),
                                            ("byte loop", "continue", None)])

    def test_a_loop_with_no_branch_per_byte_gives_no_places(self):
        # Nothing here goes on to the next byte: no byte loop to count from.
        lines = ["movzbl (%rdi),%edx", "test $0x1,%dl", "je {next}", "add $0x1,%eax", "ret"]
        self.assertEqual(self.read(lines), [("bit 0", "clear", None)])


def candidate_builds() -> list[Path]:
    """Where a built tool may be: $BITCOUNT, then the tree's default build."""
    found = [Path(os.environ["BITCOUNT"])] if os.environ.get("BITCOUNT") else []
    found.append(EXPERIMENT.parent / "build" / "default" / "bitcount")
    return list(dict.fromkeys(p.resolve() for p in found if p.is_file()))


def cmake_cache(exe: Path) -> dict[str, str]:
    """The CMake cache of the build folder holding exe, name -> value."""
    for folder in list(exe.parents)[:3]:
        cache = folder / "CMakeCache.txt"
        if cache.is_file():
            return dict(re.findall(r"^([A-Za-z_][\w-]*):\w+=(.*)$",
                                   cache.read_text(errors="replace"), re.M))
    return {}


_LOCATION = re.compile(r"^(inlined by )?(\S+):(\d+)(?: \(.*\))?$")
_ADDRESS = re.compile(r"^\s+([0-9a-f]+):\t")


def line_table(objdump_text: str) -> dict[int, list[tuple[str, int]]]:
    """Each instruction's source lines in `objdump -d -l --inlines` text,
    by address: its own line first, then each line it is inlined into."""
    table, chain = {}, []
    for line in objdump_text.splitlines():
        m = _ADDRESS.match(line)
        if m:
            table[int(m.group(1), 16)] = chain
            continue
        m = _LOCATION.match(line)
        if m:
            chain = (chain if m.group(1) else []) + [(m.group(2), int(m.group(3)))]
    return table


def bit_test_lines(source: Path) -> dict[int, int]:
    """The source line of each written-out bit test, `count_bit<N>(...)`, by N."""
    lines = source.read_text().splitlines()
    return {int(m.group(1)): n for n, line in enumerate(lines, 1)
            if (m := re.match(r"\s*count_bit<(\d)>\(", line))}


class BuiltExecutables(unittest.TestCase):
    def setUp(self):
        if not shutil.which("objdump"):
            self.skipTest("objdump isn't installed")

    def gcc_build(self) -> Path:
        """A gcc RelWithDebInfo build of the branch-per-bit tool (the
        default preset), else the test is skipped saying why."""
        why = []
        for exe in candidate_builds():
            cache = cmake_cache(exe)
            if not compiler_label(exe).startswith("gcc"):
                why.append(f"{exe} isn't built by gcc")
            elif cache.get("CMAKE_BUILD_TYPE") != "RelWithDebInfo":
                why.append(f"{exe} isn't a RelWithDebInfo build")
            elif cache.get("BITCOUNT_BRANCHLESS", "OFF").upper() in ("ON", "TRUE", "1"):
                why.append(f"{exe} is the branch-free form")
            else:
                return exe
        self.skipTest("no gcc RelWithDebInfo build with a branch per bit: "
                      + ("; ".join(why) or "no build/default/bitcount and no $BITCOUNT"))

    def test_the_line_table_puts_each_bit_branch_on_its_test(self):
        # An oracle for the reader, not a second one: each of the eight
        # bit tests is a source line of its own, which gcc's line table
        # gives the jump (or the instruction setting its flags, just before).
        exe = self.gcc_build()
        text = subprocess.run(["objdump", "-d", "-l", "--inlines", "-C", "--no-show-raw-insn",
                               str(exe)], check=True, capture_output=True, text=True).stdout
        instructions, table = parse_function(text), line_table(text)
        files = {f for a in (i.address for i in instructions) for f, _ in table.get(a, [])
                 if Path(f).name == "measure.cpp"}
        self.assertEqual(len(files), 1, f"measure.cpp in the line table: {files}")
        source = Path(files.pop())
        if not source.is_file():
            source = EXPERIMENT.parent / "src" / "measure.cpp"
        bit_lines = bit_test_lines(source)
        self.assertEqual(sorted(bit_lines), list(range(8)), f"the bit tests in {source}")
        by_line = {line: bit for bit, line in bit_lines.items()}
        index = {i.address: n for n, i in enumerate(instructions)}
        checked = set()
        for b in read_branches(instructions):
            if b.site not in BIT_SITES:
                continue
            n = index[b.address]
            near = {instructions[n].address, instructions[max(n - 1, 0)].address}
            tested = {by_line[line] for a in near for f, line in table.get(a, [])
                      if Path(f).name == "measure.cpp" and line in by_line}
            bit = int(b.site[4:])
            self.assertEqual(tested, {bit}, f"{b.address:#x}, read as {b.site}")
            checked.add(bit)
        self.assertEqual(checked, set(range(8)), f"bit branches read in {exe}")

    def test_the_probe_reads_as_the_tool_at_other_addresses(self):
        pairs = [(exe, exe.parent / "bitcount-probe") for exe in candidate_builds()
                 if (exe.parent / "bitcount-probe").is_file()]
        if not pairs:
            self.skipTest("no build folder holds both bitcount and bitcount-probe: "
                          + (", ".join(str(e.parent) for e in candidate_builds())
                             or "no build/default and no $BITCOUNT"))
        for exe, probe in pairs:
            with self.subTest(str(exe.parent)):
                tool, probed = read_executable(exe), read_executable(probe)
                self.assertTrue(tool, f"no conditional branch read in {exe}")
                self.assertEqual([(b.site, b.taken_when, b.order) for b in probed],
                                 [(b.site, b.taken_when, b.order) for b in tool])
                self.assertNotEqual([b.address for b in probed], [b.address for b in tool])


class LoopForm(unittest.TestCase):
    def test_forms(self):
        bits = {0x100 + n: f"bit {n}" for n in range(8)}
        cases = [(bits | {0x200: "byte loop"}, "branch per bit"),
                 ({a: s for a, s in bits.items() if s != "bit 3"}, "mixed"),
                 ({0x100: "bit 0"}, "mixed"),
                 ({0x200: "byte loop", 0x201: "length check"}, "branch-free"),
                 ({0x200: "byte loop", 0x201: "length check", 0x202: "other"}, "mixed"),
                 ({}, "branch-free")]
        for sites, form in cases:
            with self.subTest(sorted(set(sites.values()))):
                self.assertEqual(loop_form(sites), form)

    def test_site_names_in_order(self):
        self.assertEqual(SITES, ("bit 0", "bit 1", "bit 2", "bit 3", "bit 4", "bit 5", "bit 6",
                                 "bit 7", "byte loop", "length check", "other"))


if __name__ == "__main__":
    unittest.main()
