"""The report: tables and one sentence a row, for the terminal (at most 100
columns) and as Markdown that pastes into a README or an issue."""
from __future__ import annotations

import textwrap

from . import UNAVAILABLE, figures, memorisation
from .figures import CellFigures
from .model import BASELINE, ORDERS, Build, Experiment, Simulation

AXES = (("length", "Length sweep"), ("count", "Count sweep"))
COLUMNS = (("range", 7), ("strings", 9), ("MB", 5), ("order", 9), ("median ms", 9),
           ("ns/str", 7), ("ns/B", 6), ("cv %", 5), ("ratio (CI)", 17), ("sim miss", 9))


def _pct(value: float | None, digits: int = 1) -> str:
    if value is None:
        return UNAVAILABLE
    return f"{value:.{digits}f}%" if value >= 0.1 or value == 0 else f"{value:.2g}%"


def _sim_pct(sim) -> str:
    if sim is None or not isinstance(sim, Simulation):
        return UNAVAILABLE
    return _pct(sim.mispredicted_pct, 1 if sim.mispredicted_pct >= 1 else 2)


def _interval(iv) -> str:
    if iv is None:
        return UNAVAILABLE
    if iv.n < 2:
        return f"{iv.median:.2f} (one round)"
    return f"{iv.median:.2f} ({iv.low:.2f}-{iv.high:.2f})"


def sweep_caption(exp: Experiment, axis: str) -> str:
    s = exp.settings
    if axis == "length":
        return f"{s['strings']:,} strings in every row"
    return f"lengths {s['range']} in every row"


def table_rows(cf: CellFigures) -> list[list[str]]:
    d = cf.cell.dataset
    rows = []
    for i, order in enumerate(ORDERS):
        o = cf.orders[order]
        rows.append([d.range if i == 0 else "", f"{d.strings:,}" if i == 0 else "",
                     f"{d.bytes / 1e6:.2f}" if i == 0 else "", order,
                     f"{o.summary.median:.3f}", f"{o.ns_per_string:.2f}",
                     f"{o.ns_per_byte:.2f}", f"{o.summary.cv_pct:.1f}",
                     "1 (baseline)" if o.baseline else _interval(o.ratio),
                     _sim_pct(o.simulation)])
    return rows


def faster_sentence(cf: CellFigures, build_prefix: str = "") -> str:
    d = cf.cell.dataset
    gen = cf.orders["generated"]
    iv = gen.ratio
    if iv is None:
        speed = "no round gave sorted a measurable time, so there is no ratio"
    elif iv.n < 2:
        speed = (f"generated/sorted {iv.median:.2f} from a single round, too few for an "
                 "interval or a verdict")
    elif iv.low <= 1.0 <= iv.high:
        speed = (f"sorted and generated ran alike (generated/sorted {iv.median:.2f}, "
                 f"{iv.ci_name} {iv.low:.2f}-{iv.high:.2f})")
    elif iv.median >= 1.0:
        speed = (f"sorted ran {iv.median:.2f} times faster than generated "
                 f"({iv.ci_name} {iv.low:.2f}-{iv.high:.2f})")
    else:
        speed = (f"sorted ran {1 / iv.median:.2f} times slower than generated "
                 f"({iv.ci_name} {1 / iv.high:.2f}-{1 / iv.low:.2f})")
    sim = (f"simulated mispredictions {_sim_pct(gen.simulation)} -> "
           f"{_sim_pct(cf.orders[BASELINE].simulation)}")
    if not isinstance(gen.simulation, Simulation):
        sim = "simulated mispredictions unavailable"
    return f"{build_prefix}{d.range}, {d.strings:,} strings: {speed}; {sim}"


def control_sentence(cf: CellFigures) -> str | None:
    if cf.control_holds is not False:
        return None
    c = cf.control
    return (f"the shuffled control did not time like generated on {cf.cell.dataset.name} "
            f"(shuffled/generated {c.median:.2f}, {c.ci_name} {c.low:.2f}-{c.high:.2f}): "
            "something besides the order differs between the runs")


def ci_methods(exp: Experiment) -> str:
    # Rows with fewer rounds have a lower coverage: each one is named.
    methods: dict[str, set[float]] = {}
    for cf in figures.all_of(exp):
        for o in cf.orders.values():
            if o.ratio is not None and o.ratio.n > 1:
                methods.setdefault(o.ratio.method, set()).add(o.ratio.confidence)
    if not methods:
        return "none (fewer than two rounds)"
    return " and ".join(f"{m} ({', '.join(f'{c:.0%}' for c in sorted(cs))})"
                        for m, cs in sorted(methods.items()))


def _sweeps(exp: Experiment):
    """(axis, title, build, its figures) for each sweep and build that has rows."""
    for axis, title in AXES:
        for build in exp.builds:
            cfs = [cf for cf in figures.all_of(exp) if cf.cell.build is build
                   and axis in cf.cell.dataset.axes]
            if cfs:
                yield axis, title, build, cfs


def _prefix(exp: Experiment, build: Build) -> str:
    return f"{build.label}: " if len(exp.builds) > 1 else ""


def site_table(exp: Experiment, build: Build) -> tuple[str, list[list[str]]] | None:
    """Per site, the mispredicted share of its branches in each order, for
    the row the plots show (the sweeps' shared row)."""
    cell = featured_cell(exp, build)
    if cell is None:
        return None
    sims = {o: cell.simulation.get(o) for o in ORDERS}
    if not all(isinstance(s, Simulation) and s.sites for s in sims.values()):
        return None
    names = [f.site for f in sims["generated"].sites]
    rows = []
    for name in names:
        row = [name]
        for o in ORDERS:
            f = next((f for f in sims[o].sites if f.site == name), None)
            if f is None or f.branches == 0:
                row.append("-")
            else:
                row.append(f"{_pct(100.0 * f.mispredicted / f.branches)} of "
                           f"{f.branches / cell.dataset.strings:.2f}/str")
        rows.append(row)
    return cell.dataset.name, rows


def featured_cell(exp: Experiment, build: Build):
    s = exp.settings
    for cell in exp.cells:
        d = cell.dataset
        if cell.build is build and d.range == s["range"] and d.strings == s["strings"]:
            return cell
    cells = [c for c in exp.cells if c.build is build]
    return cells[0] if cells else None


def probe_rows(points) -> list[list[str]]:
    rows = []
    for p in points:
        iv = p.interval()
        g, s = p.simulated_misses_per_string("generated"), p.simulated_misses_per_string("sorted")
        sim = UNAVAILABLE if g is None or s is None else f"{g:.2f}>{s:.2f}"
        cost = p.implied_ns_per_miss()
        hw_g, hw_s = p.hardware_median("misses", "generated"), p.hardware_median("misses", "sorted")
        hw = UNAVAILABLE if hw_g is None or hw_s is None else \
            f"{hw_g / p.k:.2f}>{hw_s / p.k:.2f}"
        rows.append([f"{p.k:,}", f"{p.walks_per_sample:,}", f"{p.median_ns('generated'):.2f}",
                     f"{p.median_ns('sorted'):.2f}", _interval(iv), sim,
                     UNAVAILABLE if cost is None else f"{cost:.2f}", hw])
    return rows


PROBE_HEAD = ["k", "walks", "gen ns", "sorted ns", "gen/sorted (CI)", "sim miss/str",
              "ns/miss", "hw miss/str"]
SITE_HEAD = ["site"] + list(ORDERS)


# --- terminal ------------------------------------------------------------

TEXT_COLUMNS = {"range", "order", "site"}


def _fixed(rows: list[list[str]], head: list[str]) -> list[str]:
    """Columns of words left-aligned, of figures right-aligned."""
    widths = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(head)]
    left = [h in TEXT_COLUMNS for h in head]

    def line(cells):
        return "  ".join(c.ljust(w) if l else c.rjust(w)
                         for c, w, l in zip(cells, widths, left)).rstrip()
    return [line(head)] + [line(r) for r in rows]


def text(exp: Experiment) -> str:
    out = []
    if exp.partial:
        out.append("PARTIAL RESULTS: the run was interrupted; rounds completed so far.\n")
    out.append("Order experiment: bitcount measure over the same strings in four orders")
    out.append("  median ms: processor time of the counting alone, as measure reports it")
    out.append("  ns/str, ns/B: the median per string and per counted byte; cv: deviation/mean")
    out.extend(_wrap(f"  ratio: median of the round-by-round ratios order/sorted, with its "
                     f"interval: {ci_methods(exp)}"))
    out.append("  sim miss: simulated mispredicted share of string_bit_count's conditional "
               "branches")
    head = [name for name, _ in COLUMNS]
    for axis, title, build, cfs in _sweeps(exp):
        out.append("")
        out.extend(_wrap(f"{title} ({sweep_caption(exp, axis)}), {build.label}:"))
        rows = []
        for cf in cfs:
            if rows:
                rows.append([""] * len(head))
            rows.extend(table_rows(cf))
        out.extend(_fixed(rows, head))
        out.append("")
        for cf in cfs:
            out.extend(_wrap(faster_sentence(cf, _prefix(exp, build))))
            if (c := control_sentence(cf)) is not None:
                out.extend(_wrap(c))
    for build in exp.builds:
        st = site_table(exp, build)
        if st is not None:
            out.append("")
            out.extend(_wrap(f"Mispredicted share per branch site, {st[0]}, {build.label}:"))
            out.extend(_fixed(st[1], SITE_HEAD))
    for build in exp.builds:
        points = exp.probe.get(str(build.path))
        if points:
            out.append("")
            out.extend(_wrap(f"Memorisation: the same k strings walked again and again, "
                             f"{build.label}"))
            out.append("  ns: per string per walk; sim miss/str: simulated misses per string, "
                       "generated>sorted;")
            out.append("  ns/miss: time lost per extra simulated miss; hw: the processor's "
                       "own counts")
            out.extend(_fixed(probe_rows(points), PROBE_HEAD))
            out.extend(_wrap(memorisation.effect_appears(points)))
    return "\n".join(out) + "\n"


def _wrap(sentence: str) -> list[str]:
    return textwrap.wrap(sentence, 100, subsequent_indent="    ", break_on_hyphens=False)


# --- Markdown ------------------------------------------------------------

def _md_table(head: list[str], rows: list[list[str]]) -> list[str]:
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(c.replace("|", "\\|") for c in r) + " |" for r in rows]
    return lines


def context_line(exp: Experiment) -> str:
    m = exp.context
    builds = "; ".join(f"`{b.path}` ({b.label}, {b.build_type})" for b in exp.builds)
    return (f"{m['date']}, {m['cpu']} ({m['cpus']} CPUs, {m['usable_cpus']} usable), "
            f"{m['system']}; builds: {builds}")


def cost_line(exp: Experiment) -> str:
    """What the run took: rounds per file and the wall-clock time in all."""
    rounds = [len([r for r in c.runs[BASELINE] if not r.warmup]) for c in exp.cells
              if c.failure is None]
    lo, hi = (min(rounds), max(rounds)) if rounds else (0, 0)
    per_file = f"{lo}" if lo == hi else f"{lo} to {hi}"
    wall = exp.context.get("wall_s")
    took = (f"{wall:.{0 if wall >= 10 else 1}f} s of wall-clock time" if wall is not None
            else "an unknown time")
    return (f"{per_file} rounds per file; the run took {took}, timings, probe and "
            "simulations together.")


def markdown(exp: Experiment) -> str:
    out = ["# Order experiment" + (" (partial)" if exp.partial else ""), ""]
    if exp.partial:
        out += ["**Partial**: the run was interrupted; these are the rounds completed so far.",
                ""]
    out += [context_line(exp), "", "Regenerate with `" + " ".join(exp.settings["command"]) + "`.",
            "", cost_line(exp), ""]
    out.append(f"Ratios are medians of the round-by-round ratios order/sorted with confidence "
               f"intervals: {ci_methods(exp)}; sim miss is the simulated mispredicted share of "
               "string_bit_count's conditional branches.")
    head = ["range", "strings", "MB", "order", "median ms", "ns/string", "ns/byte", "cv %",
            "ratio (CI)", "sim miss"]
    for axis, title, build, cfs in _sweeps(exp):
        out += ["", f"## {title}: {sweep_caption(exp, axis)}, {build.label}", ""]
        rows = [r for cf in cfs for r in table_rows(cf)]
        out += _md_table(head, rows)
        out.append("")
        for cf in cfs:
            out.append("- " + faster_sentence(cf, _prefix(exp, build)))
            if (c := control_sentence(cf)) is not None:
                out.append("- " + c)
    for build in exp.builds:
        st = site_table(exp, build)
        if st is not None:
            out += ["", f"## Branch sites: {st[0]}, {build.label}", "",
                    "Mispredicted share of each site's branches, and its branches per string.",
                    ""]
            out += _md_table(SITE_HEAD, st[1])
    for build in exp.builds:
        points = exp.probe.get(str(build.path))
        if points:
            out += ["", f"## Memorisation: the same k strings walked again and again, "
                        f"{build.label}", ""]
            out += _md_table(PROBE_HEAD, probe_rows(points))
            out += ["", memorisation.effect_appears(points) + "."]
    if exp.warnings or exp.failures:
        out += ["", "## Warnings", ""]
        out += [f"- {w}" for w in exp.failures + exp.warnings]
    return "\n".join(out) + "\n"
