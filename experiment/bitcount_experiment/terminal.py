"""Writing on the terminal's streams, which may be closed, full or gone:
what can't be written is said, once, where it can be, never a traceback."""
from __future__ import annotations

import contextlib
import os
import sys

from . import names
from .tables import WIDTH

# The least width the report is laid out for: an 80-column terminal shows
# every line of it unwrapped.
NARROWEST = 80


def columns() -> int:
    """The width the report is laid out for: standard output's terminal's,
    else COLUMNS, else 100 off a terminal (80 on one that gives no size,
    a pty never given one); never below 80."""
    width, tty = 0, False
    with contextlib.suppress(AttributeError, OSError, ValueError):
        fd = sys.stdout.fileno()
        tty = os.isatty(fd)
        if tty:
            width = os.get_terminal_size(fd).columns
    if not width:
        with contextlib.suppress(ValueError):
            width = int(os.environ.get("COLUMNS", ""))
    if width <= 0:
        width = NARROWEST if tty else WIDTH
    return max(width, NARROWEST)


def say(line: str) -> None:
    """One line on standard error, where it can be written."""
    if sys.stderr is not None:
        with contextlib.suppress(OSError, ValueError):
            print(names.readable(names.one_line(line)), file=sys.stderr, flush=True)


def show(text: str) -> str | None:
    """Writes text on standard output; why not, when it can't."""
    if sys.stdout is None:
        return "it is closed"
    try:
        if hasattr(sys.stdout, "reconfigure"):
            # A character the terminal's encoding lacks is no reason to fail.
            sys.stdout.reconfigure(errors="backslashreplace")
        sys.stdout.write(text)
        sys.stdout.flush()
    except (OSError, ValueError) as e:
        # Python flushes standard output again at exit: into /dev/null, that
        # can't fail with a second message.
        with contextlib.suppress(OSError, ValueError):
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return getattr(e, "strerror", None) or str(e)
    return None
