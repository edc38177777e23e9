"""Names as the outputs show them. A file name on Linux is bytes: Python
holds a byte that isn't UTF-8 as the lone surrogate U+DC80 + byte
(surrogateescape), which JSON keeps as the escape \\udcNN and a CSV as the
byte itself. What people read (the terminal, results.md) shows such a
byte as \\xNN and a control character as \\n, \\t or \\xNN; a command line
to run again is quoted for a POSIX shell."""
from __future__ import annotations

import re
import shlex

_SURROGATE = re.compile("[\udc80-\udcff]")
_CONTROL = re.compile("[\x00-\x1f\x7f]")
_NAMED = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}


def readable(text: str) -> str:
    """Text that any UTF-8 reader takes: each byte that wasn't UTF-8 as \\xNN."""
    return _SURROGATE.sub(lambda m: f"\\x{ord(m.group()) - 0xDC00:02x}", text)


def one_line(text: str) -> str:
    """A table cell's text on one line: control characters escaped."""
    return _CONTROL.sub(lambda m: _NAMED.get(m.group(), f"\\x{ord(m.group()):02x}"), text)


def _shell_word(word: str) -> str:
    if not _SURROGATE.search(word) and not _CONTROL.search(word):
        return shlex.quote(word)
    # Bytes a quoted word can't show on one line: bash's $'...', byte by byte.
    out = []
    for byte in word.encode("utf-8", "surrogateescape"):
        ch = chr(byte)
        if ch in "\\'":
            out.append("\\" + ch)
        elif ch in _NAMED:
            out.append(_NAMED[ch])
        elif 0x20 <= byte < 0x7f:
            out.append(ch)
        else:
            out.append(f"\\x{byte:02x}")
    return "$'" + "".join(out) + "'"


def shell_line(argv) -> str:
    """The command line, each word quoted so that the shell hands it back
    as it was; a word holding a newline or a byte that isn't UTF-8 in
    bash's $'...'."""
    return " ".join(_shell_word(str(a)) for a in argv)


def code_span(text: str) -> str:
    """Markdown code of text that may hold backticks itself."""
    longest = max((len(run) for run in re.findall("`+", text)), default=0)
    fence = "`" * (longest + 1)
    pad = " " if text.startswith("`") or text.endswith("`") else ""
    return f"{fence}{pad}{text}{pad}{fence}"
