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


def tails(paths) -> dict[str, str]:
    """Each path by the shortest end of it, in whole components, that no
    other path of the set ends with: a/x/f.txt and b/y/f.txt as x/f.txt
    and y/f.txt, stdio.h as itself. A path that is the end of another
    (f.txt beside a/f.txt) is shown whole."""
    paths = list(dict.fromkeys(paths))
    parts = {p: [c for c in p.split("/") if c] or [p] for p in paths}
    shown = {}
    for p in paths:
        for n in range(1, len(parts[p]) + 1):
            tail = parts[p][-n:]
            if not any(q != p and parts[q][-n:] == tail for q in paths):
                shown[p] = "/".join(tail)
                break
        else:
            shown[p] = p
    return shown


CUT = "..."  # ASCII: a terminal whose encoding lacks an ellipsis shows it as is


def middle(text: str, room: int, head_share: float = 1 / 3, keep_under: int = 8) -> str:
    """Text cut to room characters in its middle, head_share of them from
    its start (by default its end, a file's name, kept the longer). In a
    room under keep_under characters the text is left whole, as a table
    would rather run wide than show a stub; with keep_under 0 (a line that
    must fit its terminal) it is always cut, to its end alone where the
    room holds no more than the cut's mark."""
    if len(text) <= room or room < keep_under:
        return text
    if room <= len(CUT):
        return text[len(text) - room:] if room > 0 else ""
    head = int((room - len(CUT)) * head_share)
    return text[:head] + CUT + text[len(text) - (room - len(CUT) - head):]


def shortened(text: str, room: int) -> str:
    """Text within room characters, cut in its middle: a path at its
    slashes where its last component fits, its first folder and as much of
    its end as fits kept (/usr/share/.../GPL-3), else as middle cuts it."""
    if len(text) <= room:
        return text
    parts = text.split("/")
    if len(parts) > 2:
        def joined(head: int, tail: int) -> str:
            return "/".join(parts[:head] + [CUT] + parts[len(parts) - tail:])
        head = tail = 1
        if len(joined(head, tail)) <= room:
            # The end tells files apart: it grows first, then the start.
            while head + tail + 1 < len(parts) and len(joined(head, tail + 1)) <= room:
                tail += 1
            while head + tail + 1 < len(parts) and len(joined(head + 1, tail)) <= room:
                head += 1
            return joined(head, tail)
    if room < 8:
        return text[len(text) - room:] if room > 0 else ""
    return middle(text, room)
