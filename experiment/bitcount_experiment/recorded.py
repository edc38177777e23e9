"""A run as its results.json recorded it: the record read back into the
experiment's own types, so that everything a run shows (the report, the
plots, the CSV files, results.json itself) is drawn from what was recorded,
by one route, whether the run has just ended or ended long ago. Only what
was measured is read; every judged figure (summaries, intervals, C(W), the
phases) is worked out again from it by the same functions a run uses."""
from __future__ import annotations

import json
from pathlib import Path

from . import capacity, facts, memorisation, replays, rounds
from .run_data import (BitFacts, Build, Cell, DataFacts, Dataset, Experiment, OrderFacts,
                       Reading, Timing, SiteFigure, Simulation, tell_apart)
from .options import Settings


def _order(d: Dataset, shown: str) -> str:
    """The order's own name for the name the outputs give it."""
    return "generated" if shown == d.first else shown


def _span(text: str) -> tuple[int, int]:
    lo, hi = str(text).split("-")
    return int(lo), int(hi)


def settings(raw: dict, builds: list[dict]) -> Settings:
    """The options a run recorded, its builds as it named and found them."""
    probe = raw.get("probe")
    return Settings(
        bitcount=tuple(Path(b["resolved"]) for b in builds),
        shown=tuple(b["path"] for b in builds),
        ranges=tuple(_span(r) for r in raw["ranges"]), strings=raw["strings"],
        counts=tuple(raw["counts"]), count_lengths=_span(raw["count_lengths"]),
        rounds=raw["rounds"], target_ci=raw["target_ci_pct"], max_rounds=raw["max_rounds"],
        seed=raw["seed"], out=Path(raw["out"]), quick=raw["quick"],
        simulation=raw["simulation"], jobs=raw["jobs"],
        probe=None if probe is None else Path(probe),
        probe_sizes=tuple(raw["probe_sizes"]), probe_repeats=tuple(raw["probe_repeats"]),
        probe_pairs=raw["probe_pairs"], command=tuple(raw["command"]),
        files=tuple(raw["files"]), simulate_lines=raw["simulate_lines"],
        models=tuple(raw["models"]))


def simulation(raw) -> Simulation | str | None:
    """A file's simulated figures, why there are none, or None where none
    were asked for."""
    if raw is None:
        return None
    if "unavailable" in raw:
        return raw["unavailable"]
    return Simulation(raw["branches"], raw["mispredicted"],
                      [SiteFigure(**s) for s in raw["sites"]])


def _model_runs(raw) -> list[replays.ModelRun] | str | None:
    if raw is None:
        return None
    if isinstance(raw, dict):
        return raw["unavailable"]
    return [replays.ModelRun(m["name"], m["configuration"], m["branches"], m["mispredictions"],
                            m["sites"], m["around"]) for m in raw]


def _facts(raw: dict, d: Dataset) -> DataFacts:
    return DataFacts(BitFacts(**raw["bits"]),
                     {_order(d, o): OrderFacts(**f) for o, f in raw["orders"].items()})


def _dataset(c: dict) -> Dataset:
    d = Dataset(c["min"], c["max"], c["strings"], axes=set(c["axes"]), bytes=c["bytes"],
                counted_bytes=c["counted_bytes"], counter=c["counter"])
    if "file" in c:
        d.label, d.source, d.sha256 = c["file"], Path(c["file"]), c["sha256"]
        d.already_sorted, d.sortedness = c["already_sorted"], c["sortedness"]
        d.equal_neighbours, d.simulated_strings = c["equal_neighbours"], c["simulated_strings"]
        d.reading = None if c["reading"] is None else Reading(**c["reading"])
    return d


def _precision(raw) -> rounds.Precision | None:
    """What a cell's rounds reached, a half-width with no interval yet
    recorded as null."""
    if raw is None:
        return None
    reached = raw["reached_pct"]
    return rounds.Precision(raw["rounds"], raw["target_pct"],
                            float("inf") if reached is None else reached, raw["stopped_short"])


def _point(raw: dict) -> memorisation.ProbePoint:
    return memorisation.ProbePoint(
        k=raw["k"], repeat=raw["repeat"], hardware=raw["hardware_counters"],
        ns=raw["ns_per_string"], pairs_order=raw["pair_orders"],
        branches=raw["branches_per_walk"], misses=raw["misses_per_walk"],
        simulation={o: simulation(s) for o, s in raw["simulation"].items()},
        copies=raw["copies"], form=raw["form"])


def _miss_cost(raw) -> capacity.MissCost | None:
    if raw is None:
        return None
    ns = raw["ns_per_byte"]
    return capacity.MissCost(raw["bytes"], raw["ns_per_miss"], ns["zeros"], ns["ones"],
                             ns["random"], raw["measured_misses"],
                             {float(d): v for d, v in raw.get("counting", {}).items()})


def probe_run(raw: dict) -> memorisation.ProbeRun:
    """A build's probe as it walked, its walks judged again."""
    run = memorisation.ProbeRun(start=dict(raw["start"]), seeds=list(raw.get("seeds", [])))
    for c in raw["capacities"]:
        run.walks.append(memorisation.Walks(c["repeat"], [_point(p) for p in c["points"]],
                                            list(c["skipped"])))
        # Counted from the loop's form, or simulated: as the run gave it.
        if run.branches_counting is None:
            run.branches_counting = c["branches_per_string"]
        run.branches_all = c["all_branches_per_string"]
    floor = raw["floor"]
    if floor is not None:
        run.floor = facts.MissFloor(floor["strings"], floor["bytes"], floor["bits"],
                                    floor["exit"])
    run.curves = [capacity.Curve(c["k"], c["order"], c["walk_ns_per_string"], c["stopped"])
                  for c in raw["curves"]]
    if raw["period"] is not None:
        run.period, run.period_of = _point(raw["period"]), raw["period"]["of_capacity"]
    run.miss_cost = _miss_cost(raw["miss_cost"])
    run.problems = dict(raw["problems"])
    run.judge()
    return run


def _model_capacity(raw: dict) -> replays.ModelCapacity:
    return replays.ModelCapacity(raw["model"], raw["repeat"],
                                 replays.ModelPoint(**raw["reference"]),
                                 [replays.ModelPoint(**p) for p in raw["points"]],
                                 raw["learned"], raw["not_learned"], list(raw["skipped"]))


def _predictors(exp: Experiment, key: str, raw: dict) -> None:
    """A build's simulation source, calibrations, check, models' C(W) and
    problems, under the build's own key."""
    for into, value in ((exp.simulation_source, raw["simulation_source"]),
                        (exp.calibration, raw["calibration"]),
                        (exp.agreement, raw["agreement"])):
        if value is not None:
            into[key] = value
    if raw["probe_calibration"] is not None:
        exp.calibration[f"{key} probe"] = raw["probe_calibration"]
    if raw["capacities"]:
        exp.model_capacity[key] = [_model_capacity(c) for c in raw["capacities"]]
    exp.models_problem.update(raw["problems"])


def experiment(doc: dict) -> Experiment:
    """The run recorded in doc, a results.json of this version."""
    builds = [Build(Path(b["resolved"]), b["path"], b["compiler"], b["form"],
                    problem=b["disassembly_problem"], build_type=b["build_type"])
              for b in doc["builds"]]
    tell_apart(builds)
    by_shown = {b.shown: b for b in builds}
    datasets: dict[tuple, Dataset] = {}
    cells = []
    for c in doc["cells"]:
        key = (c.get("file"), c["min"], c["max"], c["strings"])
        d = datasets.get(key) or datasets.setdefault(key, _dataset(c))
        cell = Cell(by_shown[c["build"]], d, failure=c["failure"],
                    precision=_precision(c.get("precision")))
        for shown, o in c["orders"].items():
            order = _order(d, shown)
            cell.runs[order] = [Timing(**r) for r in o["runs"]]
            if (sim := simulation(o["simulation"])) is not None:
                cell.simulation[order] = sim
            if (runs := _model_runs(o["models"])) is not None:
                cell.models[order] = runs
        cells.append(cell)
    for f in doc["data_facts"]:
        d = datasets.get((f["file"], f["min"], f["max"], f["strings"]))
        if d is not None:
            d.facts = _facts(f, d)
    exp = Experiment(builds, list(datasets.values()), cells,
                     settings(doc["settings"], doc["builds"]), doc["context"],
                     partial=doc["partial"], warnings=list(doc["warnings"]),
                     failures=list(doc["failures"]), stopped_short=list(doc["stopped_short"]))
    for shown, raw in doc["memorisation"].items():
        key = str(by_shown[shown].path)
        if "unavailable" in raw:
            exp.probe_problem[key] = raw["unavailable"]
        else:
            exp.probe[key] = probe_run(raw)
    for shown, raw in doc["predictor_models"].items():
        _predictors(exp, str(by_shown[shown].path), raw)
    return exp


def read(folder: Path) -> Experiment:
    """The run recorded in folder's results.json."""
    with (folder / "results.json").open(encoding="ascii") as f:
        return experiment(json.load(f))
