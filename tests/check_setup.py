#!/usr/bin/env python3
"""Checks the set-up of scripts/check and .ci/run: as root it installs
exactly the Debian packages that are missing, and nothing when none is;
otherwise it names the one apt-get line and stops before any work. The
scripts run in a copy of the tree over stand-ins for dpkg-query, id,
apt-get and cmake, so nothing is installed or built.
"""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent

STAND_INS = {
    # Every package installed but those named in MISSING.
    "dpkg-query": 'for p; do :; done\n'
                  'case " $MISSING " in *" $p "*) exit 1;; esac\n'
                  'printf installed\n',
    "id": 'echo "$FAKE_UID"\n',
    "apt-get": 'echo "apt-get $*" >> "$LOG"\n',
    # The first step of the real work: reached means the set-up let it go.
    "cmake": 'echo "cmake $*" >> "$LOG"\nexit 3\n',
}


def run(tree, script, uid, missing):
    log = tree / "log"
    log.write_text("")
    env = dict(os.environ, PATH=f"{tree / 'bin'}:{os.environ['PATH']}", FAKE_UID=str(uid),
               MISSING=" ".join(missing), LOG=str(log))
    r = subprocess.run([str(tree / script)], capture_output=True, text=True, env=env)
    return r.returncode, r.stderr, log.read_text().splitlines()


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        tree = Path(tmp)
        for script in ("scripts/check", ".ci/run"):
            (tree / script).parent.mkdir(exist_ok=True)
            shutil.copy2(SOURCE / script, tree / script)
        (tree / "bin").mkdir()
        for name, body in STAND_INS.items():
            (tree / "bin" / name).write_text("#!/bin/sh\n" + body)
            (tree / "bin" / name).chmod(0o755)

        def expect(what, got, want):
            if got != want:
                failures.append(f"{what}: got {got!r}, want {want!r}")

        # Not root, two packages missing: one line names both, and nothing runs.
        status, err, log = run(tree, "scripts/check", 1000, ["valgrind", "libgtest-dev"])
        expect("non-root status", status, 1)
        expect("non-root actions", log, [])
        wanted = "apt-get install --no-install-recommends libgtest-dev valgrind"
        if wanted not in err:
            failures.append(f"non-root: {wanted!r} not in {err!r}")
        # Root: apt-get update, then only the missing ones, then the work.
        for script in ("scripts/check", ".ci/run"):
            status, err, log = run(tree, script, 0, ["valgrind", "gnuplot-nox"])
            expect(f"{script} as root", (status, log[:2], log[2].split()[:1]),
                   (3, ["apt-get update",
                        "apt-get install -y --no-install-recommends valgrind gnuplot-nox"],
                        ["cmake"]))
        # Nothing missing: nothing installed, as root or not.
        for uid in (0, 1000):
            status, err, log = run(tree, "scripts/check", uid, [])
            expect(f"nothing missing, uid {uid}", (status, [l.split()[0] for l in log]),
                   (3, ["cmake"]))
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
