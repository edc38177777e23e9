"""The files a run leaves for scripts: results.csv (one row per build,
strings and order), branch_sites.csv, memorisation.csv, the predictor
models' models.csv and model_capacity.csv, and results.json (every raw
sample, the seeds and the machine)."""
from __future__ import annotations

import csv
import json
from dataclasses import asdict
from pathlib import Path

from . import SCHEMA_VERSION, UNAVAILABLE, durable, memorisation, names
from .judged import Judged
from .run_data import ORDERS, Experiment, Simulation
from .tables import interval_columns

RESULT_FIELDS = ["build", "compiler", "form", "axes", "range", "min", "max", "strings", "bytes",
                 "counted_bytes", "order", "runs", "median_ms", "mean_ms", "sd_ms", "cv_pct",
                 "ns_per_string", "ns_per_byte", "ratio_median", "ratio_ci_low",
                 "ratio_ci_high", "ci_method", "sim_branches", "sim_mispredicted",
                 "sim_mispredicted_pct", "outlier_runs", "mean_shared_prefix",
                 "equal_length_share", "file", "file_bytes", "nul_dropped_bytes", "split_bytes",
                 "cr_strings"]
# What the reading rules did to a user's file, in its rows of results.csv.
READING_FIELDS = RESULT_FIELDS[-4:]
SITE_FIELDS = ["build", "order", "range", "strings", "site", "branches", "mispredicted"]
PROBE_FIELDS = ["build", "k", "repeat", "copies", "min", "max", "pairs",
                "generated_ns_per_string", "sorted_ns_per_string", "ratio_median",
                "ratio_ci_low", "ratio_ci_high", "ci_method", "verdict", "learned_pairs",
                "learned_share", "branch_free_ns_per_string",
                "sim_mispredicted_per_string_generated", "sim_mispredicted_per_string_sorted",
                "est_misses_per_string_generated", "est_misses_per_string_sorted", "baseline",
                "hw_branches_per_string_generated", "hw_misses_per_string_generated",
                "hw_branches_per_string_sorted", "hw_misses_per_string_sorted"]
CAPACITY_FIELDS = ["build", "repeat", "min", "max", "phase", "pairs", "crossing_strings",
                   "crossing_low", "crossing_high", "learned_strings", "not_learned_strings",
                   "settled", "learned_branches", "learned_all_branches", "effect", "line"]
CURVE_FIELDS = ["build", "k", "order", "walk", "ns_per_string", "stopped"]
MODEL_FIELDS = ["build", "range", "strings", "order", "model", "branches", "mispredictions",
                "mispredicted_pct", "simulated_mispredicted_pct", "simulated_by", "file"]
MODEL_CAPACITY_FIELDS = ["build", "model", "repeat", "learned_strings", "not_learned_strings",
                         "line", "reference_k", "reference_repeat",
                         "reference_misses_per_string_generated",
                         "reference_misses_per_string_sorted", "ratio", "skipped"]


def _or_unavailable(value, fmt="{:.6g}"):
    return UNAVAILABLE if value is None else fmt.format(value)


def _ratio_columns(o) -> dict:
    if o.baseline:
        return {"ratio_median": "1", "ratio_ci_low": "1", "ratio_ci_high": "1",
                "ci_method": "baseline"}
    return interval_columns(o.ratio, "single round")


def result_rows(j: Judged) -> list[dict]:
    rows = []
    for cf in j.cells:
        cell, d = cf.cell, cf.cell.dataset
        for order in ORDERS:
            o = cf.orders[order]
            sim = o.simulation if isinstance(o.simulation, Simulation) else None
            rows.append({
                "build": cell.build.shown, "compiler": cell.build.compiler,
                "form": cell.build.form, "axes": ";".join(sorted(d.axes)), "range": d.range,
                "min": d.lo, "max": d.hi, "strings": d.strings, "bytes": d.bytes,
                "counted_bytes": d.counted_bytes, "order": d.shown(order), "runs": o.summary.n,
                "median_ms": f"{o.summary.median:.6f}", "mean_ms": f"{o.summary.mean:.6f}",
                "sd_ms": f"{o.summary.sd:.6f}", "cv_pct": f"{o.summary.cv_pct:.3f}",
                "ns_per_string": f"{o.ns_per_string:.4f}",
                "ns_per_byte": f"{o.ns_per_byte:.4f}",
                **_ratio_columns(o),
                "sim_branches": _or_unavailable(sim and sim.branches, "{}"),
                "sim_mispredicted": _or_unavailable(sim and sim.mispredicted, "{}"),
                "sim_mispredicted_pct": _or_unavailable(sim and sim.mispredicted_pct,
                                                        "{:.4f}"),
                "outlier_runs": " ".join(str(r.round) for r in o.outliers),
                **_line_facts(d, order), "file": d.label or "", **_reading_columns(d),
            })
    return rows


def _reading_columns(d) -> dict:
    r = d.reading
    return {f: "" if r is None else getattr(r, f) for f in READING_FIELDS}


def _line_facts(d, order: str) -> dict:
    f = d.facts.orders.get(order) if d.facts else None
    return {"mean_shared_prefix": UNAVAILABLE if f is None else f"{f.mean_shared_prefix:.6f}",
            "equal_length_share": UNAVAILABLE if f is None else f"{f.equal_length_share:.6f}"}


FACT_FIELDS = ["file", "range", "min", "max", "strings", "order", "bit", "set_share", "counter_miss",
               "conditional_entropy", "same_as_previous_line", "mean_shared_prefix",
               "equal_length_share"]


def fact_rows(exp: Experiment) -> list[dict]:
    """A row per set of strings, order and bit: the data's own facts, the
    same for every build."""
    rows = []
    for d in exp.datasets:
        if d.facts is None:
            continue
        b = d.facts.bits
        for order, f in d.facts.orders.items():
            for bit in range(8):
                rows.append({"file": d.label or "", "range": d.range, "min": d.lo,
                             "max": d.hi, "strings": d.strings,
                             "order": d.shown(order), "bit": bit,
                             "set_share": f"{b.set_share[bit]:.6f}",
                             "counter_miss": f"{b.counter_miss[bit]:.6f}",
                             "conditional_entropy": f"{b.entropy[bit]:.6f}",
                             "same_as_previous_line": f"{f.same_as_previous_line[bit]:.6f}",
                             "mean_shared_prefix": f"{f.mean_shared_prefix:.6f}",
                             "equal_length_share": f"{f.equal_length_share:.6f}"})
    return rows


def facts_json(exp: Experiment) -> list[dict]:
    return [{"file": d.label, "range": d.range, "min": d.lo, "max": d.hi, "strings": d.strings,
             "bits": asdict(d.facts.bits),
             "orders": {d.shown(o): asdict(f) for o, f in d.facts.orders.items()},
             **({"reading": asdict(d.reading)} if d.reading else {})}
            for d in exp.datasets if d.facts is not None]


def site_rows(exp: Experiment) -> list[dict]:
    rows = []
    for cell in exp.cells:
        for order in ORDERS:
            sim = cell.simulation.get(order)
            if not isinstance(sim, Simulation):
                continue
            for f in sim.sites:
                rows.append({"build": cell.build.shown, "order": cell.dataset.shown(order),
                             "range": cell.dataset.range, "strings": cell.dataset.strings,
                             "site": f.site, "branches": f.branches,
                             "mispredicted": f.mispredicted})
    return rows


def probe_rows(exp: Experiment, lengths: tuple[int, int]) -> list[dict]:
    """A row per probe point of each build, its strings of `lengths`."""
    rows = []
    lo, hi = lengths
    for build in exp.builds:
        probed = exp.probe.get(str(build.path))
        if not probed or not probed.points:
            rows.append({f: UNAVAILABLE for f in PROBE_FIELDS} | {
                "build": build.shown, "min": lo, "max": hi})
            continue
        for f in memorisation.point_figures(probed):
            p = f.point
            hw = {f"hw_{w}_per_string_{o}": _or_unavailable(
                None if p.hardware_median(w, o) is None else p.hardware_median(w, o) / p.k)
                for w in ("branches", "misses") for o in ("generated", "sorted")}
            rows.append({"build": build.shown, "k": p.k * p.copies, "repeat": p.repeat,
                         "copies": p.copies, "min": lo, "max": hi, "pairs": len(p.ratios()),
                         "generated_ns_per_string": f"{p.median_ns('generated'):.4f}",
                         "sorted_ns_per_string": f"{p.median_ns('sorted'):.4f}",
                         **interval_columns(p.interval(), UNAVAILABLE),
                         "verdict": f.verdict,
                         "learned_pairs": "{} of {}".format(*f.learned_pairs),
                         "learned_share": _or_unavailable(f.share, "{:.4f}"),
                         "branch_free_ns_per_string": _or_unavailable(
                             p.median_ns("branch-free") if p.ns.get("branch-free") else None,
                             "{:.4f}"),
                         "sim_mispredicted_per_string_generated": _or_unavailable(
                             p.simulated_misses_per_string("generated")),
                         "sim_mispredicted_per_string_sorted": _or_unavailable(
                             p.simulated_misses_per_string("sorted")),
                         "est_misses_per_string_generated": _or_unavailable(
                             f.implied["generated"]),
                         "est_misses_per_string_sorted": _or_unavailable(f.implied["sorted"]),
                         "baseline": f.baseline or UNAVAILABLE, **hw})
    return rows


def _crossing_columns(c) -> dict:
    return {"pairs": 0 if c is None else c.pairs,
            "crossing_strings": _or_unavailable(c and c.value, "{:.0f}"),
            "crossing_low": _or_unavailable(c and c.low, "{:.0f}"),
            "crossing_high": _or_unavailable(c and c.high, "{:.0f}")}


def capacity_rows(exp: Experiment, lengths: tuple[int, int]) -> list[dict]:
    """A row per build and W, pooled, then one for each phase with its own;
    the probe's strings are of `lengths`."""
    rows = []
    lo, hi = lengths
    for build in exp.builds:
        probed = exp.probe.get(str(build.path))
        if not probed:
            continue
        per_string = memorisation.branches_per_string(probed)
        for cap in probed.capacities:
            rows.append({"build": build.shown, "repeat": cap.repeat, "min": lo, "max": hi,
                         "phase": "pooled", **_crossing_columns(cap.crossing),
                         "learned_strings": _or_unavailable(cap.learned, "{}"),
                         "not_learned_strings": _or_unavailable(cap.not_learned, "{}"),
                         "settled": str(cap.settled).lower(),
                         "learned_branches": _or_unavailable(
                             None if cap.learned is None or per_string is None
                             else cap.learned * per_string, "{:.0f}"),
                         "learned_all_branches": _or_unavailable(
                             None if cap.learned is None or probed.branches_all is None
                             else cap.learned * probed.branches_all, "{:.0f}"),
                         "effect": _or_unavailable(cap.effect), "line": _or_unavailable(cap.line)})
            rows += [{f: UNAVAILABLE for f in CAPACITY_FIELDS} | {
                "build": build.shown, "repeat": cap.repeat, "min": lo, "max": hi,
                "phase": name, **_crossing_columns(c)} for name, c in cap.by_phase.items()]
    return rows


def curve_rows(exp: Experiment) -> list[dict]:
    rows = []
    for build in exp.builds:
        probed = exp.probe.get(str(build.path))
        for c in probed.curves if probed else []:
            rows += [{"build": build.shown, "k": c.k, "order": c.order, "walk": n + 1,
                      "ns_per_string": f"{ns:.4f}", "stopped": c.stopped}
                     for n, ns in enumerate(c.walk_ns)]
    return rows


def model_rows(exp: Experiment) -> list[dict]:
    """A row per build, count-sweep or user's file, order and model, beside
    the file's simulated figure; an order without model figures has no
    rows."""
    rows = []
    for cell in exp.cells:
        d = cell.dataset
        for order in ORDERS:
            runs = cell.models.get(order)
            if not isinstance(runs, list):
                continue
            sim = cell.simulation.get(order)
            sim = sim if isinstance(sim, Simulation) else None
            rows += [{"build": cell.build.shown, "range": d.range, "strings": d.strings,
                      "order": d.shown(order), "model": m.name, "branches": m.branches,
                      "mispredictions": m.mispredictions,
                      "mispredicted_pct": _or_unavailable(m.rate and 100 * m.rate, "{:.4f}"),
                      "simulated_mispredicted_pct": _or_unavailable(
                          sim and sim.mispredicted_pct, "{:.4f}"),
                      "simulated_by": exp.simulation_source.get(str(cell.build.path))
                      if sim else UNAVAILABLE, "file": d.label or ""}
                     for m in runs]
    return rows


def model_capacity_rows(exp: Experiment) -> list[dict]:
    """A row per build, model and W: C(W) between learned and not learned,
    and the walk it can't learn that its line is drawn against."""
    rows = []
    for build in exp.builds:
        for c in exp.model_capacity.get(str(build.path), []):
            r = c.reference
            rows.append({"build": build.shown, "model": c.model, "repeat": c.repeat,
                         "learned_strings": _or_unavailable(c.learned, "{}"),
                         "not_learned_strings": _or_unavailable(c.not_learned, "{}"),
                         "line": _or_unavailable(c.line), "reference_k": r.k,
                         "reference_repeat": r.repeat,
                         "reference_misses_per_string_generated": f"{r.generated:.6g}",
                         "reference_misses_per_string_sorted": f"{r.sorted:.6g}",
                         "ratio": _or_unavailable(c.ratio),
                         "skipped": " ".join(str(k) for k in c.skipped)})
    return rows


def _point_json(p, source: str | None = None, cap=None) -> dict:
    return {"k": p.k, "repeat": p.repeat, "copies": p.copies, "form": p.form,
            "hardware_counters": p.hardware, "ns_per_string": p.ns,
            "pair_orders": p.pairs_order, "phase": cap.phases_of(p) if cap is not None else None,
            "learned": cap.pair_verdicts(p) if cap is not None else None,
            "branches_per_walk": p.branches, "misses_per_walk": p.misses,
            "simulation": {o: _simulation_json(s, source) for o, s in p.simulation.items()}}


def _crossing_json(c) -> dict | None:
    return None if c is None else asdict(c)


def _probe_json(probed, source: str | None = None) -> dict:
    cost = probed.miss_cost
    ph = probed.phases
    return {
        "phases": {"threshold_ns_per_string": ph.threshold, "branch_free_ns_per_string":
                   ph.medians, "pairs": {name: sum(c.mix.get(name, 0) for c in
                                                   probed.capacities) for name in ph.medians}},
        "start": probed.start,
        "seeds": probed.seeds,
        "capacities": [{"repeat": c.repeat, "effect": c.effect, "line": c.line,
                        "reference_share": c.reference_share,
                        "crossing": _crossing_json(c.crossing),
                        "by_phase": {n: _crossing_json(x) for n, x in c.by_phase.items()},
                        "phase_mix": c.mix, "skipped": c.skipped,
                        "learned_strings": c.learned, "not_learned_strings": c.not_learned,
                        "settled": c.settled,
                        "branches_per_string": memorisation.branches_per_string(probed),
                        "all_branches_per_string": probed.branches_all,
                        "points": [dict(_point_json(p, source, c), verdict=v)
                                   for p, v in zip(c.points, c.verdicts)]}
                       for c in probed.capacities],
        "floor": None if probed.floor is None else dict(
            asdict(probed.floor), per_byte=probed.floor.per_byte),
        "curves": [{"k": c.k, "order": c.order, "walk_ns_per_string": c.walk_ns,
                    "stopped": c.stopped, "first_ns": c.first_ns, "plateau_ns": c.plateau_ns,
                    "walks_to_plateau": c.walks_to_plateau, "slows_from": c.slows_from}
                   for c in probed.curves],
        "period": None if probed.period is None else dict(
            _point_json(probed.period), of_capacity=probed.period_of),
        "miss_cost": None if cost is None else {
            "bytes": cost.bytes, "ns_per_miss": cost.per_repetition,
            "interval": asdict(cost.interval) if cost.interval else None,
            "ns_per_byte": {"random": cost.random_ns_per_byte, "zeros": cost.zeros_ns_per_byte,
                            "ones": cost.ones_ns_per_byte},
            "measured_misses": cost.measured_misses, "expected_misses": cost.expected_misses,
            "counting": {str(d): v for d, v in cost.counting.items()}},
        "problems": probed.problems,
    }


def _write_csv(path: Path, fields: list[str], rows: list[dict]) -> None:
    # A name's bytes that aren't UTF-8 are written as they are.
    with path.open("w", newline="", encoding="utf-8", errors="surrogateescape") as f:
        w = csv.DictWriter(f, fieldnames=fields)
        w.writeheader()
        w.writerows(rows)


def _simulation_json(sim, source: str | None = None):
    if sim is None:
        return None
    if isinstance(sim, str):
        return {"unavailable": sim}
    return {"branches": sim.branches, "mispredicted": sim.mispredicted, "source": source,
            "sites": [asdict(f) for f in sim.sites]}


def _models_json(runs):
    if runs is None:
        return None
    if isinstance(runs, str):
        return {"unavailable": runs}
    return [r.recorded() for r in runs]


def predictors_json(exp: Experiment) -> dict:
    """Per build: what produced its simulated figures, the replay's
    calibration (and the probe's), its check against callgrind, and each
    model's C(W)."""
    out = {}
    for b in exp.builds:
        key = str(b.path)
        out[b.shown] = {
            "simulation_source": exp.simulation_source.get(key),
            "calibration": exp.calibration.get(key),
            "probe_calibration": exp.calibration.get(f"{key} probe"),
            "agreement": exp.agreement.get(key),
            "capacities": [c.recorded() for c in exp.model_capacity.get(key, [])],
            "problems": {k: v for k, v in exp.models_problem.items()
                         if k == key or k.startswith(key + " ")},
        }
    return out


def _precision_json(p) -> dict | None:
    """What a cell's rounds reached (rounds.Precision); a half-width with
    no interval yet is null, as JSON has no infinity."""
    if p is None:
        return None
    reached = p.reached_pct if p.reached_pct != float("inf") else None
    return {"rounds": p.rounds, "target_pct": p.target_pct, "reached_pct": reached,
            "stopped_short": p.short, "out_of_time": p.out_of_time}


def document(j: Judged) -> dict:
    """results.json: the run's record, its judged figures beside it, and
    its settings as recorded."""
    exp, cells = j.record, []
    done = {cf.cell: cf for cf in j.cells}
    for cell in exp.cells:
        cf = done.get(cell)
        d = cell.dataset
        entry = {
            "build": cell.build.shown, "range": d.range, "min": d.lo, "max": d.hi,
            "strings": d.strings, "axes": sorted(d.axes), "bytes": d.bytes,
            "counted_bytes": d.counted_bytes, "counter": d.counter,
            "failure": cell.failure, "orders": {},
        }
        if d.is_file:
            entry |= {"file": d.label, "sha256": d.sha256, "already_sorted": d.already_sorted,
                      "sortedness": d.sortedness, "equal_neighbours": d.equal_neighbours,
                      "reading": asdict(d.reading) if d.reading else None,
                      "simulated_strings": d.simulated_strings,
                      "given_over_shuffled": asdict(cf.own_order) if cf and cf.own_order
                      else None}
        for order in ORDERS:
            o = cf.orders[order] if cf else None
            entry["orders"][d.shown(order)] = {
                "runs": [asdict(r) for r in cell.runs[order]],
                "summary": asdict(o.summary) if o else None,
                "ratio_to_sorted": asdict(o.ratio) if o and o.ratio else None,
                "simulation": _simulation_json(cell.simulation.get(order),
                                               exp.simulation_source.get(str(cell.build.path))),
                "models": _models_json(cell.models.get(order)),
            }
        entry["control_shuffled_over_generated"] = asdict(cf.control) if cf and cf.control \
            else None
        entry["precision"] = _precision_json(cell.precision)
        cells.append(entry)
    probe = {}
    for build in exp.builds:
        key, shown = str(build.path), build.shown
        if key in exp.probe:
            probe[shown] = _probe_json(exp.probe[key], exp.simulation_source.get(key))
        elif key in exp.probe_problem:
            probe[shown] = {"unavailable": exp.probe_problem[key]}
    return {
        "schema_version": SCHEMA_VERSION, "partial": exp.partial, "context": exp.context,
        "settings": exp.settings.recorded(),
        "builds": [{"path": b.shown, "resolved": str(b.path), "compiler": b.compiler, "form": b.form,
                    "label": b.label, "build_type": b.build_type,
                    "disassembly_problem": b.problem} for b in exp.builds],
        "cells": cells, "memorisation": probe, "predictor_models": predictors_json(exp),
        "data_facts": facts_json(exp),
        "warnings": exp.warnings,
        "failures": exp.failures, "stopped_short": exp.stopped_short,
    }


OWN_FILES = ("results.csv", "branch_sites.csv", "memorisation.csv", "capacity.csv",
             "learning.csv", "data_facts.csv", "models.csv", "model_capacity.csv",
             "results.json", "results.md", "results.html")


# The probe's files: a run that wasn't to probe (files alone, --no-probe)
# would fill them with headers and a row of "unavailable" alone.
PROBE_FILES = ("memorisation.csv", "capacity.csv", "learning.csv", "model_capacity.csv")


def written(exp: Experiment) -> tuple[str, ...]:
    """The files this run writes: the probe's only where it was to run."""
    return tuple(n for n in OWN_FILES if exp.settings.probe_sizes or n not in PROBE_FILES)


def write_in_place(out: Path, writers: dict, shown: Path | None = None
                   ) -> tuple[list[Path], list[str]]:
    """Writes each file, by name, with its writer under a scratch name and
    then moves it in place, so an interrupted write leaves the old file or
    the new one, never half. Returns the files written and, for each that
    couldn't be, why not (naming it in `shown`, the folder it is meant for,
    default out); one that can't be doesn't stop the others."""
    paths, problems = [], []
    for name, writer in writers.items():
        path = out / name
        try:
            durable.write_atomically(path, writer)
        except BaseException as e:
            if isinstance(e, MemoryError):
                problems.append(f"can't write {(shown or out) / name}: out of memory")
            elif isinstance(e, OSError):
                problems.append(f"can't write {(shown or out) / name}: {e.strerror or e}")
            else:
                raise
            continue
        paths.append(path)
    return paths, problems


def _write_json(path: Path, doc: dict) -> None:
    # ASCII alone: a name's byte that isn't UTF-8 is the escape \udcNN
    # (U+DC00 + the byte, as os.fsdecode gives it), which os.fsencode undoes.
    with path.open("w", encoding="ascii") as f:
        json.dump(doc, f, indent=1, default=str, ensure_ascii=True)
        f.write("\n")


def write(j: Judged, out: Path, markdown: str, shown: Path | None = None,
          page: str | None = None) -> tuple[list[Path], list[str]]:
    """Every file of the judged run in out, each written whole or not at
    all; `shown` names the folder they are meant for in what went wrong;
    results.html is `page`, and isn't written without one."""
    exp, lengths = j.record, j.held.count_lengths
    tables = {
        "results.csv": (RESULT_FIELDS, result_rows(j)),
        "branch_sites.csv": (SITE_FIELDS, site_rows(exp)),
        "memorisation.csv": (PROBE_FIELDS, probe_rows(exp, lengths)),
        "capacity.csv": (CAPACITY_FIELDS, capacity_rows(exp, lengths)),
        "learning.csv": (CURVE_FIELDS, curve_rows(exp)),
        "data_facts.csv": (FACT_FIELDS, fact_rows(exp)),
        "models.csv": (MODEL_FIELDS, model_rows(exp)),
        "model_capacity.csv": (MODEL_CAPACITY_FIELDS, model_capacity_rows(exp)),
    }
    writers = {name: (lambda path, t=table: _write_csv(path, *t)) for name, table in
               tables.items()}
    writers["results.json"] = lambda path: _write_json(path, document(j))
    writers["results.md"] = lambda path: path.write_text(names.readable(markdown),
                                                         encoding="utf-8")
    if page is not None:
        writers["results.html"] = lambda path: path.write_text(names.readable(page),
                                                               encoding="utf-8")
    return write_in_place(out, {name: writers[name] for name in written(exp)
                                if name in writers}, shown)
