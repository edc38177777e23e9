"""Runs an outside program for every module: a time limit the caller fits
to the program's work, an interrupt turned into Interrupted, any other
failure into ProgramFailed with the program's own standard error, and what
the kernel accounted to the child alone (processor time, from wait4, and,
where asked, peak memory through a small launcher: see LAUNCHER).

Each child leads a process group of its own, so that whatever it starts
ends with it: on an interrupt (stop_all), past its limit, and when it
exits leaving a child of its own behind. Each child also asks the kernel
to kill it should the experiment die first (PR_SET_PDEATHSIG), so that
not even a SIGKILL of the experiment leaves one running; and the run's
scratch folder holds a lock its run keeps, so that a later run can tell
and remove the folder of one that was killed."""
from __future__ import annotations

import contextlib
import ctypes
import fcntl
import json
import os
import queue
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import IO


# The open files a run needs: a pipe pair for each child's output and
# input, a worker per processor each with a child, the children's own
# (valgrind keeps some of its own above what its guest may use), the lock
# and the files being written.
OPEN_FILES = 64


def open_files_problem() -> str | None:
    """Why too few files can be open at once for a run, or None: a soft
    limit below OPEN_FILES is raised where the hard one allows."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY or soft >= OPEN_FILES:
        return None
    if hard == resource.RLIM_INFINITY or hard >= OPEN_FILES:
        with contextlib.suppress(ValueError, OSError):
            resource.setrlimit(resource.RLIMIT_NOFILE, (OPEN_FILES, hard))
            return None
    return (f"too few open files allowed ({soft}, ulimit -n): a run needs {OPEN_FILES} "
            f"for its programs and files; raise it with ulimit -n {OPEN_FILES}")


class Interrupted(Exception):
    """The run was stopped by a signal: the child got it too, or the
    experiment ended the child while it waited for it."""


class OutOfMemory(Exception):
    """No memory or no thread could be had for the work; the message says
    where, on one line."""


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
    peak_rss_kib: int | None  # the child's own peak, where run was asked for it
    out: bytes  # standard output, when captured
    err: bytes  # standard error, when captured

    @property
    def text(self) -> str:
        return self.out.decode(errors="replace")


_M_ARENA_MAX = -8  # glibc's mallopt parameter


def one_malloc_arena() -> None:
    """Makes glibc's malloc keep one arena for every thread. By default each
    thread gets its own, reserving 64 MiB of address space; under an
    address-space limit (ulimit -v) a thread that gets none falls back to
    a system call an allocation and crawls for hours. The threads here
    mostly wait on children, so sharing costs nothing."""
    try:
        ctypes.CDLL(None).mallopt(_M_ARENA_MAX, 1)
    except Exception:  # not glibc, or no memory even for this
        pass


_PR_SET_PDEATHSIG = 1


def _death_signal():
    """A function for the child, between fork and exec, that has the kernel
    kill it when the thread that started it goes; None where there is no
    prctl. Looked up before any fork: the child only calls it."""
    try:
        prctl = ctypes.CDLL(None, use_errno=True).prctl
    except (AttributeError, OSError):
        return None
    parent = os.getpid()

    def child() -> None:
        prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
        # The experiment may have died before the call: then nothing will.
        if os.getppid() != parent:
            os._exit(137)
    return child


SCRATCH_OWNER = ".owner"  # in a scratch folder: its run's PID, locked while it runs


def hold_scratch(folder: Path) -> int:
    """Marks the scratch folder as this run's: its PID in a file the run
    keeps locked until it ends (the descriptor returned), however it ends."""
    fd = os.open(folder / SCRATCH_OWNER,
                 os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        os.write(fd, f"{os.getpid()}\n".encode())
    except BaseException:
        os.close(fd)  # a full disk, say
        raise
    return fd


def remove_orphaned_scratch(parent: Path, prefix: str) -> list[Path]:
    """Removes the scratch folders in parent of runs that ended without
    removing theirs (killed): this user's folders named prefix..., marked
    by a run, whose lock no live run holds. Returns them."""
    gone = []
    try:
        entries = [e for e in os.scandir(parent) if e.name.startswith(prefix)]
    except OSError:
        return gone
    for entry in entries:
        try:
            if not entry.is_dir(follow_symlinks=False) or \
                    entry.stat(follow_symlinks=False).st_uid != os.geteuid():
                continue
            fd = os.open(Path(entry.path, SCRATCH_OWNER),
                         os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC | os.O_NONBLOCK)
        except OSError:
            continue  # not a run's, or not this user's
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            continue  # a live run holds it
        finally:
            os.close(fd)
        shutil.rmtree(entry.path, ignore_errors=True)
        gone.append(Path(entry.path))
    return gone


# Runs argv[2:] as a child of its own and writes to descriptor argv[1] the
# child's wait status, processor time and peak memory, or "exec ERRNO"
# where it can't start it. A child's peak (ru_maxrss) carries the peak of
# the process it was forked from across exec, so a child of a large Python
# would show Python's; forked from this small one, it shows its own. The
# launcher is deaf to the stopping signals, which reach the child (its
# process group's) and end it as they would unlaunched, and the child dies
# with it as it would with the experiment.
LAUNCHER = r"""import ctypes, os, signal, sys
report = int(sys.argv[1])
os.set_inheritable(report, False)
prctl = ctypes.CDLL(None).prctl
stopping = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
ignored = {s for s in stopping if signal.getsignal(s) == signal.SIG_IGN}
signal.pthread_sigmask(signal.SIG_BLOCK, stopping)
me = os.getpid()
pid = os.fork()
if pid == 0:
    try:
        prctl(1, signal.SIGKILL, 0, 0, 0)
        if os.getppid() != me:
            os._exit(137)
        # As a child of the experiment's would start (ignoring what the
        # experiment was started ignoring).
        for s in (*(stopping - ignored), signal.SIGPIPE, signal.SIGXFSZ):
            signal.signal(s, signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, stopping)
        os.execvp(sys.argv[2], sys.argv[2:])
    except OSError as e:
        os.write(report, f"exec {e.errno}\n".encode())
    os._exit(127)
for s in stopping:
    signal.signal(s, signal.SIG_IGN)
signal.pthread_sigmask(signal.SIG_UNBLOCK, stopping)
_, status, use = os.wait4(pid, 0)
os.write(report, f"{status} {use.ru_utime + use.ru_stime!r} {use.ru_maxrss}\n".encode())
"""


def limit(units: float, seconds_each: float, start_s: float = 30.0) -> float:
    """A time limit for `units` of work at seconds_each, a pace far slower
    than any seen, after start_s to get going: generous, never endless."""
    return start_s + max(0.0, units) * seconds_each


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


# A child asked to end (SIGTERM) that hasn't within this is killed.
GRACE_S = 1.0
# After its leader exits, the rest of a group's output is read for at
# most this long.
DRAIN_S = 5.0

# Reentrant: stop_all runs in a signal handler, maybe while run holds it.
_lock = threading.RLock()
_live: dict[int, subprocess.Popen] = {}  # pid -> child, while it runs
_stopped: set[int] = set()  # children stop_all ended
_stops = 0  # how many times stop_all has run: a child started across one ends


def stop_all() -> None:
    """Ends every running child and all it started: SIGTERM to each group,
    SIGKILL to those still there after GRACE_S. Each waiting run raises
    Interrupted, as does one whose child was being started meanwhile (it
    ends that child as soon as it exists); runs started later run as
    usual."""
    global _stops
    with _lock:
        _stops += 1
        children = list(_live.values())
        _stopped.update(c.pid for c in children)
        for c in children:
            _signal_group(c, signal.SIGTERM)
    deadline = time.monotonic() + GRACE_S
    for c in children:
        ended = _exited(c, max(0.0, deadline - time.monotonic()))
        with _lock:
            if not ended and c.pid in _live:
                _signal_group(c, signal.SIGKILL)


def _signal_group(child: subprocess.Popen, signum: int) -> None:
    # Only a child not yet reaped is signalled (its owner, or stop_all
    # while it is in _live), so its group id is still its own; one just
    # forked may not lead its group yet.
    try:
        os.killpg(child.pid, signum)
    except ProcessLookupError:
        with contextlib.suppress(ProcessLookupError, PermissionError):
            os.kill(child.pid, signum)
    except PermissionError:
        pass


def _close(child: subprocess.Popen) -> None:
    """Closes this end of the child's pipes, where nothing reads them."""
    for pipe in (child.stdin, child.stdout, child.stderr):
        if pipe is not None:
            pipe.close()


def _exited(child: subprocess.Popen, timeout: float | None) -> bool:
    """Whether the child has exited (not reaped), waiting up to timeout."""
    try:
        fd = os.pidfd_open(child.pid)
    except ProcessLookupError:
        return True
    try:
        return bool(select.select([fd], [], [], timeout)[0])
    finally:
        os.close(fd)


def run(argv: list, *, timeout: float, what: str | None = None,
        stdout: int | Path | IO | None = subprocess.PIPE, input: bytes | None = None,
        env: dict | None = None, ok: tuple[int, ...] | None = (0,),
        peak: bool = False) -> Finished:
    """Runs argv to its end, at most timeout seconds. stdout is
    subprocess.PIPE to capture, a path to write to, or a file; standard
    error is always captured, standard input is `input` or nothing. `what`
    names the program in messages (default: argv as typed). With ok=None
    every exit is returned; otherwise a status outside ok raises
    ProgramFailed. With peak, the child's own peak memory is measured, for
    a launcher's start (some milliseconds of wall time)."""
    argv = [str(a) for a in argv]
    what = what or " ".join(argv)
    if isinstance(stdout, (str, os.PathLike)):
        with open(stdout, "wb") as f:
            return _run(argv, what, timeout, f, input, env, ok, peak)
    return _run(argv, what, timeout, stdout, input, env, ok, peak)


def _run(argv: list[str], what: str, timeout: float, stdout: int | IO | None,
         input: bytes | None, env: dict | None, ok: tuple[int, ...] | None,
         peak: bool) -> Finished:
    start = time.perf_counter()
    report = os.pipe() if peak else None
    if report:
        os.set_blocking(report[0], False)  # a launcher killed early wrote nothing
    child = None
    try:
        try:
            launch = [sys.executable, "-S", "-I", "-c", LAUNCHER, str(report[1])] if report else []
            child, stopping = _start(launch + argv, what, stdout, input is not None, env,
                                     report[1:] if report else ())
        finally:
            if report:
                os.close(report[1])
        if stopping:
            _end(child)
            _close(child)
            raise Interrupted()
        out, err, timed_out = _communicate(child, input, timeout)
        if timed_out:
            _end(child)
            raise ProgramFailed(f"{what} didn't finish within {timeout:g} s")
        # Unlaunched, the kernel's peak would be this process's.
        status, cpu_s, peak_kib = *_reap(child)[:2], None
        if report:
            status, cpu_s, peak_kib = _launched(what, report[0], status, cpu_s)
    except KeyboardInterrupt:
        if child is not None:
            _end(child)
        raise Interrupted() from None
    except BaseException:
        # Out of memory here, say: the child goes too.
        if child is not None:
            _end(child)
        raise
    finally:
        if child is not None:
            with _lock:
                _live.pop(child.pid, None)
                stopped = child.pid in _stopped
                _stopped.discard(child.pid)
        if report:
            os.close(report[0])
    if stopped or status == -signal.SIGINT:
        raise Interrupted()
    finished = Finished(status, time.perf_counter() - start, cpu_s, peak_kib, out, err)
    if ok is not None and status not in ok:
        words = last_words(err)
        raise ProgramFailed(f"{what} {_how(status)}" + (f": {words}" if words else ""),
                            status, err.decode(errors="replace"))
    return finished


def _start(argv: list[str], what: str, stdout: int | IO | None, feeding: bool,
           env: dict | None, pass_fds: tuple[int, ...]) -> tuple[subprocess.Popen, bool]:
    """Starts the child and notes it, in _live; whether a stop_all came
    meanwhile (the child is then to end at once). Stopped (a handler's
    KeyboardInterrupt, in this thread) or out of memory while it starts,
    it ends the child, if it was made, and raises."""
    with _lock:
        stops = _stops
    # Made before it starts, so that what interrupts its start here leaves
    # the child's pid to end it by.
    child = subprocess.Popen.__new__(subprocess.Popen)
    try:
        child.__init__(argv, stdin=subprocess.PIPE if feeding else subprocess.DEVNULL,
                       stdout=stdout, stderr=subprocess.PIPE, env=env, process_group=0,
                       preexec_fn=_death_signal(), pass_fds=pass_fds)
        with _lock:
            _live[child.pid] = child
            # A stop_all since the start began missed this child.
            return child, _stops != stops
    except OSError as e:
        raise ProgramFailed(f"can't run {what}: {e.strerror or e}") from None
    except BaseException as e:
        if getattr(child, "pid", None) is not None:
            _end(child)
            _close(child)
            with _lock:
                _live.pop(child.pid, None)
                _stopped.discard(child.pid)
        if isinstance(e, KeyboardInterrupt):
            raise Interrupted() from None
        raise


def _communicate(child: subprocess.Popen, data: bytes | None,
                 timeout: float) -> tuple[bytes, bytes, bool]:
    """Feeds standard input and reads the captured outputs, in this thread
    (no thread a run), until the child has exited and its group closed
    them: the outputs, and whether the time limit passed first."""
    deadline = time.monotonic() + timeout
    streams = {s.fileno(): s for s in (child.stdout, child.stderr) if s is not None}
    chunks: dict[int, list[bytes]] = {fd: [] for fd in streams}
    names = {fd: name for name in ("stdout", "stderr")
             for fd, s in streams.items() if s is getattr(child, name)}
    writer, view = child.stdin, memoryview(data or b"")
    pidfd = os.pidfd_open(child.pid)
    exited_at = None
    try:
        while streams or exited_at is None:
            now = time.monotonic()
            if now >= deadline:
                return b"", b"", True
            if exited_at is not None and now - exited_at > DRAIN_S:
                break  # something outside the group holds the pipes open
            readable, writable, _ = select.select(
                [*streams, *([pidfd] if exited_at is None else [])],
                [writer] if writer is not None else [], [], min(deadline - now, DRAIN_S))
            if pidfd in readable:
                exited_at = time.monotonic()
                # Whatever the child left running in its group ends with it.
                _signal_group(child, signal.SIGKILL)
            for fd in readable:
                if fd in streams:
                    piece = os.read(fd, 1 << 16)
                    if piece:
                        chunks[fd].append(piece)
                    else:
                        streams.pop(fd).close()
            if writable:
                writer, view = _feed(writer, view)
    finally:
        os.close(pidfd)
        for s in [*streams.values(), writer]:
            if s is not None:
                s.close()
    got = {names[fd]: b"".join(pieces) for fd, pieces in chunks.items()}
    return got.get("stdout", b""), got.get("stderr", b""), False


def _feed(writer: IO, view: memoryview) -> tuple[IO | None, memoryview]:
    """Writes what the pipe takes of view; the writer, None once all is
    written or the child stopped reading."""
    try:
        view = view[os.write(writer.fileno(), view[:select.PIPE_BUF]):]
    except (BrokenPipeError, OSError):
        view = view[len(view):]
    if view:
        return writer, view
    writer.close()
    return None, view


def _launched(what: str, fd: int, status: int, cpu_s: float) -> tuple[int, float, int | None]:
    """The launched child's status, processor time and peak memory, from
    the launcher's report; the launcher's own status and time, and no peak,
    where it left none (it was killed)."""
    try:
        said = os.read(fd, 4096).decode().split()
    except BlockingIOError:
        said = []
    if said[:1] == ["exec"]:
        raise ProgramFailed(f"can't run {what}: {os.strerror(int(said[1]))}")
    if len(said) != 3:
        return status, cpu_s, None
    return os.waitstatus_to_exitcode(int(said[0])), float(said[1]), int(said[2])


def _reap(child: subprocess.Popen) -> tuple[int, float, int]:
    """Reaps the exited child with wait4, so that its resource use is its
    own, not that of every child so far."""
    with _lock:
        _live.pop(child.pid, None)  # no signal for it from now on
    _, raw, usage = os.wait4(child.pid, 0)
    # Popen must not wait for a child that wait4 has reaped.
    child.returncode = os.waitstatus_to_exitcode(raw)
    return child.returncode, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def _end(child: subprocess.Popen) -> None:
    """Ends the child's group, asking first (SIGTERM), then not (SIGKILL),
    and reaps the child."""
    if child.returncode is not None:
        return
    _signal_group(child, signal.SIGTERM)
    _exited(child, GRACE_S)
    _signal_group(child, signal.SIGKILL)
    with contextlib.suppress(ChildProcessError):
        _reap(child)


def each(jobs: list, work, workers: int, done, stop: threading.Event | None = None) -> None:
    """Runs work(job) for every job, `workers` at once, and calls
    done(job, result) in this thread as each finishes, in the jobs' order.
    Interrupted, or when a job raises, it starts no more, sets stop (for
    long jobs that look at it), ends the running children when
    interrupted, waits a moment for the running jobs, hands over every one
    that finished and raises. Without a thread to be had: OutOfMemory."""
    pool = _Pool(work, workers)
    handed = 0
    try:
        pool.start(jobs)
        for n, job in enumerate(jobs):
            result = pool.result(n)
            handed += 1
            done(job, result)
    except BaseException as e:
        if stop is not None:
            stop.set()
        pool.cancel()
        if isinstance(e, (KeyboardInterrupt, Interrupted)):
            stop_all()
        # The running jobs may still finish; then whatever children they
        # still run are ended, and a job stuck outside one (out of
        # memory, say) is left behind: its thread ends with the process.
        pool.wait(DRAIN_S)
        stop_all()
        pool.wait(GRACE_S)
        for n in pool.finished(handed, len(jobs)):
            # Already on the way out: a done that fails (a second Ctrl-C)
            # mustn't lose the rest.
            with contextlib.suppress(BaseException):
                done(jobs[n], pool.results[n][1])
        raise
    finally:
        pool.cancel()


class _Pool:
    """Daemon threads working through jobs by index; a result is (True,
    value) or (False, exception)."""

    def __init__(self, work, workers: int):
        self.work = work
        self.workers = max(1, workers)
        self.todo: queue.SimpleQueue = queue.SimpleQueue()
        self.results: dict[int, tuple[bool, object]] = {}
        self.ready = threading.Condition()
        self.cancelled = False
        self.running = 0

    def start(self, jobs: list) -> None:
        for n, job in enumerate(jobs):
            self.todo.put((n, job))
        for _ in range(min(self.workers, len(jobs))):
            try:
                threading.Thread(target=self._loop, daemon=True).start()
            except RuntimeError as e:  # can't start new thread
                raise OutOfMemory(f"no thread for the work to run in ({e})") from None
            self.running += 1

    def _loop(self) -> None:
        while not self.cancelled:
            try:
                n, job = self.todo.get_nowait()
            except queue.Empty:
                break
            try:
                got = (True, self.work(job))
            except BaseException as e:
                got = (False, e)
            with self.ready:
                self.results[n] = got
                self.ready.notify_all()
        with self.ready:
            self.running -= 1
            self.ready.notify_all()

    def result(self, n: int):
        with self.ready:
            while n not in self.results:
                self.ready.wait()
            fine, value = self.results[n]
        if not fine:
            raise value
        return value

    def cancel(self) -> None:
        self.cancelled = True

    def wait(self, seconds: float) -> None:
        deadline = time.monotonic() + seconds
        with self.ready:
            while self.running and time.monotonic() < deadline:
                self.ready.wait(deadline - time.monotonic())

    def finished(self, handed: int, count: int) -> list[int]:
        with self.ready:
            return [n for n in range(handed, count)
                    if n in self.results and self.results[n][0]]


def run_json(argv: list, what: str, timeout: float,
             failed: type[ProgramFailed] = ProgramFailed) -> dict:
    """Runs a program that prints one JSON object, at most timeout
    seconds, and returns the object; `failed`, a ProgramFailed, when the
    program fails or prints something else."""
    try:
        r = run(argv, what=what, timeout=timeout)
    except ProgramFailed as e:
        raise failed(str(e), e.status, e.stderr) from None
    try:
        return json.loads(r.out)
    except ValueError as e:
        raise failed(f"{argv[0]} printed something unexpected ({e})") from None
