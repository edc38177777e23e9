"""Shared by the experiment's tests: where the built tool is, a stand-in
bitcount that misbehaves on request or reports times from a table, and
running the experiment."""
from __future__ import annotations

import json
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


def simulable_bitcount() -> Path | None:
    """A build valgrind can run, not a sanitizer build: the first of
    $BITCOUNT_BUILDS, else the tree's own build unless $BITCOUNT names another."""
    builds = [p for p in os.environ.get("BITCOUNT_BUILDS", "").split(os.pathsep) if p]
    if builds:
        return Path(builds[0])
    return None if os.environ.get("BITCOUNT") else built_bitcount()


# Started without the site packages, which it doesn't need, to start sooner.
# Hands everything to the real tool, then bends measure's report as FAKE_MODE
# says; with FAKE_COPIES, a folder, it first copies each file it measures there.
FAKE = r'''#!{python} -S
import os, re, signal, subprocess, sys, time
real = {real!r}
mode = os.environ.get("FAKE_MODE", "")
args = sys.argv[1:]
if mode == "slow-check" and not args:
    # Says it is being checked, then keeps the experiment waiting.
    open(os.environ["FAKE_MARK"], "w").close()
    time.sleep(30)
if not args or args[0] != "measure":
    os.execv(real, [real] + args)
path = args[1]
# The experiment names its files LO-HI-STRINGS-ORDER.txt.
m = re.search(r"/(\d+-\d+)-\d+-(generated|sorted|reversed|shuffled)\.txt$", path)
span, order = (m.group(1), m.group(2)) if m else ("", "")
if os.environ.get("FAKE_COPIES"):
    # Keeps the first copy of each file it is asked to measure.
    import shutil
    copy = os.path.join(os.environ["FAKE_COPIES"], os.path.basename(path))
    if not os.path.exists(copy):
        shutil.copyfile(path, copy)
if mode == "crash-sorted" and order == "sorted":
    os.kill(os.getpid(), signal.SIGSEGV)
if mode == "slow":
    time.sleep(0.2)
out = subprocess.run([real, "measure", path], capture_output=True).stdout.decode()
if mode == "miscount-all" or (mode == "miscount-reversed" and order == "reversed"):
    out = re.sub(r"counter = (\d+)", lambda m: "counter = %d" % (int(m.group(1)) + 1), out)
if mode == "name-base":
    out = out.replace("<%s>" % path, "<%s>" % os.path.basename(path), 1)
if mode == "name-other-order" and order:
    other = "generated" if order != "generated" else "sorted"
    out = out.replace("<%s>" % path, "<%s>" % path.replace(order + ".txt", other + ".txt"), 1)
if mode == "steady":
    out = re.sub(r"time = .*", "time = %f ms" % (1.0 if order == "sorted" else 2.0), out)
if mode == "noisy":
    n = int(time.time_ns() // 1000) % 7
    out = re.sub(r"time = .*", "time = %f ms" % (1.0 + n / 10), out)
if mode == "table":
    import json
    # The k-th measure of a file by this executable reports FAKE_TIMES[order][k].
    state_path = os.environ["FAKE_STATE"]
    try:
        with open(state_path) as f:
            state = json.load(f)
    except FileNotFoundError:
        state = {{}}
    key = sys.argv[0] + " " + path
    k = state.get(key, 0)
    state[key] = k + 1
    with open(state_path, "w") as f:
        json.dump(state, f)
    times = json.loads(os.environ["FAKE_TIMES"])
    ms = times.get(span + " " + order, times.get(order))[k]
    out = re.sub(r"time = .*", "time = %f ms" % ms, out)
sys.stdout.write(out)
'''


def fake_bitcount(directory: Path, real: Path, name: str = "bitcount") -> Path:
    path = directory / name
    path.write_text(FAKE.format(python=sys.executable, real=str(real)))
    path.chmod(0o755)
    return path


def table_env(directory: Path, times: dict[str, list[float]]) -> dict:
    """The environment in which a stand-in reports times[order][k] for the
    k-th measure of each file: k = 0 is the warm-up, k = r is round r (with
    one build, each round measures each file once). A key "LO-HI ORDER"
    gives one range's order times of its own."""
    return dict(os.environ, FAKE_MODE="table", FAKE_TIMES=json.dumps(times),
                FAKE_STATE=str(directory / "fake-state.json"))


def run_experiment(args: list[str], env: dict | None = None, **kw) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(ENTRY)] + args, capture_output=True, text=True,
                          env=env, **kw)


SMALL = ["--ranges", "1-1,1-5", "--strings", "2000", "--counts", "none", "--rounds", "3",
         "--no-probe"]


def scratch() -> tempfile.TemporaryDirectory:
    return tempfile.TemporaryDirectory(prefix="experiment-test-")


def settings(*argv: str):
    """The settings a command line gives, as a run would get them."""
    from bitcount_experiment import options
    return options.parse(list(argv), "bitcount-experiment", ("bitcount-experiment", *argv))


def probe_grid(ks, learned_share, repeat: int = 64, pairs: int = 20, fast_share: float = 0.0,
               seed: int = 1, effect: float = 1.3):
    """A recorded grid of probe walks, by a stand-in host: each size's pairs
    in turn, each pair fast (branch-free walk 6.2 ns a string) or slow (9.5)
    with chance fast_share, and learned with chance learned_share(k, phase),
    its generated walk then 1.6 times its branch-free walk, else 5 times;
    sorted runs at the generated walk's time over `effect` where it isn't
    learned, and the pair's never-seen strings 5.6 times the branch-free
    walk. Every time wavers by a few percent."""
    import random

    from bitcount_experiment.memorisation import ProbePoint
    rng = random.Random(seed)
    points = {k: ProbePoint(k, repeat, "unavailable: none",
                            {"generated": [], "sorted": [], "branch-free": [],
                             "never-seen": []}, [])
              for k in ks}
    for _ in range(pairs):
        for k in ks:
            phase = "fast" if rng.random() < fast_share else "slow"
            bf = (6.2 if phase == "fast" else 9.5) * rng.uniform(0.97, 1.03)
            learned = rng.random() < learned_share(k, phase)
            gen = bf * (1.6 if learned else 5.0) * rng.uniform(0.97, 1.03)
            p = points[k]
            p.ns["branch-free"].append(bf)
            p.ns["generated"].append(gen)
            p.ns["sorted"].append(gen if learned else gen / effect)
            p.ns["never-seen"].append(bf * 5.6 * rng.uniform(0.97, 1.03))
            p.pairs_order.append(["generated", "sorted", "branch-free", "never-seen"])
    return [points[k] for k in ks]


def knee(at: float, width: float = 0.15):
    """A share of learned pairs that falls from 1 to 0 about `at`: one half
    there, over about `width` of a doubling either side."""
    import math

    def share(k: int, phase: str = "") -> float:
        return 1 / (1 + math.exp(math.log2(k / at) / width * 3))
    return share


def running(pid: int) -> bool:
    """Whether pid runs: not gone, and no zombie waiting to be reaped."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def descendants(pid: int) -> list[int]:
    """Every process below pid, its children's children too."""
    found = []
    for task in Path(f"/proc/{pid}/task").glob("*"):
        try:
            found += [int(c) for c in (task / "children").read_text().split()]
        except OSError:
            pass
    return found + [d for c in found for d in descendants(c)]
