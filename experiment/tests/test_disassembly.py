"""Tests reading the counting function and the compiler out of objdump and
readelf text, on recorded fixtures."""
import os
import shutil
import tempfile
import unittest
from pathlib import Path

from bitcount_experiment.disassembly import (DisassemblyError, Instruction, compiler_label,
                                             function_instructions, parse_compiler_label,
                                             parse_function)

FIXTURES = Path(__file__).parent / "fixtures"


def fixture(name: str) -> str:
    return (FIXTURES / name).read_text()


class ParseFunction(unittest.TestCase):
    def test_recorded_builds_give_the_function_alone(self):
        # (fixture, first address, last address, instruction count, the
        # register first pushed), as counted in the fixture with awk: the
        # context lines around it are left out
        cases = [("objdump-gcc.txt", 0x14C0, 0x152D, 42, "%rbx"),
                 ("objdump-gcc-branchless.txt", 0x14C0, 0x153B, 47, "%rbx"),
                 ("objdump-clang.txt", 0x1600, 0x16AD, 61, "%rbx"),
                 ("objdump-clang-branchless.txt", 0x1600, 0x168B, 52, "%r14")]
        for name, first, last, count, pushed in cases:
            with self.subTest(name):
                instructions = parse_function(fixture(name))
                self.assertEqual(instructions[0].address, first)
                self.assertEqual(instructions[-1].address, last)
                self.assertEqual(len(instructions), count)
                self.assertEqual(instructions[0], Instruction(first, "push", pushed))

    def test_fields_as_objdump_prints_them(self):
        by_address = {i.address: i for i in parse_function(fixture("objdump-clang.txt"))}
        self.assertEqual(by_address[0x162D], Instruction(0x162D, "test", "$0x1,%sil"))
        jump = by_address[0x1627]
        self.assertEqual((jump.mnemonic, jump.target, jump.is_conditional_jump),
                         ("je", 0x16A7, True))
        self.assertEqual(by_address[0x1604].target, 0x1060)
        self.assertEqual(by_address[0x1617].target, 0x1629)
        self.assertFalse(by_address[0x1617].is_conditional_jump)
        self.assertTrue(by_address[0x1617].is_jump)

    def test_prefixes_comments_and_size_suffixes(self):
        text = """
0000000000001000 <string_bit_count(char const*)>:
    1000:	cs nopw 0x0(%rax,%rax,1)
    100a:	testb  $0x4,(%rdi)
    100d:	lea    0x2ff0(%rip),%rax        # 4004 <table>
    1014:	notrack jmp *%rax
    1017:	cmpl   $0x0,-0x10(%rbp)
    101b:	jl     1000 <string_bit_count(char const*)>
    101d:	ret
"""
        got = parse_function(text)
        self.assertEqual([(i.mnemonic, i.op) for i in got],
                         [("nopw", "nop"), ("testb", "test"), ("lea", "lea"), ("jmp", "jmp"),
                          ("cmpl", "cmp"), ("jl", "jl"), ("ret", "ret")])
        # objdump's "cs nopw": the prefix is part of neither field
        self.assertEqual(got[0], Instruction(0x1000, "nopw", "0x0(%rax,%rax,1)"))
        self.assertEqual(got[2].operands, "0x2ff0(%rip),%rax")
        self.assertEqual(got[3].operands, "*%rax")
        self.assertIsNone(got[3].target)
        self.assertEqual(got[5].target, 0x1000)

    def test_llvm_objdump_gives_the_same_instructions(self):
        # The same code as objdump-clang.txt, in llvm's spelling.
        llvm = parse_function(fixture("llvm-objdump-clang.txt"))
        binutils = parse_function(fixture("objdump-clang.txt"))
        self.assertEqual([i.address for i in llvm], [i.address for i in binutils])
        self.assertEqual([i.op for i in llvm], [i.op for i in binutils])
        by_address = {i.address: i for i in llvm}
        self.assertEqual(by_address[0x1600], Instruction(0x1600, "pushq", "%rbx"))
        self.assertEqual(by_address[0x1657], Instruction(0x1657, "testb", "$-128, %sil"))
        self.assertEqual(by_address[0x1604].target, 0x1060)
        jump = by_address[0x1627]
        self.assertEqual((jump.op, jump.target, jump.is_conditional_jump), ("je", 0x16A7, True))
        self.assertEqual(by_address[0x16A8].op, "ret")

    def test_split_off_parts_are_part_of_the_function(self):
        text = """
0000000000001000 <string_bit_count(char const*)>:
    1000:	test   %edi,%edi
    1002:	jle    2000 <string_bit_count(char const*) [clone .cold]>
    1004:	ret

0000000000001010 <string_bit_count_helper(int)>:
    1010:	ret

0000000000002000 <string_bit_count(char const*) [clone .cold]>:
    2000:	ud2
"""
        self.assertEqual([i.address for i in parse_function(text)], [0x1000, 0x1002, 0x1004,
                                                                     0x2000])

    def test_a_missing_function_is_an_error(self):
        for text in ("", fixture("objdump-gcc.txt").replace("string_bit_count(", "other(")):
            with self.subTest(text[:20]):
                with self.assertRaisesRegex(DisassemblyError, r"no function string_bit_count\("):
                    parse_function(text)

    def test_a_prefix_of_another_name_is_not_the_function(self):
        text = "0000000000001010 <string_bit_count_x(int)>:\n    1010:\tret\n"
        with self.assertRaises(DisassemblyError):
            parse_function(text)


class FunctionInstructions(unittest.TestCase):
    def test_missing_objdump_is_an_error_with_a_reason(self):
        with self.assertRaisesRegex(DisassemblyError, "can't run no-such-objdump"):
            function_instructions(Path("/bin/true"), objdump="no-such-objdump")

    @unittest.skipUnless(shutil.which("objdump"), "objdump isn't installed")
    def test_objdump_failing_gives_its_message(self):
        with tempfile.TemporaryDirectory() as d:
            not_elf = Path(d) / "text"
            not_elf.write_text("hello\n")
            with self.assertRaisesRegex(DisassemblyError, "objdump failed: .*format"):
                function_instructions(not_elf)


class CompilerLabel(unittest.TestCase):
    def test_recorded_comment_sections(self):
        self.assertEqual(parse_compiler_label(fixture("readelf-comment-gcc.txt")), "gcc 12.2.0")
        # clang's executables also carry the C library start files' GCC line
        self.assertEqual(parse_compiler_label(fixture("readelf-comment-clang.txt")),
                         "clang 14.0.6")

    def test_other_vendors_and_nothing_known(self):
        cases = [("  [     0]  GCC: (GNU) 13.2.1 20230801\n", "gcc 13.2.1"),
                 ("  [     0]  Ubuntu clang version 18.1.3 (1ubuntu1)\n", "clang 18.1.3"),
                 ("  [     0]  GCC: (GNU) 13.2.1\n  [    13]  clang version 17.0.6 (https://x y)\n",
                  "clang 17.0.6"),
                 ("  [     0]  Linker: LLD 17.0.6\n", "unknown"),
                 ("readelf: Warning: Section '.comment' was not dumped because it does not exist\n",
                  "unknown"),
                 ("", "unknown")]
        for text, label in cases:
            with self.subTest(text):
                self.assertEqual(parse_compiler_label(text), label)

    def test_unreadable_executables_are_unknown(self):
        self.assertEqual(compiler_label(Path("/bin/true"), readelf="no-such-readelf"), "unknown")
        with tempfile.TemporaryDirectory() as d:
            not_elf = Path(d) / "text"
            not_elf.write_text("hello\n")
            self.assertEqual(compiler_label(not_elf), "unknown")

    @unittest.skipUnless(shutil.which("readelf") and shutil.which("objdump"),
                         "binutils aren't installed")
    def test_real_executables(self):
        builds = [exe for exe in os.environ.get("BITCOUNT_BUILDS", "").split(os.pathsep) if exe]
        if not builds:
            self.skipTest("BITCOUNT_BUILDS names no builds (CTest sets it to the tool and "
                          "its branch-free twin where the build makes the twin: not in the "
                          "branchless or sanitize presets)")
        for exe in builds:
            with self.subTest(exe):
                self.assertRegex(compiler_label(Path(exe)), r"^(gcc|clang) \d+\.\d+")
                self.assertTrue(function_instructions(Path(exe)))


if __name__ == "__main__":
    unittest.main()
