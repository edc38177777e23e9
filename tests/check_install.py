#!/usr/bin/env python3
"""Installs bitcount and checks what lands where (the probe with its
branch-free twin beside it), and that the installed experiment runs from a
folder outside the source tree, finding its package and the installed
probe and replay. First the build as configured, staged in a scratch DESTDIR; then a
build of its own with other install folders (share/pkg for the data, lib
for the probe, and then an absolute folder for the probe), each installed
under a prefix other than the one it was configured with.

usage: check_install.py CMAKE BUILD_DIR SOURCE_DIR CXX_COMPILER
"""
import json
import os
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path


@dataclass
class Layout:
    """Where an install put things; data and libexec are the folders that
    CMAKE_INSTALL_DATAROOTDIR and CMAKE_INSTALL_LIBEXECDIR name."""
    prefix: Path
    data: Path
    libexec: Path

    def executables(self) -> list[Path]:
        return [self.prefix / "bin/bitcount", self.prefix / "bin/bitcount-experiment",
                self.libexec / "bitcount/bitcount-probe",
                self.libexec / "bitcount/bitcount-probe-branchless",
                self.libexec / "bitcount/bitcount-replay"]

    def files(self) -> list[Path]:
        return [self.data / "man/man1/bitcount.1", self.data / "man/man1/bitcount-experiment.1",
                self.data / "bitcount-experiment/bitcount_experiment/cli.py"]


def run_installed(prefix: Path, work: Path) -> list[str]:
    """Runs the installed experiment from work, with nothing of the source
    tree on its path; returns what went wrong."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("PYTHON", "BITCOUNT"))}
    r = subprocess.run([str(prefix / "bin/bitcount-experiment"), str(prefix / "bin/bitcount"),
                        "--ranges", "1-3", "--strings", "300", "--counts", "none",
                        "--pairs", "2", "--probe-sizes", "300", "--probe-pairs", "1",
                        "--no-cachegrind", "--out", "out"],
                       cwd=work, env=env, capture_output=True, text=True)
    if r.returncode != 0:
        return [f"the installed bitcount-experiment exited {r.returncode}: {r.stderr}"]
    doc = json.loads((work / "out/results.json").read_text())
    problems = []
    if not doc["memorisation"] or "unavailable" in next(iter(doc["memorisation"].values())):
        problems.append(f"the installed experiment found no probe: {doc['memorisation']}")
    if "no bitcount-replay" in json.dumps(doc.get("predictor_models")):
        problems.append("the installed experiment found no replay")
    if not (work / "out/results.md").is_file():
        problems.append("the installed experiment wrote no results.md")
    return problems


def check(name: str, layout: Layout, work: Path) -> list[str]:
    problems = [f"not installed: {p}" for p in layout.executables() + layout.files()
                if not p.is_file()]
    problems += [f"not executable: {p}" for p in layout.executables()
                 if p.is_file() and not os.access(p, os.X_OK)]
    if not problems:
        work.mkdir()
        problems = run_installed(layout.prefix, work)
    return [f"{name}: {p}" for p in problems]


def cmake_run(cmake: str, *args: str, env: dict | None = None) -> None:
    subprocess.run([cmake, *args], check=True, env=env, stdout=subprocess.DEVNULL)


def main():
    if len(sys.argv) != 5:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    cmake, build, source, cxx = sys.argv[1:]
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        t = Path(scratch)
        staged = t / "staged"
        cmake_run(cmake, "--install", build, "--prefix", "/opt/bc",
                  env=dict(os.environ, DESTDIR=str(staged)))
        prefix = staged / "opt/bc"
        problems += check("the build as configured", Layout(prefix, prefix / "share",
                                                            prefix / "libexec"), t / "work")

        own = t / "build"
        cmake_run(cmake, "-S", source, "-B", str(own), f"-DCMAKE_CXX_COMPILER={cxx}",
                  "-DBUILD_TESTING=OFF", "-DCMAKE_INSTALL_DATAROOTDIR=share/pkg",
                  "-DCMAKE_INSTALL_LIBEXECDIR=lib")
        cmake_run(cmake, "--build", str(own), "-j", "2")
        prefix = t / "pkg"
        cmake_run(cmake, "--install", str(own), "--prefix", str(prefix))
        problems += check("share/pkg and lib", Layout(prefix, prefix / "share/pkg",
                                                      prefix / "lib"), t / "work-pkg")

        apart = t / "apart/libexec"
        cmake_run(cmake, f"-DCMAKE_INSTALL_LIBEXECDIR={apart}", str(own))
        prefix = t / "pkg-apart"
        cmake_run(cmake, "--install", str(own), "--prefix", str(prefix))
        problems += check("an absolute libexec", Layout(prefix, prefix / "share/pkg", apart),
                          t / "work-apart")
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
