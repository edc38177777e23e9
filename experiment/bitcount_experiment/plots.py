"""Plots with gnuplot: each picture is drawn to a scratch name and kept only
when gnuplot succeeded and wrote something, so no empty picture is left;
the same script drawn again as SVG is what results.html shows."""
from __future__ import annotations

import contextlib
import os
import shutil
import tempfile
from dataclasses import dataclass
from pathlib import Path

from . import durable, memorisation, names, runner
from .figures import BuildFigures, CellFigures
from .judged import Judged
from .run_data import BASELINE, ORDERS, Experiment, Simulation


@dataclass(frozen=True)
class Shown:
    """A picture as the page shows it: its SVG text, or why there is none."""
    svg: str | None = None
    why: str = ""


COMMON = """set terminal pngcairo size 1000,560 noenhanced font ",11"
set termoption noenhanced
set grid ytics
set key outside right top
set border 3
set xtics nomirror
set ytics nomirror
"""
RATIO_ORDERS = [o for o in ORDERS if o != BASELINE]
GNUPLOT_SECONDS = 60
# One colour per order in every picture, so that a colour means the same
# order everywhere (colour-blind safe).
ORDER_COLOURS = {"generated": "#0072b2", "sorted": "#009e73", "reversed": "#d55e00",
                 "shuffled": "#cc79a7", "branch-free": "#555555"}
# A shape per build in point plots and a fill per build in bar charts: the
# colour says the order, so it can't also say the build.
POINT_TYPES = (7, 5, 9, 11, 13)
FILLS = ("solid 0.8", "pattern 4", "pattern 5", "pattern 6", "pattern 2")


# Bytes a gnuplot string shows as they are; every other is an octal escape,
# so that no quote, backquote (a shell command to gnuplot), @ (a macro) or
# newline in a path or a name reaches the script as itself.
_PLAIN = frozenset(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,.:/_-+()%=")


def quoted(text) -> str:
    """A gnuplot double-quoted string holding text (a path or a str) exactly."""
    raw = os.fsencode(text) if isinstance(text, os.PathLike) else text.encode(
        "utf-8", "surrogateescape")
    return '"' + "".join(chr(b) if b in _PLAIN else f"\\{b:03o}" for b in raw) + '"'


def _colour(order: str) -> str:
    return f'linecolor rgb "{ORDER_COLOURS[order]}"'


def _point(builds, build) -> str:
    return f"pointtype {POINT_TYPES[builds.index(build) % len(POINT_TYPES)]}"


def _fill(builds, build) -> str:
    return f"fillstyle {FILLS[builds.index(build) % len(FILLS)]} border -1"


def _terminal() -> str:
    """pngcairo where gnuplot has it, else the plain png terminal."""
    # Standard input never the terminal: there gnuplot pages the list and waits.
    try:
        r = runner.run(["gnuplot", "-e", "set terminal"], input=b"", timeout=GNUPLOT_SECONDS,
                       ok=None)
    except runner.ProgramFailed:
        return "png"
    return "pngcairo" if b"pngcairo" in r.out + r.err else "png"


class NoRoom(str):
    """Why a picture wasn't drawn, where the disk took it: a failure of the
    step, not gnuplot's."""


def _run(script: str, scratch: Path, terminal: str) -> str | None:
    """Runs the script drawing to scratch with terminal; None when gnuplot
    succeeded and wrote something, else why not (and no scratch left)."""
    script = (COMMON.replace("pngcairo", terminal) + f"set output {quoted(scratch)}\n"
              + script.replace(_TERMINAL, terminal))
    try:
        r = runner.run(["gnuplot"], input=script.encode(), timeout=GNUPLOT_SECONDS, ok=None)
    except runner.ProgramFailed as e:
        scratch.unlink(missing_ok=True)
        return str(e)
    if r.status == 0 and scratch.exists() and scratch.stat().st_size > 0:
        return None
    scratch.unlink(missing_ok=True)
    if durable.full(scratch.parent):
        # gnuplot says nothing of a picture it had no room for.
        return NoRoom(f"no space left on the disk of {scratch.parent} to write its pictures")
    said = r.err.decode(errors="replace").strip()
    if said:
        return said.splitlines()[-1]
    return f"exit {r.status}" if r.status else "it wrote no picture"


def _draw(script: str, out: Path, scratch_dir: Path, terminal: str) -> str | None:
    """Runs the script writing to a scratch file, moved to out only when
    gnuplot succeeded and wrote something; None on success, else why not."""
    scratch = scratch_dir / out.name
    problem = _run(script, scratch, terminal)
    if problem is not None:
        return problem
    try:
        durable.write_atomically(out, lambda part: shutil.copyfile(scratch, part))
    except OSError as e:
        return NoRoom(f"it can't be written in {out.parent}: {e.strerror or e}")
    finally:
        scratch.unlink(missing_ok=True)
    return None


def _svg(script: str, name: str, scratch_dir: Path) -> Shown:
    """The same script drawn by gnuplot's SVG terminal, for the page."""
    scratch = scratch_dir / f"{name}.svg"
    problem = _run(script, scratch, "svg")
    if problem is not None:
        return Shown(why=f"gnuplot couldn't draw it as SVG: {problem}")
    try:
        # A name's bytes that aren't UTF-8 are kept, as everywhere else.
        return Shown(svg=scratch.read_bytes().decode("utf-8", "surrogateescape"))
    finally:
        scratch.unlink(missing_ok=True)


# Stands for the terminal in a script that sets its own picture's size; an
# @ never reaches a script from a name (quoted escapes it).
_TERMINAL = "@TERMINAL@"


def _size(width: int, height: int) -> str:
    """A picture's size, for one that grows with what it shows."""
    return f'set terminal {_TERMINAL} size {width},{height} noenhanced font ",11"\n'


def _ratio_plot(cfs: list[CellFigures], sweep: str, builds, title: str, xlabel: str,
                data: Path) -> str:
    """Points with their intervals, one series per build and order, categories
    side by side; a cell too small to time is a grey band with those words
    at its place and no points."""
    if sweep == "count":
        # The cell both sweeps share comes first: the counts would be out of order.
        cfs = sorted(cfs, key=lambda c: c.cell.dataset.strings)
    labels = list(dict.fromkeys(_label(c, sweep) for c in cfs))
    series = [(b, o) for b in builds for o in RATIO_ORDERS]
    width = 0.8 / len(series)
    drawn = []
    with data.open("w") as f:
        for si, (b, o) in enumerate(series):
            for xi, label in enumerate(labels):
                cf = next((c for c in cfs if c.cell.build is b and _label(c, sweep) == label), None)
                if cf is None:
                    continue
                iv = cf.orders[o].ratio
                x = f"{xi - 0.4 + width * (si + 0.5):.4f}"
                # A row of NaN, not none: an empty block would shift the
                # index of every series after it.
                if iv is None or cf.too_small:
                    f.write(f"{x} NaN NaN NaN\n")
                    continue
                drawn.append(iv)
                f.write(f"{x} {iv.median:.6f} {iv.low:.6f} {iv.high:.6f}\n")
            f.write("\n\n")
    # A file by the shortest end of its path that tells it from the others.
    shown_as = names.tails(labels) if sweep == "file" else {label: label for label in labels}
    tics = ", ".join(f"{quoted(shown_as[label])} {i}" for i, label in enumerate(labels))
    # Many places: a wider picture, names slanted with room below for the longest.
    size, slant = "", ""
    if sweep == "file" and len(labels) > 4:
        longest = max(len(shown_as[label]) for label in labels)
        size = _size(max(1000, 300 + 70 * len(labels)), 560 + 7 * longest)
        slant = f"set xtics rotate by -35 left\nset bmargin {longest // 2 + 4}\n"
    shown = cfs[0].cell.dataset.shown
    plots = ", ".join(
        f"{quoted(data)} index {i} using 1:2:3:4 with yerrorbars "
        f"{_point(builds, b)} pointsize 1.2 {_colour(o)} "
        f"title {quoted(shown(o) + '/sorted' + ('' if len(builds) == 1 else ', ' + b.label))}"
        for i, (b, o) in enumerate(series))
    marks, entry = _too_small_marks(cfs, labels, sweep, builds)
    # With no point at all gnuplot can't scale y: 0-2 keeps the line at 1 in view.
    yrange, ci = ("[0:*]", f" ({_ci_label(drawn)})") if drawn else ("[0:2]", "")
    return (f'{size}{slant}set title "{title}"\nset xlabel "{xlabel}"\n'
            f'set ylabel "time over the sorted order\'s time{ci}"\n'
            f"set xtics ({tics})\nset xrange [-0.6:{len(labels) - 0.4}]\nset yrange {yrange}\n"
            f"set arrow from -0.6,1 to {len(labels) - 0.4},1 nohead dashtype 2\n"
            f"{marks}plot {plots}{entry}\n")


# A cell too small to time: a pale band behind its place, the words in grey.
SMALL_BAND = "#eeeeee"
SMALL_TEXT = "#666666"


def _too_small_marks(cfs: list[CellFigures], labels: list[str], sweep: str, builds
                     ) -> tuple[str, str]:
    """The band and words at each cell too small to time (the report's own
    decision, CellFigures.too_small), over its build's share of its place,
    and the key's entry saying what they mean; ("", "") without one."""
    per = 0.8 / len(builds)
    out = []
    for cf in cfs:
        if not cf.too_small:
            continue
        left = labels.index(_label(cf, sweep)) - 0.4 + per * builds.index(cf.cell.build)
        # Side by side, or among many places, the words stand upright, to
        # fit the band.
        turn = "" if len(builds) == 1 and len(labels) <= 4 else " rotate by 90"
        steps = round(cf.fastest_ms / cf.clock_step)
        text = (f"too small to time\n({cf.fastest_ms:g} ms, {steps} clock "
                f"step{'' if steps == 1 else 's'})")
        # Low in the band: clear of the line at 1, mid-height when no point
        # sets the axis.
        out.append(f"set object rect from {left:.4f},graph 0 to {left + per:.4f},graph 1 "
                   f'fillcolor rgb "{SMALL_BAND}" fillstyle solid 1.0 noborder behind\n'
                   f"set label {quoted(text)} at first {left + per / 2:.4f},graph 0.25 center"
                   f'{turn} textcolor rgb "{SMALL_TEXT}"\n')
    if not out:
        return "", ""
    what = "too small to time: no ratio drawn"
    entry = (f', keyentry with boxes fillcolor rgb "{SMALL_BAND}" fillstyle solid 1.0 '
             f"title {quoted(what)}")
    return "".join(out), entry


def _ci_label(intervals) -> str:
    """The coverage the error bars have: 95% unless rows had few rounds."""
    coverages = sorted({iv.confidence for iv in intervals if iv is not None and iv.n > 1})
    if not coverages:
        return "median of one round, no interval"
    return f"median, {', '.join(f'{c:.0%}' for c in coverages)} CI"


def _label(cf: CellFigures, sweep: str) -> str:
    d = cf.cell.dataset
    if sweep == "file":
        return d.label
    return d.range if sweep == "length" else f"{d.strings:,}"


def _time_plot(cfs: list[CellFigures], builds, strings: int, data: Path) -> str:
    """Milliseconds per MB of counted bytes, bars per order, y from 0."""
    labels = list(dict.fromkeys(c.cell.dataset.range for c in cfs))
    series = [(b, o) for b in builds for o in ORDERS]
    with data.open("w") as f:
        for label in labels:
            vals = []
            for b, o in series:
                cf = next((c for c in cfs if c.cell.build is b and c.cell.dataset.range == label),
                          None)
                if cf is None:
                    vals.append("NaN")
                else:
                    mb = cf.cell.dataset.counted_bytes / 1e6
                    vals.append(f"{cf.orders[o].summary.median / mb:.6f}")
            f.write(f"\"{label}\" " + " ".join(vals) + "\n")
    plots = ", ".join(
        f"{quoted(data)} using {i + 2}{':xtic(1)' if i == 0 else ''} {_colour(o)} "
        f"{_fill(builds, b)} "
        f"title {quoted(o + ('' if len(builds) == 1 else ', ' + b.label))}"
        for i, (b, o) in enumerate(series))
    return ('set title "bitcount measure: median processor time per MB counted, '
            f'{strings:,} strings"\n'
            'set xlabel "string length range (bytes)"\nset ylabel "ms per MB"\n'
            "set style data histograms\nset style histogram clustered gap 1\n"
            "set style fill solid 0.8 border -1\nset yrange [0:*]\n"
            f"plot {plots}\n")


def _sites_plot(builds: list[BuildFigures], data: Path) -> str | None:
    panels = []
    for bf in builds:
        build, cell = bf.build, bf.featured
        if cell is None:
            continue
        sims = [cell.simulation.get(o) for o in ORDERS]
        if not all(isinstance(s, Simulation) and s.sites for s in sims):
            continue
        d = cell.dataset
        panels.append((f"{build.label}: lengths {d.range}, {d.strings:,} strings",
                       list(zip(ORDERS, ORDERS, sims))))
    return _site_panels(panels, "string_bit_count: mispredicted share per branch site "
                        "(simulated)", data)


def _file_sites_plot(exp: Experiment, data: Path) -> str | None:
    """A panel per user's file and build: its sites' simulated misses in
    each of its orders that has them (an order may have failed alone)."""
    panels = []
    shown = names.tails(c.dataset.label for c in exp.cells if c.dataset.is_file)
    for cell in exp.cells:
        d = cell.dataset
        if not d.is_file:
            continue
        sims = [(o, d.shown(o), cell.simulation.get(o)) for o in ORDERS]
        sims = [x for x in sims if isinstance(x[2], Simulation) and x[2].sites]
        if not sims:
            continue
        who = "" if len(exp.builds) == 1 else f"{cell.build.label}: "
        panels.append((f"{who}{shown[d.label]}, {d.simulated_strings or d.strings:,} strings "
                       "simulated",
                       sims))
    return _site_panels(panels, "string_bit_count over each file: mispredicted share per "
                        "branch site (simulated)", data)


def _site_panels(panels, heading: str, data: Path) -> str | None:
    """A panel of bars per (title, [(order, name shown, simulation)]): each
    site's mispredicted share in each order, coloured by the order."""
    if not panels:
        return None
    with data.open("w") as f:
        for _, sims in panels:
            for site in dict.fromkeys(x.site for _, _, s in sims for x in s.sites):
                vals = []
                for _, _, s in sims:
                    x = next((x for x in s.sites if x.site == site), None)
                    share = 100.0 * x.mispredicted / x.branches if x and x.branches else 0.0
                    vals.append(f"{share:.4f}")
                f.write(f"\"{site}\" " + " ".join(vals) + "\n")
            f.write("\n\n")
    # A panel of its own height each, the picture as tall as they need:
    # the heading and one key above them all, nothing drawn over another.
    top, panel = 90, 250
    height = top + panel * len(panels)
    script = [_size(1000, height).rstrip("\n"),
              f"set multiplot title {quoted(heading)}",
              "set style data histograms", "set style histogram clustered gap 1",
              "set style fill solid 0.8 border -1", "set yrange [0:*]",
              'set xtics font ",10"', "set lmargin 10", "set rmargin 3", "set tmargin 2",
              "set bmargin 2", 'set ylabel "% mispredicted"',
              f"set key horizontal center top at screen 0.5,{1 - 45 / height:.5f}"]
    for i, (title, sims) in enumerate(panels):
        if i == 1:
            script.append("unset key")
        script.append(f"set size 1,{panel / height:.5f}")
        script.append(f"set origin 0,{1 - (top + panel * (i + 1)) / height:.5f}")
        script.append(f"set title {quoted(title)}")
        script.append("plot " + ", ".join(
            f"{quoted(data)} index {i} using {j + 2}{':xtic(1)' if j == 0 else ''} {_colour(o)} "
            f"title {quoted(name)}" for j, (o, name, _) in enumerate(sims)))
    script.append("unset multiplot")
    return "\n".join(script) + "\n"


def _log_tics(ks: list[int]) -> str:
    """Tics at 1 and 3 times the powers of ten the ks span, with thousands
    separators; at the ks themselves where that gives fewer than two."""
    lo, hi = min(ks), max(ks)
    steps = [m * 10 ** e for e in range(len(str(hi)) + 1) for m in (1, 3)]
    tics = [t for t in steps if lo <= t <= hi]
    if len(tics) < 2:
        tics = sorted(set(ks))
    return ", ".join(f'"{t:,}" {t}' for t in tics)


DASHES = (1, 2, 4, 5)  # a dash type per W


def _probe_blocks(exp: Experiment):
    """(build, capacity, points in order of k) for every W of every build."""
    for b in exp.builds:
        probed = exp.probe.get(str(b.path))
        for cap in probed.capacities if probed else []:
            points = sorted(cap.points, key=lambda p: p.k)
            if points:
                yield b, cap, points


def _probe_plot(exp: Experiment, data: Path, lengths: tuple[int, int]) -> str | None:
    """ns a string against k, generated and sorted, per build and W, with
    each C(W) marked."""
    blocks = list(_probe_blocks(exp))
    if not blocks:
        return None
    builds = list(dict.fromkeys(b for b, _, _ in blocks))
    repeats = sorted({cap.repeat for _, cap, _ in blocks})
    series, marks, ks = [], [], []
    with data.open("w") as f:
        for b, cap, points in blocks:
            for order in ("generated", "sorted", "branch-free"):
                if not all(p.ns.get(order) for p in points):
                    continue
                for p in points:
                    ks.append(p.k)
                    f.write(f"{p.k} {p.median_ns(order):.6f}\n")
                f.write("\n\n")
                name = f"{order}, W {cap.repeat:,}" + ("" if len(builds) == 1 else f", {b.label}")
                series.append(f"{quoted(data)} index {len(series)} using 1:2 with linespoints "
                              f"{_point(builds, b)} {_colour(order)} "
                              f"dashtype {DASHES[repeats.index(cap.repeat) % len(DASHES)]} "
                              f"title {quoted(name)}")
            # Where the learned share crosses one half, else the bracket's
            # learned end.
            at = cap.crossing.value if cap.crossing and cap.crossing.value else cap.learned
            if at is not None:
                marks.append(f"set arrow from {at:g},graph 0 to {at:g},graph 1 "
                             f'nohead dashtype 3 linecolor rgb "black"\n'
                             f'set label "C({cap.repeat:,})" at {at:g},graph 0.95 '
                             "left offset 0.5,0")
    shown = "{}-{}".format(*lengths)
    # Counts on the log axis get thousands separators, as everywhere else.
    xaxis = (f"set xtics rotate by -30 ({_log_tics(ks)})\n"
             f"set xrange [{min(ks) / 1.5:g}:{max(ks) * 1.5:g}]\n")
    return ('set title "The same k strings walked again and again: ns a string, lengths '
            f'{shown}"\n'
            f'set xlabel "k strings walked (log scale)"\nset logscale x 10\n{xaxis}'
            'set ylabel "median ns a string of the timed walk"\nset yrange [0:*]\n'
            + "\n".join(marks) + ("\n" if marks else "")
            + f"plot {', '.join(series)}\n")


def _learning_plot(exp: Experiment, data: Path, lengths: tuple[int, int]) -> str | None:
    """Each learning curve: the median ns a string of each group of walks
    (1, 2-3, 4-7, ...) against the group's middle walk (log scale)."""
    curves = [(b, c) for b in exp.builds
              for c in (exp.probe[str(b.path)].curves if exp.probe.get(str(b.path)) else [])]
    if not curves:
        return None
    builds = list(dict.fromkeys(b for b, _ in curves))
    sizes = sorted({c.k for _, c in curves})
    series = []
    with data.open("w") as f:
        for b, c in curves:
            for first, last, median in c.groups:
                f.write(f"{(first * last) ** 0.5:.3f} {median:.6f}\n")
            f.write("\n\n")
            name = f"{c.order}, {c.k:,} strings" + ("" if len(builds) == 1 else f", {b.label}")
            series.append(f"{quoted(data)} index {len(series)} using 1:2 with linespoints "
                          f"{_colour(c.order)} "
                          f"dashtype {DASHES[sizes.index(c.k) % len(DASHES)]} title {quoted(name)}")
    shown = "{}-{}".format(*lengths)
    return (f'set title "Walks never seen before, learned walk by walk: lengths {shown}"\n'
            'set xlabel "walk: groups 1, 2-3, 4-7, ... (log scale)"\nset logscale x 2\n'
            'set ylabel "median ns a string of the group (monotonic clock)"\n'
            "set yrange [0:*]\n"
            f"plot {', '.join(series)}\n")


# A colour per model, none an order's, and black for this processor: the
# models' picture shows one order, generated, so its colours say the model.
MODEL_COLOURS = ("#e69f00", "#56b4e9", "#8c564b", "#999999", "#aa4499", "#882255", "#332288",
                 "#ddcc77")
PROCESSOR_COLOUR = "#000000"


# The models' kinds from the simplest up; within a kind, by size.
MODEL_KINDS = ("valgrind", "bimodal", "gshare", "tage", "perceptron")


def model_order(name: str) -> tuple:
    """A fixed order of models by kind and then size: tage-8k, tage-32k,
    tage-64k; gshare-12-14 before gshare-16-16."""
    kind, _, rest = name.partition("-")
    sizes = tuple(int(x.rstrip("k")) for x in rest.split("-") if x.rstrip("k").isdigit())
    known = MODEL_KINDS.index(kind) if kind in MODEL_KINDS else len(MODEL_KINDS)
    return known, kind, sizes, name


def _model_blocks(exp: Experiment):
    """(build, its models' capacities, its probe run) for every build with
    model capacities, the models in their fixed order."""
    for b in exp.builds:
        caps = exp.model_capacity.get(str(b.path))
        if caps:
            yield (b, sorted(caps, key=lambda c: (model_order(c.model), c.repeat)),
                   exp.probe.get(str(b.path)))


def _processor_walks(probed) -> list[tuple[object, list[tuple[int, float]]]]:
    """Per W of the probe, its walks' estimated generated-order misses a
    string, by k; walks without an estimate are left out."""
    if not probed:
        return []
    figs = [f for f in memorisation.point_figures(probed) if f.implied["generated"] is not None]
    return [(cap, sorted((f.point.k, f.implied["generated"]) for f in figs
                         if f.point.repeat == cap.repeat)) for cap in probed.capacities]


def _capacity_mark(cap, n: int) -> str:
    """The processor's C(W): a band from learned to not learned, else a
    line at the one bound found; the n-th mark's label a line below the
    one before, so that no two overlap."""
    w = f"C({cap.repeat:,})"
    height = 0.95 - 0.07 * ((n - 1) % 8)
    if cap.learned is not None and cap.not_learned is not None:
        mid = (cap.learned * cap.not_learned) ** 0.5
        return (f"set object {n} rect from {cap.learned},graph 0 to {cap.not_learned},graph 1 "
                'fillcolor rgb "#e8e8e8" fillstyle solid 1.0 noborder behind\n'
                f'set label {n} "{w}" at {mid:g},graph {height:.2f} center')
    if cap.learned is None and cap.not_learned is None:
        return ""
    at, text = ((cap.learned, f"{w} >= {cap.learned:,}") if cap.learned is not None else
                (cap.not_learned, f"{w} < {cap.not_learned:,}"))
    return (f'set arrow {n} from {at},graph 0 to {at},graph 1 nohead dashtype 3 linecolor rgb '
            f'"black"\nset label {n} "{text}" at {at},graph {height:.2f} left offset 0.5,0')


def _w_style(builds, build, w: int) -> str:
    """The w-th W told apart by more than its dashes: the first W a thick
    line with filled points, the next thinner with open ones (a build
    keeps its shape)."""
    filled = POINT_TYPES[builds.index(build) % len(POINT_TYPES)]
    return (f"pointtype {filled - (w % 2)} linewidth {2 if w == 0 else 1} "
            f"dashtype {DASHES[w % len(DASHES)]}")


def _models_plot(exp: Experiment, data: Path, lengths: tuple[int, int]) -> str | None:
    """Each model's misses a string of the generated walk against k, per
    W, beside this processor's estimated ones, its C(W) marked."""
    blocks = list(_model_blocks(exp))
    if not blocks:
        return None
    builds = [b for b, _, _ in blocks]
    names = sorted({c.model for _, caps, _ in blocks for c in caps}, key=model_order)
    repeats = sorted({c.repeat for _, caps, _ in blocks for c in caps}
                     | {c.repeat for _, _, p in blocks for c in (p.capacities if p else [])})
    series, marks, ks = [], [], []

    def add(rows, colour, name, b, repeat):
        if not rows:
            return
        with data.open("a") as f:
            f.writelines(f"{k} {v:.6f}\n" for k, v in rows)
            f.write("\n\n")
        ks.extend(k for k, _ in rows)
        name += f", W {repeat:,}" + ("" if len(builds) == 1 else f", {b.label}")
        series.append(f"{quoted(data)} index {len(series)} using 1:2 with linespoints "
                      f'{_w_style(builds, b, repeats.index(repeat))} linecolor rgb "{colour}" '
                      f"title {quoted(name)}")

    data.write_text("")
    for b, caps, probed in blocks:
        for c in caps:
            colour = MODEL_COLOURS[names.index(c.model) % len(MODEL_COLOURS)]
            add([(p.k, p.generated) for p in c.points], colour, c.model, b, c.repeat)
        for cap, rows in _processor_walks(probed):
            add(rows, PROCESSOR_COLOUR, "this processor (est.)", b, cap.repeat)
            marks.append(_capacity_mark(cap, len(marks) + 1))
    if not series:
        return None
    shown = "{}-{}".format(*lengths)
    marks = [m for m in marks if m]
    return ('set title "Predictor models and this processor: misses a string of the '
            f'generated walk, lengths {shown}"\n'
            'set xlabel "k strings walked (log scale)"\nset logscale x 10\n'
            f"set xtics rotate by -30 ({_log_tics(ks)})\n"
            f"set xrange [{min(ks) / 1.5:g}:{max(ks) * 1.5:g}]\n"
            'set ylabel "mispredictions a string of the counted walk"\nset yrange [0:*]\n'
            + "".join(m + "\n" for m in marks) + f"plot {', '.join(series)}\n")


PICTURES = ("ratio_by_range.png", "ratio_by_count.png", "time_per_mb.png", "branch_sites.png",
            "file_ratios.png", "file_sites.png", "memorisation.png", "learning.png", "models.png")


def draw(j: Judged, out: Path, warn, sites_explained: bool,
         shown: dict[str, Shown] | None = None, fail=None) -> list[Path]:
    """Every plot of the judged record that can be drawn; warns once per
    plot that can't, unless the reason (no simulation) was given already.
    A picture lost to a full or failing disk is a failure of the step,
    said through fail(text) (warn where not given); a gnuplot that can't
    draw it is a warning. Where `shown` is given, each picture there are
    figures for is put in it by its PNG's name: drawn again as SVG, or why
    it isn't there."""
    shown = {} if shown is None else shown
    fail = fail or warn
    if not shutil.which("gnuplot"):
        warn("gnuplot isn't installed: no plots (on Debian: apt-get install gnuplot-nox); "
             "the figures are complete without them")
        _none_drawn(j, shown, "gnuplot isn't installed (on Debian: apt-get install "
                              "gnuplot-nox), so no picture was drawn")
        return []
    try:
        with _scratch() as scratch:
            return _draw_all(j, out, scratch, warn, fail, sites_explained, shown)
    except OSError as e:
        # A full scratch disk costs the pictures, never the results.
        why = (f"no plots: their data can't be written in "
               f"{e.filename or tempfile.gettempdir()}: {e.strerror or e}")
        fail(why)
        _none_drawn(j, shown, why)
        return []


@contextlib.contextmanager
def _scratch():
    """A folder for the plots' data, named and marked as the run's scratch
    is, so that a later run removes it where this one was killed."""
    with tempfile.TemporaryDirectory(prefix="bitcount-experiment-plots-") as folder:
        owner = runner.hold_scratch(Path(folder))
        try:
            yield Path(folder)
        finally:
            os.close(owner)


def _none_drawn(j: Judged, shown: dict[str, Shown], why: str) -> None:
    """Every picture there are figures for, none drawn, for why."""
    try:
        with _scratch() as scratch:
            wanted = [f"{name}.png" for name in scripts(j, scratch)]
    except OSError:
        wanted = list(PICTURES)
    shown.update({name: Shown(why=why) for name in wanted if name not in shown})


def scripts(j: Judged, scratch: Path) -> dict[str, str]:
    """The gnuplot script of every picture there are figures for, by name,
    with its data written in scratch."""
    # What is held of the settings is read here, once; each plot gets the
    # values it draws.
    exp, strings, lengths, cfs = j.record, j.held.strings, j.held.count_lengths, j.cells
    jobs = {}
    for sweep, name, xlabel in (("length", "ratio_by_range", "string length range (bytes)"),
                                ("count", "ratio_by_count", "strings in the file"),
                                ("file", "file_ratios", "file")):
        mine = [cf for cf in cfs if sweep in cf.cell.dataset.axes]
        if not mine:
            continue
        held = {"length": f"{strings:,} strings",
                "count": "lengths {}-{}".format(*lengths),
                "file": "each file as it was read"}[sweep]
        title = f"bitcount measure: each order's time over sorted's, {held}"
        jobs[name] = _ratio_plot(mine, sweep, exp.builds, title, xlabel, scratch / f"{name}.dat")
    length_cfs = [c for c in cfs if "length" in c.cell.dataset.axes]
    if length_cfs:
        jobs["time_per_mb"] = _time_plot(length_cfs, exp.builds, strings,
                                         scratch / "time_per_mb.dat")
    # Each of these draws nothing where the run has none of its figures.
    for name, plot in (("branch_sites", lambda e, d: _sites_plot(j.builds, d)),
                       ("file_sites", _file_sites_plot),
                       ("memorisation", lambda e, d: _probe_plot(e, d, lengths)),
                       ("learning", lambda e, d: _learning_plot(e, d, lengths)),
                       ("models", lambda e, d: _models_plot(e, d, lengths))):
        job = plot(exp, scratch / f"{name}.dat")
        if job is not None:
            jobs[name] = job
    return jobs


def _draw_all(j: Judged, out: Path, scratch: Path, warn, fail, sites_explained: bool,
              shown: dict[str, Shown]):
    drawn: list[Path] = []
    try:
        _draw_each(j, out, scratch, warn, fail, sites_explained, drawn, shown)
    except runner.Interrupted:
        # The run is being stopped: the pictures drawn so far are kept, and
        # an interrupted gnuplot is no picture that failed.
        _none_drawn(j, shown, "the run was stopped before it was drawn")
    return drawn


def _draw_each(j: Judged, out: Path, scratch: Path, warn, fail, sites_explained: bool,
               drawn: list[Path], shown: dict[str, Shown]) -> None:
    terminal = _terminal()
    jobs, exp = scripts(j, scratch), j.record
    # An interrupted run may simply not have reached the simulations, and a
    # run of the user's files alone has no generated row to show.
    told = sites_explained or exp.partial
    for name, wanted in (("branch_sites", any(not d.is_file for d in exp.datasets)),
                         ("file_sites", any(d.is_file for d in exp.datasets))):
        if name not in jobs and wanted and not told:
            warn(f"no branch-site figures: {name}.png not drawn")
    problems: dict[str, list[str]] = {}
    for name, script in jobs.items():
        png = out / f"{name}.png"
        problem = _draw(script, png, scratch, terminal)
        if problem is None:
            drawn.append(png)
            shown[png.name] = _svg(script, name, scratch)
        else:
            png.unlink(missing_ok=True)
            problems.setdefault(problem, []).append(png.name)
            shown[png.name] = Shown(why=f"gnuplot couldn't draw it: {problem}")
    # One warning per cause: a broken gnuplot fails every picture alike.
    for problem, pictures in problems.items():
        (fail if isinstance(problem, NoRoom) else warn)(
            f"gnuplot couldn't draw {', '.join(pictures)}: {problem}")
