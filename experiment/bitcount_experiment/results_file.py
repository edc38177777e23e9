"""Finding a run's results.json and making it one that recorded reads:
every value a comparison shows is checked for its type and range first (by
checked), so that a file that can't be used raises Unreadable naming the
field and what is wrong with it, on one line; and a file of an older shape
(schema 1, or schema 2 from before it recorded all a run recorded reads
back) is brought into today's shape, what it lacks left empty. What an
older file can't give today's judges, its probe's walks, is read as it was
recorded (older_probes)."""
from __future__ import annotations

import hashlib
from pathlib import Path

from .checked import (Unusable, at, bad, count, dict_of, flag, get, list_of, loads, number,
                      plain, ratio, shown, text)

SCHEMAS = (1, 2)
# Schema 1's names of settings that schema 2 renamed.
RENAMED = {"range": "count_lengths", "pairs": "rounds", "max_pairs": "max_rounds"}


# No results.json at a path, or one it can't use.
Unreadable = Unusable


# --- reading ------------------------------------------------------------------

def find(arg: str) -> Path:
    path = Path(arg)
    if path.is_dir():
        path = path / "results.json"
    if not path.is_file():
        raise Unreadable("no results.json here")
    return path


def _schema(doc) -> int:
    if not isinstance(doc, dict) or "schema_version" not in doc:
        raise Unreadable("not a results.json it can read (no schema_version)")
    version = doc["schema_version"]
    if type(version) is not int or version not in SCHEMAS:  # true is no 1
        kind = {str: " (text)", bool: " (true or false)"}.get(type(version), "")
        raise Unreadable(f"not a results.json it can read (schema_version "
                         f"{shown(version)}{kind}; this reads 1 and 2)")
    return version


def document(data: bytes) -> dict:
    """The results.json in data, its schema checked; Unreadable saying why
    in a few words when it is no JSON or no results."""
    try:
        doc = loads(data.decode("utf-8"))
    except UnicodeDecodeError:
        raise Unreadable("not a results.json it can read (not text)") from None
    except RecursionError:
        raise Unreadable("not a results.json it can read (nested too deep)") from None
    except ValueError as e:
        line = getattr(e, "lineno", None)
        raise Unreadable("not a results.json it can read (not JSON"
                         + (f": line {line})" if line else ")")) from None
    _schema(doc)
    return doc


def load(arg: str) -> tuple[dict, Path, str]:
    """The run recorded at arg, a folder or its results.json: its document,
    schema checked, the file read and the sha256 of its bytes; Unreadable
    saying why in a few words when there is none or it can't be used."""
    path = find(arg)
    try:
        data = path.read_bytes()
    except OSError as e:
        raise Unreadable(f"not a results.json it can read ({e.strerror})") from None
    return document(data), path, hashlib.sha256(data).hexdigest()


def check(doc: dict) -> None:
    """Unreadable naming the first value of the wrong type or size among
    those a comparison reads."""
    _schema(doc)
    for key in ("builds", "cells"):
        if key not in doc:
            raise Unreadable(f"not a results.json it can read (no {key!r})")
    paths = {_build(b, at("builds", i))["path"]
             for i, b in enumerate(list_of(doc["builds"], "builds"))}
    for i, c in enumerate(list_of(doc["cells"], "cells")):
        _cell(c, at("cells", i), paths)
    _context(dict_of(get(doc, "context", {}), "context"))
    plain(dict_of(get(doc, "settings", {}), "settings"), "settings")
    for path, raw in dict_of(get(doc, "memorisation", {}), "memorisation").items():
        read_probe(raw, at("memorisation", path))
    flag(get(doc, "partial", False), "partial")
    for i, w in enumerate(list_of(get(doc, "warnings", []), "warnings")):
        text(w, at("warnings", i))


def _build(raw, where: str) -> dict:
    raw = dict_of(raw, where)
    if "path" not in raw:
        raise Unreadable(f"not a results.json it can read (no 'path' in {where})")
    text(raw["path"], at(where, "path"))
    for key in ("compiler", "form", "build_type", "label"):
        if raw.get(key) is not None:
            text(raw[key], at(where, key))
    return raw


def _context(raw: dict) -> dict:
    """The context's fields a comparison shows, checked; the rest left out."""
    found = {}
    for key in ("date", "cpu", "cpu_family", "cpu_model_number", "cpu_stepping", "cpu_mhz"):
        if key not in raw:
            continue
        value = raw[key]
        if key == "cpu_mhz" and not isinstance(value, str):
            number(value, at("context", key))
        elif key in ("date", "cpu") or not isinstance(value, int) or isinstance(value, bool):
            text(value, at("context", key))
        found[key] = value
    return found


# The ratios a comparison shows: its name, the order over the other, as the
# outputs name the orders; a file's given is its generated cell's first.
RATIOS = {"given/shuffled": ("given", "shuffled"), "shuffled/sorted": ("shuffled", "sorted")}


def _timed(orders: dict, order: str, where: str) -> dict[int, float]:
    """An order's time in each round, the warm-up left out."""
    if order not in orders:
        raise Unreadable(f"not a results.json it can read (no {order!r} in {where})")
    runs_at = at(at(where, order), "runs")
    found = {}
    for i, r in enumerate(list_of(dict_of(orders[order], at(where, order)).get("runs"),
                                  runs_at)):
        here = at(runs_at, i)
        r = dict_of(r, here)
        if not flag(get(r, "warmup", False), at(here, "warmup")):
            found[count(r.get("round"), at(here, "round"))] = number(r.get("ms"), at(here, "ms"))
    return found


def _paired(over: dict[int, float], under: dict[int, float], where: str) -> None:
    """Unreadable where a round's ratio is past a float's range."""
    for k in sorted(over.keys() & under.keys()):
        if over[k] > 0:
            ratio(over[k], under[k], f"{where}, round {k}")


def _cell(raw, where: str, builds: set[str]) -> None:
    raw = dict_of(raw, where)
    for key in ("build", "range", "strings", "orders"):
        if key not in raw:
            raise Unreadable(f"not a results.json it can read (no {key!r} in {where})")
    build = text(raw["build"], at(where, "build"))
    if build not in builds:
        raise bad(at(where, "build"), build, "a build the run names in builds")
    _lengths(raw, where)
    count(raw["strings"], at(where, "strings"), 1)
    if raw.get("sha256") is not None:
        text(raw["sha256"], at(where, "sha256"))
    orders, here = dict_of(raw["orders"], at(where, "orders")), at(where, "orders")
    for order in orders:
        _timed(orders, order, here)
    if raw.get("file") is None:
        first = "given" if "given" in orders else "generated"
        _paired(_timed(orders, first, here), _timed(orders, "sorted", here), here)
        return
    text(raw["file"], at(where, "file"))
    timed = {o: _timed(orders, o, here) for o in ("given", "shuffled", "sorted")}
    for over, under in RATIOS.values():
        _paired(timed[over], timed[under], here)


def _lengths(raw: dict, where: str) -> tuple[int, int]:
    """A cell's shortest and longest string's lengths: as recorded, else
    from its range, MIN-MAX."""
    range_ = text(raw["range"], at(where, "range"))
    if "min" in raw and "max" in raw:
        return count(raw["min"], at(where, "min")), count(raw["max"], at(where, "max"))
    lo, _, hi = range_.partition("-")
    if not (lo.isdigit() and hi.isdigit()):
        raise bad(at(where, "range"), range_, "a range MIN-MAX")
    return int(lo), int(hi)


# --- an older file in today's shape --------------------------------------------

def today(doc: dict) -> bool:
    """Whether doc holds all that recorded reads back: written since the
    predictor models' figures were recorded with the rest."""
    return "predictor_models" in doc


# What an older file's run never recorded: settings of nothing, for today's
# reader to fill its types with (a comparison shows the recorded settings).
_NO_SETTINGS = {"ranges": [], "strings": 0, "counts": [], "count_lengths": "0-0", "rounds": 0,
                "target_ci_pct": None, "max_rounds": 0, "seed": 0, "out": ".",
                "quick": False, "simulation": "none", "jobs": None, "probe": None,
                "probe_sizes": [], "probe_repeats": [], "probe_pairs": 0, "command": [],
                "files": [], "simulate_lines": 0, "models": []}


def upgraded(doc: dict) -> dict:
    """doc, checked, in today's shape: as it is where it is of today's;
    else its builds and cells' rounds, with what it didn't record left
    empty (no simulations, models or facts) and its probes left out (they
    are older_probes')."""
    if today(doc):
        return doc
    cells = []
    for c in doc["cells"]:
        lo, hi = _lengths(c, "cells")
        cell = {"build": c["build"], "range": c["range"], "min": lo, "max": hi,
                "strings": c["strings"], "axes": list(c.get("axes") or []),
                "bytes": c.get("bytes") or 0, "counted_bytes": c.get("counted_bytes") or 0,
                "counter": c.get("counter"), "failure": c.get("failure"),
                "orders": {shown: {"runs": [{"round": r["round"], "position": r.get("position", 0),
                                             "ms": r["ms"], "warmup": r.get("warmup", False)}
                                            for r in o.get("runs") or []],
                                   "simulation": None, "models": None}
                           for shown, o in c["orders"].items()}}
        if c.get("file") is not None:
            cell |= {"file": c["file"], "sha256": c.get("sha256"), "already_sorted": None,
                     "sortedness": None, "equal_neighbours": None, "simulated_strings": None,
                     "reading": None}
        cells.append(cell)
    builds = [{"path": b["path"], "resolved": b["path"],
               "compiler": b.get("compiler") or "unknown", "form": b.get("form") or "unknown",
               "build_type": b.get("build_type") or "unknown", "disassembly_problem": None}
              for b in doc["builds"]]
    return {"schema_version": doc["schema_version"], "partial": doc.get("partial", False),
            "context": doc.get("context", {}), "settings": _NO_SETTINGS, "builds": builds,
            "cells": cells, "memorisation": {}, "predictor_models": {}, "data_facts": [],
            "warnings": list(doc.get("warnings", [])), "failures": [], "stopped_short": []}


def _span(value, where: str) -> str:
    if isinstance(value, list):
        if len(value) != 2:
            raise bad(where, value, "a range of two lengths")
        return "{}-{}".format(*value)
    return str(value)


def recorded_settings(s: dict) -> dict:
    """The settings under schema 2's names, whichever schema recorded them."""
    for old, new in RENAMED.items():
        if old in s and new not in s:
            s[new] = s.pop(old)
    if "count_lengths" in s:
        s["count_lengths"] = _span(s["count_lengths"], "settings.count_lengths")
    # Schema 1 kept the probe's lengths apart; they were the count sweep's.
    probe_range = s.pop("probe_range", None)
    if probe_range is not None and _span(probe_range, "settings.probe_range") != \
            s.get("count_lengths"):
        s["probe_range"] = _span(probe_range, "settings.probe_range")
    # Schema 1's true was the default, simulation wherever valgrind is.
    if isinstance(s.get("simulation"), bool):
        s["simulation"] = "auto" if s["simulation"] else "none"
    return s


# --- the probe, in an older file's shapes ---------------------------------------

# A probe's figures as an older file recorded them: by W, its capacity
# (learned, not learned, settled); by (W, k), W None where the run didn't
# record it, generated/sorted pair by pair.
Capacities = dict[int, tuple[int | None, int | None, bool | None]]
Points = dict[tuple[int | None, int], tuple[float, ...]]


def _point(raw, where: str, repeat: int | None):
    """((W, k), ratios) of one probe point."""
    raw = dict_of(raw, where)
    ns = dict_of(raw.get("ns_per_string"), at(where, "ns_per_string"))
    k = count(raw.get("k"), at(where, "k"), 1) * count(get(raw, "copies", 1),
                                                       at(where, "copies"), 1)
    w = raw.get("repeat", repeat)
    w = None if w is None else count(w, at(where, "repeat"))
    gen, srt = ([number(x, at(at(at(where, "ns_per_string"), o), i)) for i, x in
                 enumerate(list_of(ns.get(o), at(at(where, "ns_per_string"), o)))]
                for o in ("generated", "sorted"))
    ratios = (ratio(g, s, f"{where}.ns_per_string, pair {i}")
              for i, (g, s) in enumerate(zip(gen, srt)))
    return (w, k), tuple(r for r in ratios if r is not None)


def _capacity(raw: dict, where: str) -> tuple[int, tuple[int | None, int | None, bool | None]]:
    def strings(name):
        value = raw.get(name)
        return None if value is None else count(value, at(where, name))
    settled = raw.get("settled")
    return count(raw.get("repeat"), at(where, "repeat")), (
        strings("learned_strings"), strings("not_learned_strings"),
        None if settled is None else flag(settled, at(where, "settled")))


def read_probe(raw, where: str = "memorisation") -> tuple[Capacities, Points] | None:
    """A build's probe figures, checked: a list of k points (schema 1, and
    schema 2 before the capacity search), or a dict of capacities, each with
    its points; None where it was unavailable or is of a shape unknown here."""
    capacities: Capacities = {}
    if isinstance(raw, list):
        points = [_point(p, at(where, i), None) for i, p in enumerate(raw)]
    elif isinstance(raw, dict) and "capacities" in raw:
        points = []
        caps_at = at(where, "capacities")
        for i, c in enumerate(list_of(raw["capacities"], caps_at)):
            here = at(caps_at, i)
            repeat, capacities[repeat] = _capacity(dict_of(c, here), here)
            points += [_point(p, at(at(here, "points"), j), repeat) for j, p in
                       enumerate(list_of(get(c, "points", []), at(here, "points")))]
    else:
        return None
    return capacities, dict(points)


def older_probes(doc: dict) -> dict[str, tuple[Capacities, Points]]:
    """By build path, the probe figures of an older file, which today's
    judges can't work out again from its walks (they lack the branch-free
    walk a pair is judged by); none for a file of today's."""
    if today(doc):
        return {}
    found = {}
    for path, raw in doc.get("memorisation", {}).items():
        figures = read_probe(raw)
        if figures is not None:
            found[path] = figures
    return found
