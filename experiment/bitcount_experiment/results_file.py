"""Reading a run's results.json, of schema 1 or 2, for anything that sets
runs side by side: every value read is checked for its type and range (by
checked), and a file that can't be used raises Unreadable naming the field
and what is wrong with it, on one line."""
from __future__ import annotations

import hashlib
from dataclasses import dataclass, field
from pathlib import Path

from .checked import (Unusable, at, bad, count, dict_of, flag, get, list_of, loads, number,
                      plain, ratio, shown, text)
from .model import Build, tell_apart

SCHEMAS = (1, 2)
# Schema 1's names of settings that schema 2 renamed.
RENAMED = {"range": "count_lengths", "pairs": "rounds", "max_pairs": "max_rounds"}
# The runs' warnings that say its timings were disturbed.
DISTURBED = {"the machine was busy": "a busy machine", "outlier": "outliers"}


# No results.json at a path, or one it can't use.
Unreadable = Unusable


# --- what a run recorded ------------------------------------------------------

@dataclass(frozen=True)
class RunCell:
    """One build kind on one set of strings, as one run timed it: generated
    strings, or a user's file."""
    kind: str  # compiler and loop form, e.g. "gcc 12.2.0, branch per bit"
    range: str
    strings: int
    sha256: str | None  # of the strings' file, where recorded
    ratios: tuple[float, ...]  # generated (a file's given)/sorted, round by round
    file: str | None = None  # a user's file, as the run's command line named it
    # A file's answer, round by round: its own order over a random one
    # (given/shuffled), and what sorting would gain (shuffled/sorted).
    file_ratios: dict[str, tuple[float, ...]] = field(default_factory=dict, hash=False)

    @property
    def key(self) -> tuple:
        # A file by its name, generated strings by their lengths and count.
        if self.file is not None:
            return self.kind, self.file
        return self.kind, self.range, self.strings

    @property
    def name(self) -> str:
        if self.file is not None:
            return f"{self.file} ({self.kind})"
        return f"{self.range}, {self.strings:,} strings ({self.kind})"

    def same_strings(self, other: RunCell) -> bool:
        # Where both runs hashed their file, the content must agree too.
        return self.key == other.key and (
            not self.sha256 or not other.sha256 or self.sha256 == other.sha256)


@dataclass(frozen=True)
class Capacity:
    """The probe's capacity after W repetitions: it lies between the
    largest walk learned and the smallest not learned."""
    repeat: int
    learned: int | None
    not_learned: int | None
    settled: bool | None


@dataclass
class Probe:
    capacities: dict[int, Capacity] = field(default_factory=dict)  # by W
    # By (W, k), W None where the run didn't record it: generated/sorted,
    # pair by pair.
    points: dict[tuple[int | None, int], tuple[float, ...]] = field(default_factory=dict)


@dataclass
class Results:
    letter: str  # A, B, ... in the order given
    source: str  # as the command line named it
    schema: int
    partial: bool
    context: dict  # the fields read here checked: date, cpu and its details
    settings: dict  # under schema 2's names
    builds: list[dict]
    cells: list[RunCell]
    probes: dict[str, Probe]  # by build kind
    disturbed: list[str] = field(default_factory=list)  # what its warnings said of the timings
    path: Path | None = None  # the results.json read
    digest: str = ""  # of its bytes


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


def load(arg: str, letter: str) -> Results:
    """The run recorded at arg, a folder or its results.json; Unreadable
    saying why in a few words when there is none or it can't be used."""
    path = find(arg)
    try:
        data = path.read_bytes()
    except OSError as e:
        raise Unreadable(f"not a results.json it can read ({e.strerror})") from None
    run = parse(document(data), arg, letter)
    run.path, run.digest = path, hashlib.sha256(data).hexdigest()
    return run


def parse(doc: dict, source: str, letter: str) -> Results:
    version = _schema(doc)
    for key in ("builds", "cells"):
        if key not in doc:
            raise Unreadable(f"not a results.json it can read (no {key!r})")
    builds = [_build(b, at("builds", i)) for i, b in enumerate(list_of(doc["builds"], "builds"))]
    kinds = build_kinds(builds)
    cells = [_cell(c, at("cells", i), kinds)
             for i, c in enumerate(list_of(doc["cells"], "cells"))]
    context = _context(dict_of(get(doc, "context", {}), "context"))
    settings = recorded_settings(dict(plain(dict_of(get(doc, "settings", {}),
                                                   "settings"), "settings")))
    probes = {}
    memorisation = dict_of(get(doc, "memorisation", {}), "memorisation")
    for path, raw in memorisation.items():
        probe = read_probe(raw, at("memorisation", path))
        if probe is not None:
            probes[kinds.get(path, path)] = probe
    partial = flag(get(doc, "partial", False), "partial")
    warnings = [text(w, at("warnings", i))
                for i, w in enumerate(list_of(get(doc, "warnings", []), "warnings"))]
    disturbed = [said for start, said in DISTURBED.items()
                 if any(w.startswith(start) for w in warnings)]
    return Results(letter, source, version, partial, context, settings, builds, cells, probes,
                   disturbed)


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


def build_kinds(builds: list[dict]) -> dict[str, str]:
    """Each build's path to its kind, compiler and loop form, told apart as
    a run tells its own builds apart: by build type, else by path."""
    made = [Build(Path(b["path"]), shown=b["path"], compiler=b.get("compiler") or "unknown",
                  form=b.get("form") or "unknown", build_type=b.get("build_type") or "unknown")
            for b in builds]
    tell_apart(made)
    return {b.shown: b.label for b in made}


# A file's answer: each ratio's name, and its two orders.
FILE_RATIOS = {"given/shuffled": ("given", "shuffled"), "shuffled/sorted": ("shuffled", "sorted")}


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


def _paired(over: dict[int, float], under: dict[int, float], where: str) -> tuple[float, ...]:
    ratios = (ratio(over[k], under[k], f"{where}, round {k}") if over[k] > 0 else None
              for k in sorted(over.keys() & under.keys()))
    return tuple(r for r in ratios if r is not None)


def round_ratios(orders: dict, where: str = "orders") -> tuple[float, ...]:
    """The first order over sorted in each round where both ran, the
    warm-up left out, in round order: generated, or a user's file as given."""
    first = "given" if "given" in orders else "generated"
    return _paired(_timed(orders, first, where), _timed(orders, "sorted", where), where)


def file_ratios(orders: dict, where: str = "orders") -> dict[str, tuple[float, ...]]:
    """A file's given/shuffled and shuffled/sorted, round by round, as
    ratios are read above."""
    timed = {o: _timed(orders, o, where) for o in ("given", "shuffled", "sorted")}
    return {name: _paired(timed[over], timed[under], where)
            for name, (over, under) in FILE_RATIOS.items()}


def _cell(raw, where: str, kinds: dict[str, str]) -> RunCell:
    raw = dict_of(raw, where)
    for key in ("build", "range", "strings", "orders"):
        if key not in raw:
            raise Unreadable(f"not a results.json it can read (no {key!r} in {where})")
    build = text(raw["build"], at(where, "build"))
    sha, path = raw.get("sha256"), raw.get("file")
    orders = dict_of(raw["orders"], at(where, "orders"))
    return RunCell(kinds.get(build, build), text(raw["range"], at(where, "range")),
                   count(raw["strings"], at(where, "strings"), 1),
                   None if sha is None else text(sha, at(where, "sha256")),
                   round_ratios(orders, at(where, "orders")),
                   None if path is None else text(path, at(where, "file")),
                   {} if path is None else file_ratios(orders, at(where, "orders")))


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


# --- the probe, in either shape ---------------------------------------------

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


def _capacity(raw: dict, where: str) -> Capacity:
    def strings(name):
        value = raw.get(name)
        return None if value is None else count(value, at(where, name))
    settled = raw.get("settled")
    return Capacity(count(raw.get("repeat"), at(where, "repeat")), strings("learned_strings"),
                    strings("not_learned_strings"),
                    None if settled is None else flag(settled, at(where, "settled")))


def read_probe(raw, where: str = "memorisation") -> Probe | None:
    """A build's probe figures: a list of k points (schema 1, and schema 2
    before the capacity search), or a dict of capacities, each with its
    points; None where it was unavailable or is of a shape unknown here."""
    probe = Probe()
    if isinstance(raw, list):
        points = [_point(p, at(where, i), None) for i, p in enumerate(raw)]
    elif isinstance(raw, dict) and "capacities" in raw:
        points = []
        caps_at = at(where, "capacities")
        for i, c in enumerate(list_of(raw["capacities"], caps_at)):
            here = at(caps_at, i)
            cap = _capacity(dict_of(c, here), here)
            probe.capacities[cap.repeat] = cap
            points += [_point(p, at(at(here, "points"), j), cap.repeat) for j, p in
                       enumerate(list_of(get(c, "points", []), at(here, "points")))]
    else:
        return None
    probe.points = dict(points)
    return probe
