#!/usr/bin/env python3
"""Checks the manual page: its SYNOPSIS lists the same commands, with the
same arguments, as the usage text, and it renders without warnings through
groff and man. Where either is missing, the rendering goes unchecked and
the test reports itself skipped (status 77), saying which.
"""
import argparse
import os
import re
import subprocess
import sys
from pathlib import Path

SKIPPED = 77


def render_warnings(page, groff, man):
    found = []
    r = subprocess.run([groff, "-ww", "-mandoc", "-z", page], capture_output=True, text=True)
    if r.returncode != 0 or r.stderr:
        found.append(f"groff: {r.stderr.strip() or f'exit {r.returncode}'}")
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    r = subprocess.run([man, "--warnings", "-l", page], capture_output=True, text=True, env=env)
    if r.returncode != 0 or r.stderr:
        found.append(f"man: {r.stderr.strip() or f'exit {r.returncode}'}")
    return found


def synopsis(page):
    """The SYNOPSIS as a list of (command, [arguments])."""
    entries = []
    in_synopsis = False
    for line in Path(page).read_text(encoding="utf-8").splitlines():
        if line.startswith(".Sh "):
            in_synopsis = line.strip() == ".Sh SYNOPSIS"
            continue
        if not in_synopsis:
            continue
        words = line.split()
        if words[:1] == [".Cm"]:
            entries.append((words[1], []))
        elif words[:1] == [".Ar"] and entries:
            entries[-1][1].extend(words[1:])
    return entries


def usage(bitcount):
    out = subprocess.run([bitcount], capture_output=True, text=True).stdout
    entries = []
    for line in out.splitlines()[1:]:
        m = re.fullmatch(r"<prog> (\w+)((?: <\w+>)*)", line)
        if not m:
            raise SystemExit(f"unexpected usage line: {line!r}")
        entries.append((m.group(1), re.findall(r"<(\w+)>", m.group(2))))
    return entries


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("page")
    ap.add_argument("bitcount")
    ap.add_argument("--groff", help="groff to render with; without it rendering is skipped")
    ap.add_argument("--man", help="man to render with; without it rendering is skipped")
    a = ap.parse_args()
    problems = []
    man_synopsis, usage_lines = synopsis(a.page), usage(a.bitcount)
    if man_synopsis != usage_lines:
        problems.append(f"SYNOPSIS {man_synopsis} differs from the usage text {usage_lines}")
    missing = [name for name, path in (("groff", a.groff), ("man", a.man)) if not path]
    if not missing:
        problems += render_warnings(a.page, a.groff, a.man)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        return 1
    if missing:
        print(f"skipped: {' and '.join(missing)} not found, so the page's rendering is "
              f"unchecked (its SYNOPSIS matches the usage text)")
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
