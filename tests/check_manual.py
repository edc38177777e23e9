#!/usr/bin/env python3
"""Checks the manual page: it renders without warnings, and its SYNOPSIS
lists the same commands, with the same arguments, as the usage text.

usage: check_manual.py MANPAGE BITCOUNT
"""
import os
import re
import shutil
import subprocess
import sys


def render_warnings(page):
    found = []
    groff = subprocess.run(["groff", "-ww", "-mandoc", "-z", page],
                           capture_output=True, text=True)
    if groff.returncode != 0 or groff.stderr:
        found.append("groff: " + (groff.stderr.strip() or "exit %d" % groff.returncode))
    if shutil.which("man"):
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        man = subprocess.run(["man", "--warnings", "-l", page],
                             capture_output=True, text=True, env=env)
        if man.returncode != 0 or man.stderr:
            found.append("man: " + (man.stderr.strip() or "exit %d" % man.returncode))
    return found


def synopsis(page):
    """The SYNOPSIS as a list of (command, [arguments])."""
    entries = []
    in_synopsis = False
    with open(page, encoding="utf-8") as f:
        for line in f:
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
            raise SystemExit("unexpected usage line: %r" % line)
        entries.append((m.group(1), re.findall(r"<(\w+)>", m.group(2))))
    return entries


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    page, bitcount = sys.argv[1:]
    problems = render_warnings(page)
    man_synopsis, usage_lines = synopsis(page), usage(bitcount)
    if man_synopsis != usage_lines:
        problems.append("SYNOPSIS %s differs from the usage text %s"
                        % (man_synopsis, usage_lines))
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
