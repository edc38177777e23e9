"""Shared by the experiment's tests: where the built tool is, a stand-in
bitcount that misbehaves on request, and running the experiment."""
from __future__ import annotations

import os
import subprocess
import sys
import tempfile
from pathlib import Path

EXPERIMENT = Path(__file__).resolve().parent.parent
ENTRY = EXPERIMENT / "bitcount-experiment"
FIXTURES = Path(__file__).resolve().parent / "fixtures"


def built_bitcount() -> Path | None:
    """The tool under test: $BITCOUNT, else a build in the source tree."""
    if os.environ.get("BITCOUNT"):
        return Path(os.environ["BITCOUNT"])
    for preset in ("default", "release"):
        p = EXPERIMENT.parent / "build" / preset / "bitcount"
        if p.is_file():
            return p
    return None


# Hands everything to the real tool, then bends measure's report as FAKE_MODE says.
FAKE = r'''#!{python}
import os, re, signal, subprocess, sys, time
real = {real!r}
mode = os.environ.get("FAKE_MODE", "")
args = sys.argv[1:]
if not args or args[0] != "measure":
    os.execv(real, [real] + args)
path = args[1]
order = re.search(r"-(generated|sorted|reversed|shuffled)\.txt$", path)
order = order.group(1) if order else ""
if mode == "crash-sorted" and order == "sorted":
    os.kill(os.getpid(), signal.SIGSEGV)
if mode == "slow":
    time.sleep(0.2)
out = subprocess.run([real, "measure", path], capture_output=True).stdout.decode()
if mode == "miscount-all" or (mode == "miscount-reversed" and order == "reversed"):
    out = re.sub(r"counter = (\d+)", lambda m: "counter = %d" % (int(m.group(1)) + 1), out)
if mode == "steady":
    out = re.sub(r"time = .*", "time = %f ms" % (1.0 if order == "sorted" else 2.0), out)
if mode == "noisy":
    n = int(time.time_ns() // 1000) % 7
    out = re.sub(r"time = .*", "time = %f ms" % (1.0 + n / 10), out)
sys.stdout.write(out)
'''


def fake_bitcount(directory: Path, real: Path, name: str = "bitcount") -> Path:
    path = directory / name
    path.write_text(FAKE.format(python=sys.executable, real=str(real)))
    path.chmod(0o755)
    return path


def run_experiment(args: list[str], env: dict | None = None, **kw) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(ENTRY)] + args, capture_output=True, text=True,
                          env=env, **kw)


SMALL = ["--ranges", "1-1,1-5", "--strings", "2000", "--counts", "none", "--pairs", "3",
         "--no-probe"]


def scratch() -> tempfile.TemporaryDirectory:
    return tempfile.TemporaryDirectory(prefix="experiment-test-")
