"""Writing on the terminal's streams, which may be closed, full or gone:
what can't be written is said, once, where it can be, never a traceback."""
from __future__ import annotations

import contextlib
import os
import sys

from . import names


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
