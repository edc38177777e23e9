"""The report: built once as sections (title, legend, table, sentences),
then rendered for the terminal (at most 100 columns) and as Markdown that
pastes into a README or an issue."""
from __future__ import annotations

from dataclasses import dataclass, field

from . import UNAVAILABLE, explain, figures, machine, memorisation, names
from .figures import CellFigures
from .model import BASELINE, ORDERS, Build, Experiment, Simulation
from .tables import fixed, md_table, wrap
from .tables import interval_text as _interval

AXES = (("length", "Length sweep"), ("count", "Count sweep"))
SWEEP_HEAD = ["range", "strings", "MB", "order", "median ms", "ns/string", "ns/byte", "cv %",
              "ratio (CI)", "sim miss"]
SITE_HEAD = ["site"] + list(ORDERS)
# Columns of words, left-aligned on the terminal; the others hold figures.


@dataclass
class Table:
    """A further table of a section, under a line that says what it holds."""
    caption: str
    head: list[str]
    groups: list[list[list[str]]]


@dataclass
class Section:
    title: str
    legend: list[str] = field(default_factory=list)
    head: list[str] = field(default_factory=list)
    # Groups of rows: the terminal sets a blank line between groups.
    groups: list[list[list[str]]] = field(default_factory=list)
    sentences: list[str] = field(default_factory=list)
    tables: list[Table] = field(default_factory=list)  # after the first


@dataclass
class Report:
    title: str
    partial: bool
    about: list[str]  # the machine, the command, the cost: for the record
    legend: list[str]
    sections: list[Section]
    warnings: list[str]


def _pct(value: float | None, digits: int = 1) -> str:
    if value is None:
        return UNAVAILABLE
    return f"{value:.{digits}f}%" if value >= 0.1 or value == 0 else f"{value:.2g}%"


def _sim_pct(sim) -> str:
    if sim is None or not isinstance(sim, Simulation):
        return UNAVAILABLE
    return _pct(sim.mispredicted_pct, 1 if sim.mispredicted_pct >= 1 else 2)


def sweep_caption(exp: Experiment, axis: str) -> str:
    s = exp.settings
    if axis == "length":
        return f"{s.strings:,} strings in every row"
    return "lengths {}-{} in every row".format(*s.count_lengths)


def table_rows(cf: CellFigures) -> list[list[str]]:
    d = cf.cell.dataset
    rows = []
    for i, order in enumerate(ORDERS):
        o = cf.orders[order]
        rows.append([(d.label if d.is_file else d.range) if i == 0 else "",
                     f"{d.strings:,}" if i == 0 else "",
                     f"{d.bytes / 1e6:.2f}" if i == 0 else "", d.shown(order),
                     f"{o.summary.median:.3f}", f"{o.ns_per_string:.2f}",
                     f"{o.ns_per_byte:.2f}", f"{o.summary.cv_pct:.1f}",
                     "1 (baseline)" if o.baseline else _interval(o.ratio),
                     _sim_pct(o.simulation)])
    return rows


def faster_sentence(cf: CellFigures, build_prefix: str = "") -> str:
    d = cf.cell.dataset
    gen = cf.orders["generated"]
    sim = (f"simulated mispredictions {_sim_pct(gen.simulation)} -> "
           f"{_sim_pct(cf.orders[BASELINE].simulation)}")
    if not isinstance(gen.simulation, Simulation):
        sim = "simulated mispredictions unavailable"
    return f"{build_prefix}{d.range}, {d.strings:,} strings: {explain.verdict(gen.ratio)}; {sim}"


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


def _prefix(exp: Experiment, build: Build) -> str:
    return f"{build.label}: " if len(exp.builds) > 1 else ""


def sweep_sections(exp: Experiment) -> list[Section]:
    """A table per sweep and build that has rows, a sentence per row."""
    sections = []
    for axis, title in AXES:
        for build in exp.builds:
            cfs = [cf for cf in figures.all_of(exp) if cf.cell.build is build
                   and axis in cf.cell.dataset.axes]
            if not cfs:
                continue
            section = Section(f"{title}: {sweep_caption(exp, axis)}, {build.label}",
                              head=SWEEP_HEAD, groups=[table_rows(cf) for cf in cfs])
            for cf in cfs:
                section.sentences.append(faster_sentence(cf, _prefix(exp, build)))
                if (c := control_sentence(cf)) is not None:
                    section.sentences.append(c)
            if (r := explain.reversed_sentence(cfs)) is not None:
                section.sentences.append(r)
            sections.append(section)
    return sections


FILE_HEAD = ["file"] + SWEEP_HEAD[1:]


def file_sections(exp: Experiment) -> list[Section]:
    """A table of the user's files per build: each file's own order against
    a random one, and what sorting would gain; no control warning, for a
    file's order is no random draw."""
    sections = []
    for build in exp.builds:
        cfs = [cf for cf in figures.all_of(exp) if cf.cell.build is build
               and cf.cell.dataset.is_file]
        if not cfs:
            continue
        section = Section(f"Your files, {build.label}",
                          legend=["file: as the command line named it; given: its lines in "
                                  "their own order; shuffled: the random baseline"],
                          head=FILE_HEAD, groups=[table_rows(cf) for cf in cfs])
        for cf in cfs:
            section.sentences.append(_prefix(exp, build) + explain.file_headline(cf))
            section.sentences += explain.file_why(cf)
        sections.append(section)
    return sections


def site_rows(cell) -> list[list[str]] | None:
    """Per site, the mispredicted share of its branches in each order, and
    its branches per string; None without every order's site figures."""
    sims = {o: cell.simulation.get(o) for o in ORDERS}
    if not all(isinstance(s, Simulation) and s.sites for s in sims.values()):
        return None
    rows = []
    for name in [f.site for f in sims["generated"].sites]:
        row = [name]
        for o in ORDERS:
            f = next((f for f in sims[o].sites if f.site == name), None)
            if f is None or f.branches == 0:
                row.append("-")
            else:
                row.append(f"{_pct(100.0 * f.mispredicted / f.branches)} of "
                           f"{f.branches / cell.dataset.strings:.2f}/str")
        rows.append(row)
    return rows


def site_sections(exp: Experiment) -> list[Section]:
    sections = []
    for build in exp.builds:
        cell = figures.featured_cell(exp, build)
        rows = None if cell is None else site_rows(cell)
        if rows is not None:
            sections.append(Section(
                f"Branch sites: {cell.dataset.name}, {build.label}",
                legend=["site: a conditional branch of string_bit_count, by the work it does",
                        "each order: the simulated mispredicted share of the site's branches, "
                        "of its branches per string"],
                head=SITE_HEAD, groups=[rows]))
    return sections


def _pair(g: float | None, s: float | None) -> str:
    return UNAVAILABLE if g is None or s is None else f"{g:.2f}>{s:.2f}"


def probe_rows(figs, hardware: bool) -> list[list[str]]:
    rows = []
    for f in figs:
        p = f.point
        hw = _pair(*(None if (m := p.hardware_median("misses", o)) is None else m / p.k
                     for o in ("generated", "sorted")))
        rows.append([f"{p.k * p.copies:,}", f"{p.repeat:,}", f"{p.median_ns('generated'):.2f}",
                     f"{p.median_ns('sorted'):.2f}", _interval(p.interval()),
                     "{}/{}".format(*f.learned_pairs), f.verdict,
                     _pair(p.simulated_misses_per_string("generated"),
                           p.simulated_misses_per_string("sorted")),
                     _pair(f.implied["generated"], f.implied["sorted"])]
                    + ([hw] if hardware else []))
    return rows


PROBE_HEAD = ["k", "W", "gen ns", "sorted ns", "gen/sorted (CI)", "learned", "verdict",
              "sim miss", "est. miss"]
PROBE_LEGEND = [
    "k: strings in the walk, every size walked pair after pair in turn; W: untimed walks of "
    "them before each timed one",
    "gen ns, sorted ns: the median ns per string of the timed walk, in each order "
    "(memorisation.csv adds the branch-free walk's, timed in the same pairs)",
    "gen/sorted: the median of the pair-by-pair ratios, with its interval",
    "learned: the pairs whose generated walk ran within the line of their own branch-free "
    "walk, of all; verdict: learned or not learned where most pairs were or were not, by more "
    "than one pair, else undecided",
    "sim miss: simulated misses per string on one pass, generated>sorted",
    "est. miss: estimated hardware misses per string, generated>sorted: the time above "
    "the same pair's branch-free walk over the cost of one miss",
]


def _probe_sentences(exp: Experiment, probed) -> list[str]:
    lengths = exp.settings.count_lengths
    per_string = memorisation.branches_per_string(probed)
    out = []
    for cap in probed.capacities:
        out.append(memorisation.verdict_sentence(cap))
        if (c := memorisation.capacity_sentence(cap, lengths, per_string,
                                                probed.branches_all)) is not None:
            out.append(c)
    out += [s for s in (memorisation.phase_sentence(probed),) if s]
    out += memorisation.falling_sentences(probed)
    if (e := memorisation.effect_sentence(probed)) is not None:
        out.append(e)
    figs = memorisation.point_figures(probed)
    kinds = {f.baseline for f in figs if f.baseline}
    if kinds:
        out.append("The estimated misses are reckoned from " + " and ".join(sorted(kinds))
                   + " of the same strings; rows without one say unavailable")
    elif any(f.point.form == "branch-free" for f in figs):
        out.append("This build is branch-free: its own walk is the baseline, so no misses "
                   "are estimated")
    out += [memorisation.curve_sentence(c) for c in probed.curves]
    if probed.curves:
        out.append("Each walk of the learning curves was timed with the monotonic clock, "
                   "the probe pinned to one CPU, after an untimed branch-free walk of the "
                   "same strings warmed their memory; the branch-free curve is that loop's, "
                   "over strings of its own")
    if probed.capacities and (p := memorisation.period_sentence(
            probed, probed.capacities[-1])) is not None:
        out.append(p)
    if (m := memorisation.miss_cost_sentence(probed.miss_cost)) is not None:
        out.append(m)
    return out


def probe_sections(exp: Experiment) -> list[Section]:
    sections = []
    for build in exp.builds:
        probed = exp.probe.get(str(build.path))
        if not probed or not probed.points:
            continue
        figs = memorisation.point_figures(probed)
        hardware = any(f.point.misses for f in figs)
        head = PROBE_HEAD + (["hw miss"] if hardware else [])
        legend = PROBE_LEGEND + (["hw miss: the processor's own count of mispredictions "
                                  "per string, generated>sorted"] if hardware else [])
        groups = [probe_rows([f for f in figs if f.point.repeat == cap.repeat], hardware)
                  for cap in probed.capacities]
        sections.append(Section(
            f"Memorisation: the same k strings walked again and again, {build.label}",
            legend=legend, head=head, groups=groups,
            sentences=_probe_sentences(exp, probed)))
    return sections


MODEL_HEAD = ["model", "generated", "sorted", "sorted/generated"]
MODEL_CAPACITY_HEAD = ["model", "W", "C(W)", "sorted/generated"]
MODELS_LEGEND = [
    "model: bitcount-replay plays string_bit_count's exact branches through it, starting "
    "afresh; simulated: the figure the sim miss columns show",
    "generated, sorted: the mispredicted share of the function's conditional branches; "
    "sorted/generated: the ratio of their mispredictions",
    "C(W): the largest walk of k strings learned after W untimed walks lies between learned "
    "and not learned, k strings; a model's walk is learned when its generated walk misses at "
    "most a quarter as often a string as the model's own walk it can't learn (the largest "
    "probe walk, warmed), its scan starting at 2 strings; this processor's C(W) is where "
    "half its pairs stop being learned, each against the same pair's branch-free walk, with "
    "its 95% interval",
    "sorted/generated beside C(W): a model's misses per string of a walk it can't learn (the "
    "largest probe walk at W 1); this processor's estimated ones at its largest walk at that W",
]


def _share(run) -> str:
    """A model's mispredicted share, as the sim miss column shows one."""
    if run is None or run.rate is None:
        return UNAVAILABLE
    return _pct(100 * run.rate, 1 if run.rate >= 0.01 else 2)


def _of(runs, name: str):
    return next((m for m in runs if m.name == name), None) if isinstance(runs, list) else None


def model_rows(cell, source: str | None) -> list[list[str]]:
    """Per model, its mispredicted share in generated and sorted order and
    the ratio of its mispredictions; then the simulated figure."""
    runs = {o: cell.models.get(o) for o in ("generated", BASELINE)}
    names = dict.fromkeys(m.name for r in runs.values() if isinstance(r, list) for m in r)
    rows = []
    for name in names:
        g, s = _of(runs["generated"], name), _of(runs[BASELINE], name)
        rows.append([name, _share(g), _share(s),
                     f"{s.mispredictions / g.mispredictions:.2f}" if g and s and
                     g.mispredictions else UNAVAILABLE])
    g, s = (cell.simulation.get(o) for o in ("generated", BASELINE))
    both = isinstance(g, Simulation) and isinstance(s, Simulation)
    rows.append([f"simulated ({source or 'unknown'})", _sim_pct(g), _sim_pct(s),
                 f"{s.mispredicted / g.mispredicted:.2f}" if both and g.mispredicted
                 else UNAVAILABLE])
    return rows


def model_capacity_rows(caps, probed) -> list[list[list[str]]]:
    """A group per model, a row per W, and this processor's group last."""
    groups = []
    for name in dict.fromkeys(c.model for c in caps):
        mine = sorted((c for c in caps if c.model == name), key=lambda c: c.repeat)
        groups.append([[name if i == 0 else "", f"{c.repeat:,}", explain.model_bounds(c),
                        UNAVAILABLE if c.ratio is None else f"{c.ratio:.2f}"]
                       for i, c in enumerate(mine)])
    rows = []
    for i, cap in enumerate(probed.capacities if probed else []):
        got = explain.processor_ratio(probed, cap.repeat)
        c = cap.crossing
        shown = (f"{c.value:,.0f} ({memorisation.bound_text(c.low)}-"
                 f"{memorisation.bound_text(c.high)})" if c and c.value else
                 explain.bounds_text(cap.learned, cap.not_learned, cap.skipped))
        rows.append(["this processor" if i == 0 else "", f"{cap.repeat:,}", shown,
                     UNAVAILABLE if got is None or got[1] is None
                     else f"{got[1]:.2f} at {got[0]:,}"])
    groups += [rows] if rows else []
    # One W: a row per model, no blank line between them.
    return [[r for g in groups for r in g]] if all(len(g) == 1 for g in groups) else groups


def source_sentence(exp: Experiment, build: Build) -> str:
    """Where the build's sim miss columns came from, and why from there."""
    key = str(build.path)
    a = exp.agreement.get(key) or {}
    has = any(isinstance(s, Simulation) for c in exp.cells if c.build is build
              for s in c.simulation.values())
    if exp.simulation_source.get(key) == "replay" and has:
        head = "The sim miss figures come from bitcount-replay's model of valgrind's predictor"
        if not a.get("passed"):
            return f"{head}, as --simulation replay asked; {_check_state(exp, key)}"
        gap = a.get("worst_gap_pct")
        worst = ("no site missed often enough to measure a gap" if gap is None
                 else f"worst site {_pct(gap, 2)} off")
        return (f"{head}, which matched callgrind on {len(a.get('files', [])):,} files of up "
                f"to {a.get('strings_per_file', 0):,} strings ({worst})")
    if has:
        return f"The sim miss figures come from callgrind: {_check_state(exp, key)}"
    return f"This build has no simulated figures: {_check_state(exp, key)}"


def _check_state(exp: Experiment, key: str) -> str:
    """What became of the check of the replay against callgrind."""
    a = exp.agreement.get(key)
    if a is None:
        why = exp.models_problem.get(key)
        return f"bitcount-replay wasn't used ({why})" if why else "the replay wasn't checked"
    if a.get("passed") is None:
        return f"the replay's check against callgrind didn't run: {a.get('why', 'no reason')}"
    files = a.get("files", [])
    if a["passed"]:
        return (f"the replay matched callgrind on {len(files):,} files, but "
                + ("--simulation callgrind asked for callgrind's own"
                   if exp.settings.simulation == "callgrind" else "gave no figures here"))
    bad = [f for f in files if f.get("problem") or f.get("disagreements")]
    first = bad[0] if bad else {}
    what = first.get("problem") or "; ".join(first.get("disagreements", [])[:1])
    return (f"the replay's model disagreed with callgrind on {len(bad):,} of {len(files):,} "
            f"files" + (f" ({first.get('file')}: {what})" if what else ""))


def count_cell(exp: Experiment, build: Build):
    """The count sweep's largest file with model figures."""
    cells = [c for c in exp.cells if c.build is build and "count" in c.dataset.axes
             and any(isinstance(r, list) for r in c.models.values())]
    return max(cells, key=lambda c: c.dataset.strings, default=None)


def models_sections(exp: Experiment) -> list[Section]:
    sections = []
    for build in exp.builds:
        key = str(build.path)
        cell, caps = count_cell(exp, build), exp.model_capacity.get(key, [])
        # Nothing of the replay to tell: no models, no simulation, or
        # callgrind's with the replay never tried (--models none).
        source = exp.simulation_source.get(key)
        tried = source == "replay" or (source is not None and (
            key in exp.agreement or key in exp.models_problem))
        if cell is None and not caps and not tried:
            continue
        section = Section(f"Predictor models, {build.label}", legend=MODELS_LEGEND)
        if cell is not None:
            section.tables.append(Table(
                f"{cell.dataset.name}, the count sweep's largest file", MODEL_HEAD,
                [model_rows(cell, exp.simulation_source.get(key))]))
        probed = exp.probe.get(key)
        if caps:
            lo, hi = exp.settings.count_lengths
            section.tables.append(Table(
                f"C(W) over walks of strings of {lo}-{hi} bytes: each model's over the "
                "probe's own strings and branch addresses, and this processor's",
                MODEL_CAPACITY_HEAD, model_capacity_rows(caps, probed)))
            section.sentences.append(explain.models_sentence(caps, probed))
        if not section.tables:
            section.legend = []
        section.sentences.append(source_sentence(exp, build))
        sections.append(section)
    return sections


def context_line(exp: Experiment) -> str:
    m = exp.context
    builds = "; ".join(f"`{b.shown}` ({b.label}, {b.build_type})" for b in exp.builds)
    return (f"{m['date']}, {machine.cpu_line(m)}, {m['cpus']} CPUs ({m['usable_cpus']} usable), "
            f"{m['system']}; builds: {builds}")


def cost_line(exp: Experiment) -> str:
    """What the run took: rounds per file and the wall-clock time in all."""
    rounds = [len([r for r in c.runs[BASELINE] if not r.warmup]) for c in exp.cells
              if c.failure is None]
    lo, hi = (min(rounds), max(rounds)) if rounds else (0, 0)
    per_file = (f"{lo} round{'s' if lo != 1 else ''}" if lo == hi
                else f"{lo} to {hi} rounds")
    wall = exp.context.get("wall_s")
    took = (f"{wall:.{0 if wall >= 10 else 1}f} s of wall-clock time" if wall is not None
            else "an unknown time")
    return (f"{per_file} per file; the run took {took}, timings, probe and "
            "simulations together.")


def answer_sections(exp: Experiment) -> list[Section]:
    """The headline per build, then its why."""
    heads = [h for b in exp.builds if (h := explain.headline(exp, b)) is not None]
    heads += [_prefix(exp, cf.cell.build) + explain.file_headline(cf)
              for cf in figures.all_of(exp) if cf.cell.dataset.is_file]
    sections = [Section("The answer on this machine", sentences=heads)] if heads else []
    for b in exp.builds:
        reasons = explain.why(exp, b)
        if reasons:
            sections.append(Section(f"Why, {b.label}", sentences=reasons))
    return sections


def build(exp: Experiment) -> Report:
    """The one model of the report that both renderings show."""
    legend = [
        "range: the strings' lengths in bytes; strings: how many; MB: the strings' size, a "
        "newline each (for your file, its strings as bitcount reads them, not its size on disk)",
        "order: generated (as written) or given (a file's own), sorted, reversed (sorted, "
        "descending), shuffled (sorted, then shuffled: the control, or a file's random "
        "baseline)",
        "median ms: processor time of the counting alone, as measure reports it",
        "ns/string, ns/byte: the median per string and per counted byte; cv: deviation/mean",
        f"ratio: median of the round-by-round ratios order/sorted, with its interval: "
        f"{ci_methods(exp)}",
        "sim miss: simulated mispredicted share of string_bit_count's conditional branches",
    ]
    about = [context_line(exp),
             f"Regenerate with {names.code_span(names.shell_line(exp.settings.command))}.",
             cost_line(exp)]
    return Report("Order experiment: bitcount measure over the same strings in four orders",
                  exp.partial, about, legend,
                  answer_sections(exp) + sweep_sections(exp) + file_sections(exp)
                  + site_sections(exp)
                  + probe_sections(exp) + models_sections(exp),
                  exp.failures + exp.warnings)


# --- terminal ------------------------------------------------------------

def render_text(r: Report) -> str:
    """The terminal's report; the warnings were shown as they happened."""
    out = []
    if r.partial:
        out.append("PARTIAL RESULTS: the run was interrupted; rounds completed so far.\n")
    out.append(r.title)
    for line in r.legend:
        out.extend(wrap(line, "  "))
    for s in r.sections:
        out.append("")
        out.extend(wrap(s.title + ":"))
        for line in s.legend:
            out.extend(wrap(line, "  "))
        if s.head:
            out.extend(_text_table(s.head, s.groups))
        for t in s.tables:
            if s.head or t is not s.tables[0]:
                out.append("")
            out.extend(wrap(t.caption + ":"))
            out.extend(_text_table(t.head, t.groups))
        if (s.head or s.tables) and s.sentences:
            out.append("")
        for sentence in s.sentences:
            out.extend(wrap(sentence))
    return "\n".join(out) + "\n"


def _text_table(head: list[str], groups: list[list[list[str]]]) -> list[str]:
    rows = []
    for group in groups:
        if rows:
            rows.append([""] * len(head))
        rows.extend([names.one_line(c) for c in row] for row in group)
    return fixed(rows, head)


def text(exp: Experiment) -> str:
    return render_text(build(exp))


# --- Markdown ------------------------------------------------------------

def render_markdown(r: Report) -> str:
    out = ["# Order experiment" + (" (partial)" if r.partial else ""), ""]
    if r.partial:
        out += ["**Partial**: the run was interrupted; these are the rounds completed so far.",
                ""]
    for line in r.about:
        out += [line, ""]
    out += [f"- {line}" for line in r.legend]
    for s in r.sections:
        out += ["", f"## {names.one_line(s.title)}", ""]
        if s.legend:
            out += [f"- {line}" for line in s.legend] + [""]
        if s.head:
            out += md_table(s.head, [row for group in s.groups for row in group])
        for t in s.tables:
            if s.head or t is not s.tables[0]:
                out.append("")
            out += [t.caption + ":", ""]
            out += md_table(t.head, [row for group in t.groups for row in group])
        if (s.head or s.tables) and s.sentences:
            out.append("")
        out += [f"- {names.one_line(sentence)}" for sentence in s.sentences]
    if r.warnings:
        out += ["", "## Warnings", ""]
        out += [f"- {names.one_line(w)}" for w in r.warnings]
    return "\n".join(out) + "\n"


def markdown(exp: Experiment) -> str:
    return render_markdown(build(exp))
