#!/usr/bin/env python3
"""Installs a build into a scratch DESTDIR and checks what lands there, and
that the installed experiment runs from a folder outside the source tree,
finding its package and the installed probe.

usage: check_install.py CMAKE BUILD_DIR
"""
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

EXECUTABLES = ("opt/bc/bin/bitcount", "opt/bc/bin/bitcount-experiment",
               "opt/bc/libexec/bitcount/bitcount-probe")
FILES = ("opt/bc/share/man/man1/bitcount.1", "opt/bc/share/man/man1/bitcount-experiment.1",
         "opt/bc/share/bitcount-experiment/bitcount_experiment/cli.py")


def run_installed(root: Path, work: Path) -> list[str]:
    """Runs the installed experiment from work, with nothing of the source
    tree on its path; returns what went wrong."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    r = subprocess.run([str(root / "bin/bitcount-experiment"), str(root / "bin/bitcount"),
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
    if not (work / "out/results.md").is_file():
        problems.append("the installed experiment wrote no results.md")
    return problems


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    cmake, build = sys.argv[1:]
    with tempfile.TemporaryDirectory() as destdir, tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, DESTDIR=destdir)
        subprocess.run([cmake, "--install", build, "--prefix", "/opt/bc"],
                       check=True, env=env, stdout=subprocess.DEVNULL)
        root = Path(destdir)
        missing = [rel for rel in EXECUTABLES + FILES if not (root / rel).is_file()]
        missing += [f"{rel} (not executable)" for rel in EXECUTABLES
                    if (root / rel).is_file() and not os.access(root / rel, os.X_OK)]
        for m in missing:
            print(f"not installed: {m}", file=sys.stderr)
        if missing:
            return 1
        problems = run_installed(root / "opt/bc", Path(work))
        for p in problems:
            print(p, file=sys.stderr)
        return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
