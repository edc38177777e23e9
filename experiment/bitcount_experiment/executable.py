"""What a bitcount executable says of itself: the compiler and loop form
its machine code shows, and its build type, from the CMake cache of the
tree that holds it, else from the flags its debug information records."""
from __future__ import annotations

import re
from pathlib import Path

from . import disassembly, runner, sites
from .run_data import Build

# readelf reads a few kilobytes of the executable: as long as checking one may take.
READELF_SECONDS = 30.0
NOT_RECORDED = "not recorded"


def build_type(path: Path, readelf: str = "readelf") -> str:
    """CMAKE_BUILD_TYPE from the cache of the build tree holding path; for
    an executable outside one (installed), the optimisation flags recorded
    in it (recorded_flags); else "not recorded"."""
    for folder in list(path.parents)[:3]:
        cache = folder / "CMakeCache.txt"
        if cache.is_file():
            m = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$",
                          cache.read_text(errors="replace"), re.M)
            if m and m.group(1).strip():
                return m.group(1).strip()
            break
    return recorded_flags(path, readelf)


def recorded_flags(exe: Path, readelf: str = "readelf",
                   function: str = "string_bit_count") -> str:
    """The flags the compiler recorded for the file that holds function,
    as producer_flags gives them, else "not recorded" (clang records none,
    a stripped executable has no DWARF)."""
    # Only the symbols, the address ranges and each compile unit's own
    # entry: a few kilobytes, where the whole DWARF is a megabyte.
    try:
        r = runner.run([readelf, "-W", "-C", "--syms", "--debug-dump=info,aranges",
                        "--dwarf-depth=1", exe], what=f"{readelf} of {exe}", timeout=READELF_SECONDS,
                       ok=None)
    except runner.ProgramFailed:
        return NOT_RECORDED
    # A failing readelf (not an ELF file) prints no producer.
    producer = function_producer(r.text, function)
    return (producer_flags(producer) if producer else None) or NOT_RECORDED


_SYMBOL = re.compile(r"^\s*\d+:\s+([0-9a-f]+)\s+\S+\s+FUNC\s+\S+\s+\S+\s+\S+\s+(.+)$")
_ARANGE = re.compile(r"^\s+([0-9a-f]+)\s+([0-9a-f]+)\s*$")
_UNIT = re.compile(r"^\s*Compilation Unit @ offset (0x[0-9a-f]+|0):")
_RANGES_OF = re.compile(r"^\s*Offset into \.debug_info:\s+(0x[0-9a-f]+|0)\s*$")
# After the attribute's name, readelf and objdump print the form and
# offset in parentheses before the value.
_ATTRIBUTE = re.compile(r"^\s*<[0-9a-f]+>\s+(DW_AT_\w+)\s*:\s*(?:\([^)]*\)\s*)*:?\s*(.*)$")
_FORM = re.compile(r":\s*\((\w+)\)")


def function_producer(readelf_text: str, function: str = "string_bit_count") -> str | None:
    """The DW_AT_producer of the compile unit holding function, from
    `readelf -W -C --syms --debug-dump=info,aranges --dwarf-depth=1` text:
    the unit whose address ranges hold the function's symbol (from
    .debug_aranges, else the unit's own low and high pc). None when there
    is no symbol, no DWARF or no unit holding it."""
    addresses = set()
    ranges: list[tuple[int, int, int]] = []  # unit offset, start, end
    producers: dict[int, str] = {}
    section, unit = "", None
    low: int | None = None
    for line in readelf_text.splitlines():
        if line.startswith(("Symbol table", "Contents of the")):
            section = line
            continue
        if section.startswith("Symbol table"):
            m = _SYMBOL.match(line)
            if m and (m.group(2).startswith(f"{function}(") or m.group(2) == function):
                addresses.add(int(m.group(1), 16))
        elif ".debug_aranges" in section:
            m = _RANGES_OF.match(line)
            if m:
                unit = int(m.group(1), 16)
                continue
            m = _ARANGE.match(line)
            if m and unit is not None and int(m.group(2), 16):
                start = int(m.group(1), 16)
                ranges.append((unit, start, start + int(m.group(2), 16)))
        elif ".debug_info" in section:
            m = _UNIT.match(line)
            if m:
                unit, low = int(m.group(1), 16), None
                continue
            m = _ATTRIBUTE.match(line)
            if not m or unit is None:
                continue
            name, value = m.groups()
            if name == "DW_AT_producer":
                producers[unit] = value.strip()
            elif name == "DW_AT_low_pc":
                low = _hex(value)
            elif name == "DW_AT_high_pc" and low is not None and _hex(value) is not None:
                high = _hex(value)
                form = _FORM.search(line)
                # DWARF 4 on: a data form is the length, an address form the end.
                if form and form.group(1).startswith("data"):
                    high += low
                ranges.append((unit, low, high))
    address = min(addresses, default=None)
    if address is None:
        return None
    holding = [u for u, start, end in ranges if start <= address < end]
    return producers.get(holding[0]) if holding else None


def _hex(value: str) -> int | None:
    m = re.match(r"(?:0x)?([0-9a-f]+)\b", value)
    return int(m.group(1), 16) if m else None


# -f flags that change no code: unwind tables (gcc records them on every
# x86-64 unit), diagnostics, and the paths written into debug information.
_NOT_CODE = ("-fasynchronous-unwind-tables", "-fno-asynchronous-unwind-tables",
             "-fdiagnostics", "-fcolor-diagnostics", "-fno-color-diagnostics",
             "-fmessage-length", "-fdebug-prefix-map", "-ffile-prefix-map",
             "-fmacro-prefix-map")
# The instruction set gcc records when none is asked for.
_BASELINE_ARCH = "x86-64"


def producer_flags(producer: str) -> str | None:
    """The flags of a DW_AT_producer that say how the code was made: the -O
    level in effect, the -g level, an -march other than the baseline and
    the -f flags that change the code; "-O2 -g -fno-tree-vectorize" from
    gcc's "GNU C++20 12.2.0 -mtune=generic -march=x86-64 -g -O2 -std=c++20
    -fno-tree-vectorize". None when it records no flags (clang's doesn't,
    unless built with -grecord-command-line)."""
    switches = [w for w in producer.split() if w.startswith("-")]
    if not switches:
        return None
    # The last -O wins; with none, both compilers optimise at -O0.
    optimise = ([w for w in switches if re.fullmatch(r"-O(\d|s|z|g|fast)?", w)] or ["-O0"])[-1]
    debug = [w for w in switches if re.fullmatch(r"-g(gdb)?\d?", w)]
    if not debug and any(re.fullmatch(r"-gdwarf(-\d)?", w) for w in switches):
        debug = ["-g"]  # -gdwarf-N alone is -g in that format
    arch = [w for w in switches if w.startswith("-march=") and w != f"-march={_BASELINE_ARCH}"]
    codegen: dict[str, str] = {}
    for w in switches:
        if w.startswith("-f") and not w.startswith(_NOT_CODE):
            # -fno-x after -fx undoes it: the last of them stands, in its place.
            name = w[2:].split("=", 1)[0].removeprefix("no-")
            codegen.pop(name, None)
            codegen[name] = w
    return " ".join([optimise, *debug[-1:], *arch[-1:], *codegen.values()])


def describe(path: Path, objdump: str = "objdump") -> Build:
    """The build's compiler and loop form, read from the executable itself."""
    build = Build(path=path, build_type=build_type(path))
    try:
        build.compiler = disassembly.compiler_label(path)
        build.sites = sites.map_sites(disassembly.function_instructions(path, objdump=objdump))
        build.form = sites.loop_form(build.sites)
    except (disassembly.DisassemblyError, OSError) as e:
        build.problem = str(e)
    return build
