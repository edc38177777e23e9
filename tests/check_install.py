#!/usr/bin/env python3
"""Installs a build into a scratch DESTDIR and checks what lands there.

usage: check_install.py CMAKE BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

INSTALLED = ("opt/bc/bin/bitcount", "opt/bc/share/man/man1/bitcount.1")


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    cmake, build = sys.argv[1:]
    with tempfile.TemporaryDirectory() as destdir:
        env = dict(os.environ, DESTDIR=destdir)
        subprocess.run([cmake, "--install", build, "--prefix", "/opt/bc"],
                       check=True, env=env, stdout=subprocess.DEVNULL)
        missing = [rel for rel in INSTALLED if not (Path(destdir) / rel).is_file()]
        exe = Path(destdir) / INSTALLED[0]
        if not missing and not os.access(exe, os.X_OK):
            missing.append(f"{INSTALLED[0]} (not executable)")
        for m in missing:
            print(f"not installed: {m}", file=sys.stderr)
        return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
