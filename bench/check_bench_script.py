#!/usr/bin/env python3
"""Checks how bench/'s scripts end through bench_script.run: a program
that fails ends the script with status 1 and one line naming the script
and the program, an interrupt with status 130, and a body that returns
lets the script go on.

usage: check_bench_script.py
"""
import subprocess
import sys
from pathlib import Path

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here))
import bench_script  # noqa: E402
from bitcount_experiment import runner  # noqa: E402


def ending(body):
    """The status bench_script.run exits with, or None when it returns."""
    try:
        bench_script.run("x.py", body)
    except SystemExit as e:
        return e.code
    return None


def raises(error):
    def body():
        raise error
    return body


def main():
    failures = []
    for name, body, expected in [
            ("a failed program", raises(runner.ProgramFailed("can't run y: gone")),
             "x.py: can't run y: gone"),
            ("an interrupt", raises(runner.Interrupted()), 130),
            ("a body that returns", lambda: None, None)]:
        got = ending(body)
        if got != expected:
            failures.append(f"{name}: ended with {got!r}, not {expected!r}")
    # A script as a user meets it: a bench executable that isn't there.
    missing = here / "no-such-bench"
    r = subprocess.run([sys.executable, str(here / "order_ratios.py"), str(missing)],
                       capture_output=True, text=True, timeout=120)  # it fails at once
    lines = r.stderr.splitlines()
    if r.returncode != 1 or r.stdout or len(lines) != 1 or \
            not lines[0].startswith("order_ratios.py: ") or str(missing) not in lines[0]:
        failures.append(f"order_ratios.py {missing}: status {r.returncode}, "
                        f"stdout {r.stdout!r}, stderr {r.stderr!r}")
    for f in failures:
        print(f"FAIL {f}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
