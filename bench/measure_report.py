"""The three lines that `bitcount measure` (and the C reference) prints,
read back. The pattern is written here once for every script."""
import re
from dataclasses import dataclass

PATTERN = re.compile(r"measure file: <(.*)>\ncounter = (\d+)\ntime = (\d+\.\d{6}) ms\n")


@dataclass(frozen=True)
class MeasureReport:
    file: str
    counter: int
    ms: float


def parse(out):
    """The report in out (text or bytes); ValueError when out is not one."""
    text = out.decode(errors="replace") if isinstance(out, bytes) else out
    m = PATTERN.fullmatch(text)
    if not m:
        raise ValueError(f"not a measure report: {text!r}")
    return MeasureReport(m[1], int(m[2]), float(m[3]))
