"""The files a run leaves for scripts: results.csv (one row per build,
strings and order), branch_sites.csv, memorisation.csv and results.json
(every raw sample, the seeds and the machine)."""
from __future__ import annotations

import csv
import json
from dataclasses import asdict
from pathlib import Path

from . import SCHEMA_VERSION, UNAVAILABLE, figures
from .model import ORDERS, Experiment, Simulation

RESULT_FIELDS = ["build", "compiler", "form", "axes", "range", "min", "max", "strings", "bytes",
                 "counted_bytes", "order", "runs", "median_ms", "mean_ms", "sd_ms", "cv_pct",
                 "ns_per_string", "ns_per_byte", "ratio_median", "ratio_ci_low",
                 "ratio_ci_high", "ci_method", "sim_branches", "sim_mispredicted",
                 "sim_mispredicted_pct", "outlier_runs"]
SITE_FIELDS = ["build", "order", "range", "strings", "site", "branches", "mispredicted"]
PROBE_FIELDS = ["build", "k", "min", "max", "walks_per_sample", "pairs",
                "generated_ns_per_string", "sorted_ns_per_string", "ratio_median",
                "ratio_ci_low", "ratio_ci_high", "ci_method",
                "sim_mispredicted_per_string_generated", "sim_mispredicted_per_string_sorted",
                "ns_per_simulated_miss", "hw_branches_per_string_generated",
                "hw_misses_per_string_generated", "hw_branches_per_string_sorted",
                "hw_misses_per_string_sorted"]


def _or_unavailable(value, fmt="{:.6g}"):
    return UNAVAILABLE if value is None else fmt.format(value)


def result_rows(exp: Experiment) -> list[dict]:
    rows = []
    for cf in (figures.of(c) for c in exp.cells):
        if cf is None:
            continue
        cell, d = cf.cell, cf.cell.dataset
        for order in ORDERS:
            o = cf.orders[order]
            sim = o.simulation if isinstance(o.simulation, Simulation) else None
            rows.append({
                "build": str(cell.build.path), "compiler": cell.build.compiler,
                "form": cell.build.form, "axes": ";".join(sorted(d.axes)), "range": d.range,
                "min": d.lo, "max": d.hi, "strings": d.strings, "bytes": d.bytes,
                "counted_bytes": d.counted_bytes, "order": order, "runs": o.summary.n,
                "median_ms": f"{o.summary.median:.6f}", "mean_ms": f"{o.summary.mean:.6f}",
                "sd_ms": f"{o.summary.sd:.6f}", "cv_pct": f"{o.summary.cv_pct:.3f}",
                "ns_per_string": f"{o.ns_per_string:.4f}",
                "ns_per_byte": f"{o.ns_per_byte:.4f}",
                "ratio_median": "1" if o.ratio is None else f"{o.ratio.median:.6f}",
                "ratio_ci_low": "1" if o.ratio is None else f"{o.ratio.low:.6f}",
                "ratio_ci_high": "1" if o.ratio is None else f"{o.ratio.high:.6f}",
                "ci_method": "baseline" if o.ratio is None else o.ratio.method,
                "sim_branches": _or_unavailable(sim and sim.branches, "{}"),
                "sim_mispredicted": _or_unavailable(sim and sim.mispredicted, "{}"),
                "sim_mispredicted_pct": _or_unavailable(sim and sim.mispredicted_pct,
                                                        "{:.4f}"),
                "outlier_runs": " ".join(str(r.round) for r in o.outliers),
            })
    return rows


def site_rows(exp: Experiment) -> list[dict]:
    rows = []
    for cell in exp.cells:
        for order in ORDERS:
            sim = cell.simulation.get(order)
            if not isinstance(sim, Simulation):
                continue
            for f in sim.sites:
                rows.append({"build": cell.build.label, "order": order,
                             "range": cell.dataset.range, "strings": cell.dataset.strings,
                             "site": f.site, "branches": f.branches,
                             "mispredicted": f.mispredicted})
    return rows


def probe_rows(exp: Experiment) -> list[dict]:
    rows = []
    for build in exp.builds:
        for p in exp.probe.get(str(build.path), []):
            iv = p.interval()
            hw = {f"hw_{w}_per_string_{o}": _or_unavailable(
                p.hardware_median(w, o) and p.hardware_median(w, o) / p.k)
                for w in ("branches", "misses") for o in ("generated", "sorted")}
            rows.append({"build": build.label, "k": p.k, "min": exp.settings["probe_range"][0],
                         "max": exp.settings["probe_range"][1],
                         "walks_per_sample": p.walks_per_sample, "pairs": len(p.ratios()),
                         "generated_ns_per_string": f"{p.median_ns('generated'):.4f}",
                         "sorted_ns_per_string": f"{p.median_ns('sorted'):.4f}",
                         "ratio_median": f"{iv.median:.6f}", "ratio_ci_low": f"{iv.low:.6f}",
                         "ratio_ci_high": f"{iv.high:.6f}", "ci_method": iv.method,
                         "sim_mispredicted_per_string_generated": _or_unavailable(
                             p.simulated_misses_per_string("generated")),
                         "sim_mispredicted_per_string_sorted": _or_unavailable(
                             p.simulated_misses_per_string("sorted")),
                         "ns_per_simulated_miss": _or_unavailable(p.implied_ns_per_miss()),
                         **hw})
    return rows


def _write_csv(path: Path, fields: list[str], rows: list[dict]) -> None:
    with path.open("w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=fields)
        w.writeheader()
        w.writerows(rows)


def _simulation_json(sim):
    if sim is None:
        return None
    if isinstance(sim, str):
        return {"unavailable": sim}
    return {"branches": sim.branches, "mispredicted": sim.mispredicted,
            "sites": [asdict(f) for f in sim.sites]}


def document(exp: Experiment) -> dict:
    cells = []
    for cell in exp.cells:
        cf = figures.of(cell)
        d = cell.dataset
        entry = {
            "build": str(cell.build.path), "range": d.range, "min": d.lo, "max": d.hi,
            "strings": d.strings, "axes": sorted(d.axes), "bytes": d.bytes,
            "counted_bytes": d.counted_bytes, "counter": next(iter(cell.counters.values()), None),
            "failure": cell.failure, "orders": {},
        }
        for order in ORDERS:
            o = cf.orders[order] if cf else None
            entry["orders"][order] = {
                "runs": [asdict(r) for r in cell.runs[order]],
                "summary": asdict(o.summary) if o else None,
                "ratio_to_sorted": asdict(o.ratio) if o and o.ratio else None,
                "simulation": _simulation_json(cell.simulation.get(order)),
            }
        entry["control_shuffled_over_generated"] = asdict(cf.control) if cf and cf.control \
            else None
        cells.append(entry)
    probe = {}
    for build in exp.builds:
        key = str(build.path)
        if key in exp.probe:
            probe[key] = [{"k": p.k, "walks_per_sample": p.walks_per_sample,
                           "hardware_counters": p.hardware, "ns_per_string": p.ns,
                           "first_in_pair": [o[0] for o in p.pairs_order],
                           "branches_per_walk": p.branches, "misses_per_walk": p.misses,
                           "simulation": {o: _simulation_json(s)
                                          for o, s in p.simulation.items()}}
                          for p in exp.probe[key]]
        elif key in exp.probe_problem:
            probe[key] = {"unavailable": exp.probe_problem[key]}
    return {
        "schema_version": SCHEMA_VERSION, "partial": exp.partial, "context": exp.context,
        "settings": exp.settings,
        "builds": [{"path": str(b.path), "compiler": b.compiler, "form": b.form,
                    "label": b.label, "build_type": b.build_type,
                    "disassembly_problem": b.problem} for b in exp.builds],
        "cells": cells, "memorisation": probe, "warnings": exp.warnings,
        "failures": exp.failures, "stopped_short": exp.stopped_short,
    }


def write(exp: Experiment, out: Path, markdown: str) -> list[Path]:
    paths = [out / "results.csv", out / "branch_sites.csv", out / "results.json",
             out / "results.md"]
    _write_csv(paths[0], RESULT_FIELDS, result_rows(exp))
    _write_csv(paths[1], SITE_FIELDS, site_rows(exp))
    if exp.probe:
        paths.append(out / "memorisation.csv")
        _write_csv(paths[-1], PROBE_FIELDS, probe_rows(exp))
    with paths[2].open("w") as f:
        json.dump(document(exp), f, indent=1, default=str)
        f.write("\n")
    paths[3].write_text(markdown)
    return paths
