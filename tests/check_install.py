#!/usr/bin/env python3
"""Installs a build into a scratch DESTDIR and checks what lands there.

usage: check_install.py BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as destdir:
        env = dict(os.environ, DESTDIR=destdir)
        subprocess.run(["cmake", "--install", sys.argv[1], "--prefix", "/opt/bc"],
                       check=True, env=env, stdout=subprocess.DEVNULL)
        missing = []
        for rel in ("opt/bc/bin/bitcount", "opt/bc/share/man/man1/bitcount.1"):
            if not os.path.isfile(os.path.join(destdir, rel)):
                missing.append(rel)
        exe = os.path.join(destdir, "opt/bc/bin/bitcount")
        if not missing and not os.access(exe, os.X_OK):
            missing.append("opt/bc/bin/bitcount (not executable)")
        for m in missing:
            print("not installed: " + m, file=sys.stderr)
        return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
