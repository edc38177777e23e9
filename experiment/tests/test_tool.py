"""Reading measure's report, the measure run that checks it names its file,
and the build type: the CMake cache's, else the flags the executable records."""
import os
import shutil
import unittest
from pathlib import Path

from bitcount_experiment import disassembly, executable, runner, tool

from tests.support import FIXTURES, built_bitcount, scratch

BITCOUNT = built_bitcount()


class ReadReport(unittest.TestCase):
    def test_reads_the_three_lines(self):
        cases = [
            (b"measure file: <in.txt>\ncounter = 21246854\ntime = 12.345678 ms\n",
             ("in.txt", 21246854, 12.345678)),
            # The name is everything between the first '<' and the last '>'.
            (b"measure file: <a <b>.txt>\ncounter = 0\ntime = 0.000000 ms\n",
             ("a <b>.txt", 0, 0.0)),
            # Bytes that aren't UTF-8 come back as the path they were given.
            (b"measure file: <\xff.txt>\ncounter = 7\ntime = 1.000001 ms\n",
             (os.fsdecode(b"\xff.txt"), 7, 1.000001)),
        ]
        for out, (file, counter, ms) in cases:
            with self.subTest(out=out):
                self.assertEqual(tool.read_report(out), tool.MeasureReport(file, counter, ms))

    def test_refuses_anything_else(self):
        good = b"measure file: <in.txt>\ncounter = 3\ntime = 1.000000 ms\n"
        cases = [
            b"",
            good[:-1],                                   # no final newline
            good + b"extra\n",                           # a line more
            b"warning\n" + good,                         # a line before
            good.replace(b"\n", b"\r\n"),
            good.replace(b"1.000000", b"1.000"),         # not six decimals
            good.replace(b"1.000000", b"1"),
            good.replace(b"3", b"-3"),
            good.replace(b"3", b"three"),
            good.replace(b"<in.txt>", b"in.txt"),
            good.replace(b"<in.txt>", b"<in\n.txt>"),
        ]
        for out in cases:
            with self.subTest(out=out), self.assertRaises(ValueError):
                tool.read_report(out)


class Measure(unittest.TestCase):
    def stand_in(self, folder: Path, named: str) -> Path:
        """A bitcount whose measure reports `named` as its file ($2 for the one given)."""
        exe = folder / "bitcount"
        exe.write_text("#!/bin/sh\nprintf 'measure file: <%s>\\ncounter = 5\\n"
                       f"time = 2.500000 ms\\n' \"{named}\"\n")
        exe.chmod(0o755)
        return exe

    def test_the_report_must_name_the_file_measured(self):
        with scratch() as d:
            folder = Path(d)
            path = folder / "in.txt"
            self.assertEqual(tool.measure(self.stand_in(folder, "$2"), path), (5, 2.5))
            with self.assertRaisesRegex(tool.ToolFailed, "unexpected report"):
                tool.measure(self.stand_in(folder, "other.txt"), path)

    def test_a_name_that_isnt_utf8_is_its_own(self):
        with scratch() as d:
            folder = Path(d)
            path = Path(os.fsdecode(os.path.join(os.fsencode(d), b"\xff.txt")))
            self.assertEqual(tool.measure(self.stand_in(folder, "$2"), path), (5, 2.5))


# DW_AT_producer as gcc 12.2.0 and clang 14.0.6 recorded it, compiling with
# the flags named.
PRODUCERS = [
    # The default preset's measure.cpp (RelWithDebInfo) and its other files.
    ("GNU C++20 12.2.0 -mtune=generic -march=x86-64 -g -gdwarf-4 -O2 -std=c++20 "
     "-fno-tree-vectorize -fasynchronous-unwind-tables", "-O2 -g -fno-tree-vectorize"),
    ("GNU C++20 12.2.0 -mtune=generic -march=x86-64 -g -gdwarf-4 -O2 -std=c++20 "
     "-fasynchronous-unwind-tables", "-O2 -g"),
    # -g alone: gcc's default level.
    ("GNU C++17 12.2.0 -mtune=generic -march=x86-64 -g -fasynchronous-unwind-tables",
     "-O0 -g"),
    # -g -O2 -O3: the last -O is the one in effect.
    ("GNU C++17 12.2.0 -mtune=generic -march=x86-64 -g -O2 -O3 -fasynchronous-unwind-tables",
     "-O3 -g"),
    # -gdwarf-5 -O1: debug information without a -g.
    ("GNU C++17 12.2.0 -mtune=generic -march=x86-64 -gdwarf-5 -O1 -fasynchronous-unwind-tables",
     "-O1 -g"),
    ("GNU C++17 12.2.0 -mtune=generic -march=x86-64 -g3 -Os -fno-omit-frame-pointer "
     "-fsanitize=address -fasynchronous-unwind-tables",
     "-Os -g3 -fno-omit-frame-pointer -fsanitize=address"),
    # A distribution's hardening; -ffile-prefix-map and -Wall aren't recorded.
    ("GNU C++17 12.2.0 -mtune=generic -march=x86-64 -g -O2 -fstack-protector-strong "
     "-fcf-protection=full -fPIE -fasynchronous-unwind-tables",
     "-O2 -g -fstack-protector-strong -fcf-protection=full -fPIE"),
    # -march=native, its eighty -m flags cut to a few: the processor gcc
    # chose, not its every -m flag.
    ("GNU C++17 12.2.0 -march=znver3 -mmmx -mpopcnt -msse -msse2 -mavx2 -mno-fma4 "
     "--param=l1-cache-size=48 -mtune=znver3 -g -O2 -fasynchronous-unwind-tables",
     "-O2 -g -march=znver3"),
    # -gno-record-gcc-switches, and clang as it builds by default.
    ("GNU C++17 12.2.0", None),
    ("Debian clang version 14.0.6", None),
    # clang -g -O2 -grecord-command-line records its command line.
    ("Debian clang version 14.0.6 /usr/lib/llvm-14/bin/clang --driver-mode=g++ -g -O2 "
     "-grecord-command-line -c a.cpp -o c2.o", "-O2 -g"),
    # Written by hand after the one above: a command line, unlike gcc's own
    # record, may undo a flag it gave, and hold flags for the messages alone.
    ("Debian clang version 14.0.6 /usr/lib/llvm-14/bin/clang -O2 -fno-tree-vectorize "
     "-ftree-vectorize -fdiagnostics-color=always -c m.cpp", "-O2 -ftree-vectorize"),
]


class ProducerFlags(unittest.TestCase):
    def test_recorded_producers(self):
        for producer, flags in PRODUCERS:
            with self.subTest(producer):
                self.assertEqual(executable.producer_flags(producer), flags)


class FunctionProducer(unittest.TestCase):
    def test_the_unit_that_holds_the_function(self):
        gcc = (FIXTURES / "readelf-dwarf-gcc.txt").read_text()
        measure_cpp = PRODUCERS[0][0]
        # Without .debug_aranges, as clang writes none: each unit's own pc range.
        symbols_and_info = gcc[:gcc.index("Contents of the .debug_aranges")] + \
            gcc[gcc.index("Contents of the .debug_info"):]
        stripped = gcc[:gcc.index("Symbol table '.symtab'")]
        cases = [("gcc", gcc, "string_bit_count", measure_cpp),
                 ("gcc, no .debug_aranges", symbols_and_info, "string_bit_count", measure_cpp),
                 # main.cpp's unit has address ranges of its own, in .debug_aranges only.
                 ("gcc, main", gcc, "main", PRODUCERS[1][0]),
                 ("gcc, only a name's start", gcc, "string_bit", None),
                 ("gcc, no symbol table", stripped, "string_bit_count", None),
                 ("clang", (FIXTURES / "readelf-dwarf-clang.txt").read_text(),
                  "string_bit_count", "Debian clang version 14.0.6"),
                 ("nothing", "", "string_bit_count", None)]
        for name, text, function, producer in cases:
            with self.subTest(name):
                self.assertEqual(executable.function_producer(text, function), producer)


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class BuildType(unittest.TestCase):
    def setUp(self):
        folder = scratch()
        self.dir = Path(folder.__enter__())
        self.addCleanup(folder.__exit__, None, None, None)
        self.gcc = disassembly.compiler_label(BITCOUNT).startswith("gcc")

    def copy(self, name: str, cache: str | None = None, strip: bool = False) -> Path:
        """The built bitcount in a folder of its own, with a CMake cache
        holding `cache` beside it, stripped if asked."""
        folder = self.dir / name
        folder.mkdir()
        exe = folder / "bitcount"
        if strip:
            if not shutil.which("strip"):
                self.skipTest("no strip (binutils)")
            runner.run(["strip", "-o", exe, BITCOUNT], timeout=60)
        else:
            shutil.copy(BITCOUNT, exe)
        if cache is not None:
            (folder / "CMakeCache.txt").write_text(f"// a comment\n{cache}\nOTHER:BOOL=ON\n")
        return exe

    def recorded(self) -> str:
        """As an installed copy of the built bitcount reads."""
        flags = executable.build_type(self.copy("installed"))
        if self.gcc and flags == executable.NOT_RECORDED:
            self.skipTest(f"{BITCOUNT} has no debug information")
        return flags

    def test_an_installed_build_reads_the_flags_of_the_counting_file(self):
        flags = self.recorded()
        if self.gcc:
            # Only the file holding string_bit_count gets this flag.
            self.assertRegex(flags, r"^-O\S* ")
            self.assertIn("-fno-tree-vectorize", flags.split())
        else:
            self.assertEqual(flags, executable.NOT_RECORDED)

    def test_the_cache_comes_first(self):
        flags = self.recorded()
        cases = [("release", "CMAKE_BUILD_TYPE:STRING=Release", False, "Release"),
                 # A cache without a build type says nothing of the flags.
                 ("empty type", "CMAKE_BUILD_TYPE:STRING=", False, flags),
                 ("no type", "CMAKE_C_COMPILER:FILEPATH=/usr/bin/cc", False, flags),
                 ("stripped", None, True, executable.NOT_RECORDED),
                 ("stripped, empty type", "CMAKE_BUILD_TYPE:STRING=", True, executable.NOT_RECORDED)]
        for name, cache, strip, expected in cases:
            with self.subTest(name):
                self.assertEqual(executable.build_type(self.copy(name, cache, strip)), expected)

    def test_the_build_trees_bitcount(self):
        # Its tree's cache, where the experiment's tests find it by default.
        for folder in list(BITCOUNT.resolve().parents)[:3]:
            if (folder / "CMakeCache.txt").is_file():
                break
        else:
            self.skipTest(f"{BITCOUNT} is outside a build tree")
        self.assertIn(executable.build_type(BITCOUNT.resolve()),
                      ("Debug", "Release", "RelWithDebInfo", "MinSizeRel"))

    def test_what_isnt_an_executable_records_nothing(self):
        script = self.dir / "bitcount"
        script.write_text("#!/bin/sh\n")
        cases = [(script, "readelf"), (self.copy("installed"), "/nonexistent/readelf")]
        for exe, readelf in cases:
            with self.subTest(readelf=readelf):
                self.assertEqual(executable.build_type(exe, readelf=readelf), executable.NOT_RECORDED)


if __name__ == "__main__":
    unittest.main()
