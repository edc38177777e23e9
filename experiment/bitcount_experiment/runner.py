"""Runs an outside program for every module: a time limit the caller sets,
SIGINT turned into Interrupted, any other failure into ProgramFailed with
the program's own standard error, and what the kernel accounted to the
child alone (processor time and peak memory, from wait4)."""
from __future__ import annotations

import contextlib
import json
import os
import re
import select
import signal
import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path
from typing import IO


class Interrupted(Exception):
    """The run was stopped with SIGINT: the child got it too, or the
    experiment did while waiting for it."""


class ProgramFailed(Exception):
    """A program couldn't start, ran past its time limit, was killed or
    exited with a status other than the expected; the message says which,
    on one line, with the program's last words on standard error."""

    def __init__(self, message: str, status: int | None = None, stderr: str = ""):
        super().__init__(message)
        self.status = status
        self.stderr = stderr


@dataclass(frozen=True)
class Finished:
    status: int  # exit status, or -signal
    wall_s: float
    cpu_s: float  # user and system time of the child alone
    peak_rss_kib: int  # the kernel keeps the peak across exec: a child of
    #                    Python starts from Python's own
    out: bytes  # standard output, when captured
    err: bytes  # standard error, when captured

    @property
    def text(self) -> str:
        return self.out.decode(errors="replace")


def last_words(err: bytes | str) -> str:
    """The program's last line on standard error, past valgrind's own
    lines (`==PID== ...`, and a bare `==PID==` between them), which end
    every valgrind run; empty when it wrote nothing."""
    text = err.decode(errors="replace") if isinstance(err, bytes) else err
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    own = [line for line in lines if not re.match(r"==\d+==", line)]
    return (own or lines or [""])[-1]


def _how(status: int) -> str:
    if status < 0:
        try:
            name = signal.Signals(-status).name
        except ValueError:
            name = "unknown signal"
        return f"was killed by signal {-status} ({name})"
    return f"exited {status}"


def run(argv: list, *, what: str | None = None, timeout: float | None = None,
        stdout: int | Path | IO | None = subprocess.PIPE, input: bytes | None = None,
        env: dict | None = None, ok: tuple[int, ...] | None = (0,)) -> Finished:
    """Runs argv to its end. stdout is subprocess.PIPE to capture, a path
    to write to, or a file; standard error is always captured. `what` names
    the program in messages (default: argv as typed). With ok=None every
    exit is returned; otherwise a status outside ok raises ProgramFailed."""
    argv = [str(a) for a in argv]
    what = what or " ".join(argv)
    if isinstance(stdout, (str, os.PathLike)):
        with open(stdout, "wb") as f:
            return run(argv, what=what, timeout=timeout, stdout=f, input=input, env=env, ok=ok)
    start = time.perf_counter()
    try:
        child = subprocess.Popen(argv, stdout=stdout, stderr=subprocess.PIPE,
                                 stdin=subprocess.PIPE if input is not None else None,
                                 env=env)
    except OSError as e:
        raise ProgramFailed(f"can't run {what}: {e.strerror or e}") from None
    streams = _Streams(child, input)
    try:
        status, cpu_s, peak = _wait4(child, timeout)
    except subprocess.TimeoutExpired:
        _kill(child)
        streams.join()
        raise ProgramFailed(f"{what} didn't finish within {timeout:g} s") from None
    except KeyboardInterrupt:
        # The child shares the terminal's SIGINT; make sure it is gone.
        _kill(child)
        raise Interrupted() from None
    out, err = streams.join()
    if status == -signal.SIGINT:
        raise Interrupted()
    finished = Finished(status, time.perf_counter() - start, cpu_s, peak, out, err)
    if ok is not None and status not in ok:
        words = last_words(err)
        raise ProgramFailed(f"{what} {_how(status)}" + (f": {words}" if words else ""),
                            status, err.decode(errors="replace"))
    return finished


class _Streams:
    """Feeds standard input and drains the captured outputs on threads of
    their own, so that a child filling a pipe never waits on us."""

    def __init__(self, child: subprocess.Popen, input: bytes | None):
        self.child = child
        self.data: dict[str, bytes] = {}
        self.threads = []
        for name in ("stdout", "stderr"):
            stream = getattr(child, name)
            if stream is not None:
                self._start(self._drain, name, stream)
        if child.stdin is not None:
            self._start(self._feed, child.stdin, input or b"")

    def _start(self, target, *args) -> None:
        t = threading.Thread(target=target, args=args, daemon=True)
        t.start()
        self.threads.append(t)

    def _drain(self, name: str, stream) -> None:
        with stream:
            self.data[name] = stream.read()

    @staticmethod
    def _feed(stream, data: bytes) -> None:
        with contextlib.suppress(BrokenPipeError, OSError):
            with stream:
                stream.write(data)

    def join(self) -> tuple[bytes, bytes]:
        for t in self.threads:
            t.join()
        return self.data.get("stdout", b""), self.data.get("stderr", b"")


def _wait4(child: subprocess.Popen, timeout: float | None) -> tuple[int, float, int]:
    """Waits for the child, at most timeout seconds, and reaps it with wait4
    so that its resource use is its own, not that of every child so far."""
    if timeout is not None:
        fd = os.pidfd_open(child.pid)
        try:
            ready, _, _ = select.select([fd], [], [], timeout)
        finally:
            os.close(fd)
        if not ready:
            raise subprocess.TimeoutExpired(child.args, timeout)
    _, raw, usage = os.wait4(child.pid, 0)
    # Popen must not wait for a child that wait4 has reaped.
    child.returncode = os.waitstatus_to_exitcode(raw)
    return child.returncode, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def _kill(child: subprocess.Popen) -> None:
    with contextlib.suppress(ProcessLookupError):
        child.kill()
    with contextlib.suppress(ChildProcessError):
        os.wait4(child.pid, 0)
    child.returncode = -signal.SIGKILL


def each(jobs: list, work, workers: int, done, stop: threading.Event | None = None) -> None:
    """Runs work(job) for every job, `workers` at once, and calls
    done(job, result) in this thread as each finishes, in the jobs' order.
    Interrupted, or when a job raises, it starts no more, sets stop (for
    long jobs that look at it), waits for the running ones, hands over
    every one that finished and raises."""
    pool = ThreadPoolExecutor(max_workers=max(1, workers))
    futures = [pool.submit(work, job) for job in jobs]
    handed = 0
    try:
        for job, future in zip(jobs, futures):
            result = future.result()
            handed += 1
            done(job, result)
    except BaseException:
        if stop is not None:
            stop.set()
        pool.shutdown(wait=True, cancel_futures=True)
        for job, future in list(zip(jobs, futures))[handed:]:
            if future.done() and not future.cancelled() and future.exception() is None:
                done(job, future.result())
        raise
    pool.shutdown()


def run_json(argv: list, what: str, failed: type[ProgramFailed] = ProgramFailed) -> dict:
    """Runs a program that prints one JSON object and returns the object;
    `failed`, a ProgramFailed, when the program fails or prints something
    else."""
    try:
        r = run(argv, what=what)
    except ProgramFailed as e:
        raise failed(str(e), e.status, e.stderr) from None
    try:
        return json.loads(r.out)
    except ValueError as e:
        raise failed(f"{argv[0]} printed something unexpected ({e})") from None
