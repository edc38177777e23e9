"""Values of a JSON document checked where they are read: each of the type
and range the reader needs, else Unusable naming the field, as in
`cells[0].strings`, and what is wrong with it, on one line. A number no
float holds (1e400) and a constant JSON lacks (NaN) are kept as written,
to be named."""
from __future__ import annotations

import json
import math


class Unusable(Exception):
    """A document, or a value in it, that can't be used."""


class Literal:
    """A number JSON holds that no float can (1e400), or a constant that
    isn't JSON (NaN, Infinity): kept as written, to be refused by name."""

    def __init__(self, text: str):
        self.text = text


def _float(text: str):
    value = float(text)
    return value if math.isfinite(value) else Literal(text)


def shown(value) -> str:
    if isinstance(value, Literal):
        return value.text
    written = json.dumps(value, default=lambda v: "...")
    return written if len(written) <= 40 else written[:37] + "..."


def bad(where: str, value, wanted: str) -> Unusable:
    return Unusable(f"{where}: {shown(value)}, not {wanted}")


def at(where: str, key) -> str:
    if isinstance(key, int):
        return f"{where}[{key}]"
    return f"{where}.{key}" if where else str(key)


def get(obj: dict, key: str, default=None):
    """obj[key], with null or a missing key as the default."""
    value = obj.get(key)
    return default if value is None else value


def dict_of(value, where: str) -> dict:
    if not isinstance(value, dict):
        raise bad(where, value, "an object")
    return value


def list_of(value, where: str) -> list:
    if not isinstance(value, list):
        raise bad(where, value, "a list")
    return value


def text(value, where: str) -> str:
    if not isinstance(value, str):
        raise bad(where, value, "text")
    return value


def flag(value, where: str) -> bool:
    if not isinstance(value, bool):
        raise bad(where, value, "true or false")
    return value


# Counts past this are no run's: a million strings is the largest sweep.
MOST = 10 ** 15


def count(value, where: str, least: int = 0) -> int:
    if isinstance(value, bool) or not isinstance(value, int) or not least <= value <= MOST:
        raise bad(where, value, f"a whole number from {least:,} to {MOST:,}")
    return value


# A time or a time per string past this (in ms or ns: eleven days in ms)
# is no measurement; below it, every ratio of two is a float's.
LONGEST = 1e9
DEEPEST = 32  # the nesting of a setting's value


def number(value, where: str) -> float:
    """A number from 0 to LONGEST."""
    if isinstance(value, bool) or not isinstance(value, (int, float)) \
            or not 0 <= value <= LONGEST:
        raise bad(where, value, f"a number from 0 to {LONGEST:.0e}")
    return float(value)


def ratio(over: float, under: float, where: str) -> float | None:
    """over / under, None where under is 0; Unusable where the ratio is
    past a float's range (a time of 1e-320 ms)."""
    if not under:
        return None
    ratio = over / under
    if not math.isfinite(ratio) or (over and not ratio):
        raise Unusable(f"{where}: {over!r} over {under!r}, a ratio past a float's range")
    return ratio


def plain(value, where: str):
    """Any JSON value, as long as every number in it is one a float holds
    and it nests no deeper than DEEPEST."""
    todo = [(value, where, 0)]
    while todo:
        v, w, depth = todo.pop()
        if isinstance(v, Literal):
            raise bad(w, v, "a finite number")
        if depth > DEEPEST:
            raise Unusable(f"{w}: nested deeper than {DEEPEST}")
        if isinstance(v, dict):
            todo += [(x, at(w, k), depth + 1) for k, x in v.items()]
        elif isinstance(v, list):
            todo += [(x, at(w, i), depth + 1) for i, x in enumerate(v)]
    return value


def loads(text: str):
    """The document in text, its numbers past a float's range kept as
    Literal; ValueError where it is no JSON, RecursionError where it nests
    past what Python can follow."""
    return json.loads(text, parse_float=_float, parse_constant=Literal)
