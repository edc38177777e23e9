#!/usr/bin/env python3
"""Configures a parent project that adds bitcount as a subdirectory and
checks that bitcount leaves the parent's choices alone: no build type is
forced on it, and the parent's tests, which CTest turns on, don't bring in
bitcount's.

usage: check_subproject.py CMAKE CTEST SOURCE_DIR CXX_COMPILER
"""
import subprocess
import sys
import tempfile
from pathlib import Path

PARENT = """cmake_minimum_required(VERSION 3.25)
project(parent LANGUAGES CXX)
include(CTest)
add_subdirectory({source} bitcount)
"""


def cached(cache: Path, name: str) -> str | None:
    for line in cache.read_text().splitlines():
        key, _, value = line.partition("=")
        if key.split(":")[0] == name:
            return value
    return None


def main():
    if len(sys.argv) != 5:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    cmake, ctest, source, cxx = sys.argv[1:]
    with tempfile.TemporaryDirectory() as d:
        parent, build = Path(d, "parent"), Path(d, "build")
        parent.mkdir()
        (parent / "CMakeLists.txt").write_text(PARENT.format(source=Path(source).as_posix()))
        r = subprocess.run([cmake, "-S", str(parent), "-B", str(build),
                            f"-DCMAKE_CXX_COMPILER={cxx}"], capture_output=True, text=True)
        if r.returncode != 0:
            print(f"the parent project didn't configure:\n{r.stdout}{r.stderr}", file=sys.stderr)
            return 1
        problems = []
        build_type = cached(build / "CMakeCache.txt", "CMAKE_BUILD_TYPE")
        if build_type:
            problems.append(f"bitcount set the parent's CMAKE_BUILD_TYPE to {build_type}")
        listed = subprocess.run([ctest, "--test-dir", str(build), "-N"], capture_output=True,
                                text=True).stdout
        if "Total Tests: 0" not in listed:
            problems.append(f"bitcount added tests to the parent project:\n{listed}")
        for p in problems:
            print(p, file=sys.stderr)
        return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
