#!/usr/bin/env python3
"""Runs each command of a built bitcount under valgrind's memcheck on small
inputs and fails on any invalid read or write or use of an uninitialised
value. Memory the tool never frees is by design and not counted. Without
valgrind, or on a sanitizer build, it reports itself skipped (status 77),
saying why.

usage: check_memcheck.py BITCOUNT [--valgrind VALGRIND] [--sanitized]
"""
import argparse
import os
import subprocess
import sys
import tempfile

SKIPPED = 77
MEMCHECK = ["--tool=memcheck", "--error-exitcode=99", "--leak-check=no", "--track-origins=yes",
            "-q"]


def cases(d):
    text = os.path.join(d, "text.txt")
    with open(text, "wb") as f:
        f.write(b"hello\nworld\n\n" + b"x" * 1023 + b"\n" + b"y" * 1024 + b"\nlast")
    binary = os.path.join(d, "binary.bin")
    with open(binary, "wb") as f:
        f.write(bytes(range(256)) * 8 + b"\r\n\r\n\0\0\0\n" + b"\xff" * 3000)
    many = os.path.join(d, "many.txt")
    with open(many, "wb") as f:
        f.write(b"".join(b"line %d\n" % i for i in range(100)))
    missing = os.path.join(d, "missing")
    return [
        (["measure", text], 0), (["sort", text], 0),
        (["measure", binary], 0), (["sort", binary], 0),
        (["measure", many], 0), (["sort", many], 0),
        (["measure", "/dev/null"], 0), (["sort", "/dev/null"], 0),
        (["measure", d], 1), (["sort", d], 1),
        (["measure", missing], 1), (["sort", missing], 1),
        (["generate", "20", "0", "40"], 0), (["generate", "0", "1", "1"], 0),
        (["generate", "3x", "1", "2"], 0),
        (["generate", "-1", "1", "2"], 1), (["generate", "1", "5", "4"], 1),
        (["generate", "4294967296", "1", "2"], 1),
        ([], 1), (["measure"], 1), (["bogus", "x"], 1),
    ]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("bitcount")
    ap.add_argument("--valgrind", help="valgrind to run it under; without it the test is skipped")
    ap.add_argument("--sanitized", action="store_true",
                    help="the build has AddressSanitizer, which valgrind can't run beside")
    a = ap.parse_args()
    if a.sanitized:
        print("skipped: a sanitizer build, and valgrind and AddressSanitizer can't share a "
              "process (the default build runs memcheck)")
        return SKIPPED
    if not a.valgrind:
        print("skipped: valgrind not found, so no command ran under memcheck")
        return SKIPPED
    valgrind, bitcount = a.valgrind, a.bitcount
    failures = runs = 0
    with tempfile.TemporaryDirectory() as d:
        for args, status in cases(d):
            runs += 1
            r = subprocess.run([valgrind, *MEMCHECK, bitcount, *args], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True, errors="replace")
            # memcheck reports start with ==pid==; the tool's own messages don't.
            errors = [l for l in r.stderr.splitlines() if l.startswith("==")]
            if r.returncode != status or errors:
                failures += 1
                print("FAIL %s: status %d (want %d)" % (" ".join(args), r.returncode, status))
                print("\n".join(errors[:40]))
    print("memcheck: %d runs, %d with errors" % (runs, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
