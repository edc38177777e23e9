#!/usr/bin/env python3
"""Checks that memory_profile.py refuses a --dir it can't make its files in
with one message naming it and status 2, before measuring anything.

usage: check_memory_profile.py MEMORY_PROFILE BITCOUNT PEAK_MEMORY
"""
import subprocess
import sys
import tempfile
from pathlib import Path


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    script, bitcount, peak_memory = sys.argv[1:]
    failures = []
    with tempfile.TemporaryDirectory() as d:
        a_file = Path(d, "plain")
        a_file.write_text("")
        for name, folder in [("no such folder", Path(d, "missing")), ("a file", a_file),
                             ("a folder that takes no new folders", Path("/proc/self"))]:
            r = subprocess.run([sys.executable, script, bitcount, peak_memory, "--lines", "10",
                                "--dir", str(folder)], capture_output=True, text=True,
                               timeout=120)  # refused at once; a minute past that is stuck
            lines = r.stderr.splitlines()
            if r.returncode != 2 or r.stdout or len(lines) != 1 or str(folder) not in lines[0]:
                failures.append(f"{name}: status {r.returncode}, stdout {r.stdout!r}, "
                                f"stderr {r.stderr!r}")
    for f in failures:
        print(f"FAIL --dir {f}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
