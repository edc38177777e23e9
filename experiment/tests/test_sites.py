"""Tests naming string_bit_count's conditional branches: recorded builds of
both compilers and both loop forms, and the instruction forms a compiler
may choose for a bit test, written out by hand."""
import unittest
from pathlib import Path

from bitcount_experiment.disassembly import Instruction, parse_function
from bitcount_experiment.sites import SITES, loop_form, map_sites

FIXTURES = Path(__file__).parent / "fixtures"


def recorded(build: str) -> dict[int, str]:
    return map_sites(parse_function((FIXTURES / f"objdump-{build}.txt").read_text()))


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


class BitTestForms(unittest.TestCase):
    # The body of a loop over the bytes; the site of its last conditional jump.
    CASES = [
        ("mask on the byte register", ["movzbl (%rdi),%edx", "test $0x4,%dl", "je {next}"],
         "bit 2"),
        ("mask on a wider register", ["movzbl (%rdi),%esi", "test $0x40,%esi", "jne {next}"],
         "bit 6"),
        ("mask on the byte in memory", ["testb $0x8,(%rdi)", "je {next}"], "bit 3"),
        ("sign of the byte register", ["movzbl (%rdi),%edx", "test %dl,%dl", "jns {next}"],
         "bit 7"),
        ("sign of a sign-extended byte", ["movsbl (%rdi),%eax", "test %eax,%eax", "js {next}"],
         "bit 7"),
        ("sign of a zero-extended byte is always clear",
         ["movzbl (%rdi),%eax", "test %eax,%eax", "js {next}"], "other"),
        ("bit test, jump when clear", ["movzbl (%rdi),%eax", "bt $0x3,%eax", "jae {next}"],
         "bit 3"),
        ("bit test, jump when set", ["movzbl (%rdi),%eax", "bt $0x5,%eax", "jb {next}"],
         "bit 5"),
        ("shift and mask, the mask setting the flags",
         ["movzbl (%rdi),%eax", "shr $0x5,%eax", "and $0x1,%eax", "jne {next}"], "bit 5"),
        ("copy, shift, mask and test",
         ["movzbl (%rdi),%eax", "mov %eax,%ecx", "shr $0x3,%ecx", "and $0x1,%ecx",
          "test %ecx,%ecx", "je {next}"], "bit 3"),
        ("shift by one without a count",
         ["movzbl (%rdi),%eax", "sar %eax", "test $0x1,%al", "je {next}"], "bit 1"),
        ("shifted byte register, then a mask",
         ["movzbl (%rdi),%edx", "shr $0x2,%dl", "test $0x2,%dl", "je {next}"], "bit 3"),
        ("shifts and copies through a byte move",
         ["movzbl (%rdi),%eax", "shr $0x1,%eax", "movzbl %al,%edx", "shr $0x2,%edx",
          "test $0x1,%dl", "je {next}"], "bit 3"),
        ("the byte moved up into the second byte register",
         ["movzbl (%rdi),%eax", "shl $0x8,%eax", "test $0x4,%ah", "je {next}"], "bit 2"),
        ("the last bit shifted out is the carry",
         ["movzbl (%rdi),%eax", "shr $0x4,%eax", "jb {next}"], "bit 3"),
        ("doubling the byte register carries its top bit",
         ["movzbl (%rdi),%edx", "add %dl,%dl", "jb {next}"], "bit 7"),
        ("sign after a left shift", ["movzbl (%rdi),%edx", "shl $0x3,%dl", "js {next}"],
         "bit 4"),
        ("unsigned compare above 0x7f", ["movzbl (%rdi),%eax", "cmp $0x7f,%eax", "ja {next}"],
         "bit 7"),
        ("unsigned compare below 0x80", ["movzbl (%rdi),%eax", "cmp $0x80,%eax", "jb {next}"],
         "bit 7"),
        ("flags kept across moves and a load",
         ["movzbl (%rdi),%edx", "test $0x10,%dl", "mov %edx,%ecx", "lea 0x1(%rax),%r8d",
          "je {next}"], "bit 4"),
        ("a bit above the byte", ["movzbl (%rdi),%eax", "test $0x100,%eax", "je {next}"],
         "other"),
        ("a mask of two bits", ["movzbl (%rdi),%edx", "test $0x6,%dl", "je {next}"], "other"),
        ("a shift by a register: one branch for every bit",
         ["movzbl (%rdi),%edx", "sar %cl,%edx", "test $0x1,%dl", "je {next}"], "other"),
        ("a register changed by arithmetic names the bit by its mask",
         ["movzbl (%rdi),%edx", "xor %r9d,%edx", "test $0x2,%dl", "je {next}"], "bit 1"),
        ("a byte shifted differently on two paths into the test",
         ["movzbl (%rdi),%edx", "test $0x1,%dl", "jne {one}", "shr $0x1,%edx", "jmp {both}",
          "one: shr $0x2,%edx", "both: test $0x1,%dl", "je {next}"], "other"),
        ("the same byte on two paths into the test",
         ["movzbl (%rdi),%edx", "test $0x1,%dl", "jne {one}", "shr $0x2,%edx", "jmp {both}",
          "one: shr $0x2,%edx", "both: test $0x1,%dl", "je {next}"], "bit 2"),
        ("flags set differently on two paths into the jump",
         ["movzbl (%rdi),%edx", "test $0x1,%dl", "jne {one}", "test $0x2,%dl", "jmp {both}",
          "one: test $0x4,%dl", "both: je {next}"], "other"),
    ]

    def test_forms(self):
        for name, body, site in self.CASES:
            with self.subTest(name):
                lines = [f"head: {body[0]}", *body[1:], "add $0x1,%rdi", "cmp %rsi,%rdi",
                         "jne {head}", "ret"]
                self.assertEqual(last_jump_site(lines, within=len(body)), site)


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
