"""The report: built once per run, from figures worked out once, as
sections (title, legend, table, sentences) that open with the answer; then
rendered for the terminal (at most 100 columns), ending with the answer
again, and as Markdown that pastes into a README or an issue, ending with a
glossary."""
from __future__ import annotations

from dataclasses import dataclass, field

from . import UNAVAILABLE, explain, figures, machine, memorisation, names
from .explain import pct as _pct
from .figures import BuildFigures, CellFigures
from .model import BASELINE, ORDERS, Build, Experiment, Simulation
from .tables import fixed, md_table, wrap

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

    @property
    def empty(self) -> bool:
        return not (self.head and any(self.groups)) and not self.tables and not self.sentences


@dataclass
class Report:
    title: str
    partial: bool
    about: list[str]  # the machine, the command, the cost: for the record
    sections: list[Section]  # the answer first
    warnings: list[str]
    short: list[str]  # the answer again, in a few lines, for the end of the terminal's
    glossary: list[tuple[str, str]]

    def text(self) -> str:
        return render_text(self)

    def markdown(self) -> str:
        return render_markdown(self)


@dataclass(frozen=True)
class Held:
    """What the report needs of the options: the figures each sweep holds,
    the simulation asked for, and the command that runs it again."""
    strings: int
    count_lengths: tuple[int, int]
    simulation: str
    command: tuple[str, ...]


def _sim_pct(sim, partial: bool = False) -> str:
    """The sim miss column: the share, or a word for why there is none."""
    if isinstance(sim, Simulation):
        return explain.sim_share(sim)
    return "interrupted" if sim is None and partial else UNAVAILABLE


def _interval(iv) -> str:
    """As tables.interval_text, its bounds to the side of 1 they lie on."""
    if iv is None:
        return UNAVAILABLE
    if iv.n < 2:
        return f"{iv.median:.2f} (one round)"
    return explain.ratio_text(iv)


def sweep_caption(held: Held, axis: str) -> str:
    if axis == "length":
        return f"{held.strings:,} strings in every row"
    return "lengths {}-{} in every row".format(*held.count_lengths)


def table_rows(cf: CellFigures, partial: bool = False) -> list[list[str]]:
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
                     _sim_pct(o.simulation, partial)])
    return rows


def faster_sentence(cf: CellFigures, build_prefix: str = "") -> str:
    d = cf.cell.dataset
    gen = cf.orders["generated"]
    sim = (f"simulated mispredictions {_sim_pct(gen.simulation)} -> "
           f"{_sim_pct(cf.orders[BASELINE].simulation)}")
    if not isinstance(gen.simulation, Simulation):
        sim = "simulated mispredictions unavailable"
    return f"{build_prefix}{d.range}, {d.strings:,} strings: {explain.cell_verdict(cf)}; {sim}"


def control_sentence(cf: CellFigures) -> str | None:
    if cf.control_holds is not False or cf.too_small:
        return None
    c = cf.control
    return (f"the shuffled control did not time like generated on {cf.cell.dataset.name} "
            f"(shuffled/generated {explain.bound(c.median)}, {c.ci_name} "
            f"{explain.bound(c.low)}-{explain.bound(c.high)}): "
            "something besides the order differs between the runs")


def sim_note(cfs: list[CellFigures], partial: bool) -> str | None:
    """Why a table's sim miss column is empty, where it is."""
    whys = {}
    for cf in cfs:
        for o in cf.orders.values():
            if not isinstance(o.simulation, Simulation):
                why = o.simulation or ("the run was interrupted before its simulations"
                                       if partial else "nothing was simulated")
                whys.setdefault(why, None)
    if not whys:
        return None
    return "The sim miss column is empty where nothing was simulated: " + "; ".join(whys)


def ci_methods(cfs: list[CellFigures]) -> str:
    # Rows with fewer rounds have a lower coverage: each one is named.
    methods: dict[str, set[float]] = {}
    for cf in cfs:
        for o in cf.orders.values():
            if o.ratio is not None and o.ratio.n > 1:
                methods.setdefault(o.ratio.method, set()).add(o.ratio.confidence)
    if not methods:
        return "none (fewer than two rounds)"
    return " and ".join(f"{m} ({', '.join(f'{c:.0%}' for c in sorted(cs))})"
                        for m, cs in sorted(methods.items()))


def _prefix(several: bool, build: Build) -> str:
    return f"{build.label}: " if several else ""


def table_legend(cfs: list[CellFigures], files: bool) -> list[str]:
    """The columns of the timing tables, said once, with the first of them."""
    size = ("MB: the size of the strings as bitcount reads them, one a line (a file's own size "
            "less what its reading drops)" if files else "MB: the strings' size, a newline each")
    return [
        ("file: as the command line named it" if files else
         "range: the strings' lengths in bytes") + f"; strings: how many; {size}",
        "order: generated (as written) or given (a file's own), sorted, reversed (sorted, "
        "descending), shuffled (sorted, then shuffled: the control, or a file's random "
        "baseline)",
        "median ms: processor time of the counting alone, as measure reports it",
        "ns/string, ns/byte: the median per string and per counted byte; cv: deviation/mean",
        f"ratio: median of the round-by-round ratios order/sorted, with its interval: "
        f"{ci_methods(cfs)}",
        "sim miss: simulated mispredicted share of string_bit_count's conditional branches",
    ]


def sweep_sections(bfs: list[BuildFigures], held: Held, partial: bool) -> list[Section]:
    """A table per sweep and build that has rows, a sentence per row."""
    sections = []
    for axis, title in AXES:
        for bf in bfs:
            cfs = bf.sweep(axis)
            if not cfs:
                continue
            section = Section(f"{title}: {sweep_caption(held, axis)}, {bf.build.label}",
                              head=SWEEP_HEAD, groups=[table_rows(cf, partial) for cf in cfs])
            for cf in cfs:
                section.sentences.append(faster_sentence(cf, _prefix(len(bfs) > 1, bf.build)))
                if (c := control_sentence(cf)) is not None:
                    section.sentences.append(c)
            if (r := explain.reversed_sentence([cf for cf in cfs if not cf.too_small])):
                section.sentences.append(r)
            if (n := sim_note(cfs, partial)) is not None:
                section.sentences.append(n)
            sections.append(section)
    return sections


FILE_HEAD = ["file"] + SWEEP_HEAD[1:]
FILE_LEGEND = ["file: as the command line named it; MB: the size of its strings as bitcount "
               "reads them, one a line (less than the file's own where its reading drops bytes); "
               "given: its lines in their own order; shuffled: the random baseline"]


def file_sections(bfs: list[BuildFigures], partial: bool) -> list[Section]:
    """A table of the user's files per build: each file's own order against
    a random one, and what sorting would gain; no control warning, for a
    file's order is no random draw."""
    sections = []
    for bf in bfs:
        if not bf.files:
            continue
        section = Section(f"Your files, {bf.build.label}", head=FILE_HEAD, legend=FILE_LEGEND,
                          groups=[table_rows(cf, partial) for cf in bf.files])
        for cf in bf.files:
            section.sentences.append(_prefix(len(bfs) > 1, bf.build)
                                     + explain.file_headline(cf))
            section.sentences += explain.file_why(cf)
        if (n := sim_note(bf.files, partial)) is not None:
            section.sentences.append(n)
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
                row.append(f"{explain.site_share(f)} of "
                           f"{f.branches / cell.dataset.strings:.2f}/str")
        rows.append(row)
    return rows


def site_sections(bfs: list[BuildFigures]) -> list[Section]:
    sections = []
    for bf in bfs:
        cell = bf.featured
        rows = None if cell is None else site_rows(cell)
        if rows is not None:
            sections.append(Section(
                f"Branch sites: {cell.dataset.name}, {bf.build.label}",
                legend=["site: a conditional branch of string_bit_count, by the work it does",
                        "each order: the simulated mispredicted share of the site's branches, "
                        "of its branches per string"],
                head=SITE_HEAD, groups=[rows]))
    return sections


def _pair(g: float | None, s: float | None) -> str:
    return UNAVAILABLE if g is None or s is None else f"{g:.2f}>{s:.2f}"


def _sim_pair(p, partial: bool) -> str:
    """A walk's simulated misses a string, or why there are none."""
    if partial and not p.simulation:
        return "interrupted"
    return _pair(p.simulated_misses_per_string("generated"),
                 p.simulated_misses_per_string("sorted"))


def probe_rows(figs, hardware: bool, partial: bool = False) -> list[list[str]]:
    rows = []
    for f in figs:
        p = f.point
        hw = _pair(*(None if (m := p.hardware_median("misses", o)) is None else m / p.k
                     for o in ("generated", "sorted")))
        rows.append([f"{p.k * p.copies:,}", f"{p.repeat:,}", f"{p.median_ns('generated'):.2f}",
                     f"{p.median_ns('sorted'):.2f}", _interval(p.interval()),
                     "{}/{}".format(*f.learned_pairs),
                     "" if f.share is None else f"{f.share:.2f}", f.verdict,
                     _sim_pair(p, partial),
                     _pair(f.implied["generated"], f.implied["sorted"])]
                    + ([hw] if hardware else []))
    return rows


PROBE_HEAD = ["k", "W", "gen ns", "sort ns", "gen/sorted (CI)", "learned", "share",
              "verdict", "sim miss", "est. miss"]
PROBE_LEGEND = [
    "k: strings in the walk, every size walked pair after pair in turn; W: untimed walks of "
    "them before each timed one",
    "gen ns, sort ns: the median ns per string of the timed walk, in each order "
    "(memorisation.csv adds the branch-free walk's, timed in the same pairs)",
    "gen/sorted: the median of the pair-by-pair ratios, with its interval",
    "learned: the pairs learned by the midpoint rule (the learned line), of all; share: the "
    "share of learned pairs C(W) is fitted from, over the pairs as the host ran them; "
    "verdict: "
    "learned or not learned where most pairs were or were not, by more than one pair, else "
    "undecided",
    "sim miss: simulated misses per string on one pass, generated>sorted",
    "est. miss: estimated hardware misses per string, generated>sorted: the time above "
    "the same pair's branch-free walk over the cost of one miss",
]


def _probe_sentences(probed, lengths: tuple[int, int]) -> list[str]:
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


def probe_sections(exp: Experiment, lengths: tuple[int, int]) -> list[Section]:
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
        groups = [probe_rows([f for f in figs if f.point.repeat == cap.repeat], hardware,
                             exp.partial) for cap in probed.capacities]
        sections.append(Section(
            f"Memorisation: the same k strings walked again and again, {build.label}",
            legend=legend, head=head, groups=groups,
            sentences=_probe_sentences(probed, lengths)))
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


def source_sentence(exp: Experiment, build: Build, asked: str) -> str:
    """Where the build's sim miss columns came from, and why from there;
    asked: the --simulation of the run."""
    key = str(build.path)
    a = exp.agreement.get(key) or {}
    has = any(isinstance(s, Simulation) for c in exp.cells if c.build is build
              for s in c.simulation.values())
    if exp.simulation_source.get(key) == "replay" and has:
        head = "The sim miss figures come from bitcount-replay's model of valgrind's predictor"
        if not a.get("passed"):
            return f"{head}, as --simulation replay asked; {_check_state(exp, key, asked)}"
        gap = a.get("worst_gap_pct")
        worst = ("no site missed often enough to measure a gap" if gap is None
                 else f"worst site {_pct(gap, 2)} off")
        return (f"{head}, which matched callgrind on {len(a.get('files', [])):,} files of up "
                f"to {a.get('strings_per_file', 0):,} strings ({worst})")
    if has:
        return f"The sim miss figures come from callgrind: {_check_state(exp, key, asked)}"
    return f"This build has no simulated figures: {_check_state(exp, key, asked)}"


def _check_state(exp: Experiment, key: str, asked: str) -> str:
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
                   if asked == "callgrind" else "gave no figures here"))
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


def models_sections(exp: Experiment, held: Held) -> list[Section]:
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
            lo, hi = held.count_lengths
            section.tables.append(Table(
                f"C(W) over walks of strings of {lo}-{hi} bytes: each model's over the "
                "probe's own strings and branch addresses, and this processor's",
                MODEL_CAPACITY_HEAD, model_capacity_rows(caps, probed)))
            section.sentences.append(explain.models_sentence(caps, probed))
        if not section.tables:
            section.legend = []
        section.sentences.append(source_sentence(exp, build, held.simulation))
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


FILE_MODEL_ORDERS = ("generated", "sorted", "shuffled")


def file_model_rows(cf: CellFigures) -> list[list[str]] | None:
    """A file's row per model: its mispredicted share in the given, sorted
    and shuffled orders; None without the models' figures over it."""
    runs = {o: cf.cell.models.get(o) for o in FILE_MODEL_ORDERS}
    if not all(isinstance(r, list) and r for r in runs.values()):
        return None
    names = dict.fromkeys(m.name for r in runs.values() for m in r)
    return [[cf.cell.dataset.label if i == 0 else "", name]
            + [_share(_of(runs[o], name)) for o in FILE_MODEL_ORDERS]
            for i, name in enumerate(names)]


def best_model_sentence(cf: CellFigures) -> str | None:
    """Which model predicts a file's branches best in each of its orders:
    the least mispredicted share, models the table shows alike named
    together."""
    rows = file_model_rows(cf)
    if rows is None:
        return None
    d = cf.cell.dataset
    said = []
    for n, order in enumerate(FILE_MODEL_ORDERS):
        runs = [m for m in cf.cell.models[order] if m.rate is not None]
        if not runs:
            continue
        best = min(m.rate for m in runs)
        tied = [m.name for m in runs if _share(m) == _share(
            next(r for r in runs if r.rate == best))]
        names = tied[0] if len(tied) == 1 else ", ".join(tied[:-1]) + " and " + tied[-1]
        said.append(f"{d.shown(order)}, {names} ({_share(next(r for r in runs if r.rate == best))}"
                    f" of its branches mispredicted{' each' if len(tied) > 1 else ''})")
    if not said:
        return None
    return (f"Of the models, the one that predicts {d.label}'s branches best in each order: "
            + "; ".join(said) + f". {explain.NOT_BUILT}")


def file_models_sections(bfs: list[BuildFigures]) -> list[Section]:
    """Per build, the predictor models over each file's own branches, where
    the replay played them."""
    sections = []
    for bf in bfs:
        done = [(cf, rows) for cf in bf.files if (rows := file_model_rows(cf)) is not None]
        if not done:
            continue
        sections.append(Section(
            f"Predictor models over your files, {bf.build.label}",
            legend=["each order: the model's mispredicted share of string_bit_count's "
                    "conditional branches over the file in that order, starting afresh"],
            head=["file", "model", "given", "sorted", "shuffled"],
            groups=[rows for _, rows in done],
            sentences=[s for cf, _ in done if (s := best_model_sentence(cf)) is not None]))
    return sections


def answer_sentences(bfs: list[BuildFigures], exp: Experiment, held: Held) -> list[str]:
    """The headline per build, the probe's capacity where it was measured,
    and each file's headline."""
    several = len(bfs) > 1
    out = []
    for bf in bfs:
        if (h := explain.headline(bf)) is not None:
            out.append(h)
        if (c := explain.capacity_answer(exp.probe.get(str(bf.build.path)),
                                         held.count_lengths)) is not None:
            out.append(f"{bf.build.label}: {c}" if several else c[0].upper() + c[1:])
    out += [_prefix(several, bf.build) + explain.file_headline(cf) for bf in bfs
            for cf in bf.files]
    return out


def short_answer(bfs: list[BuildFigures], exp: Experiment, held: Held) -> list[str]:
    """The answer in a line or two a build: what stays on the screen."""
    out = []
    for bf in bfs:
        said = []
        if (main := bf.featured_figures) is not None:
            said.append(f"at {main.cell.dataset.name}, {explain.cell_verdict(main)}")
        if (c := explain.capacity_answer(exp.probe.get(str(bf.build.path)),
                                         held.count_lengths)) is not None:
            said.append(c)
        said += [f"{cf.cell.dataset.label}, " + (
            f"too small to time ({cf.fastest_ms:g} ms)"
            if cf.too_small else explain.file_verdict(cf)) for cf in bf.files]
        if said:
            out.append(f"{bf.build.label}: " + "; ".join(said))
    return out


def why_sections(bfs: list[BuildFigures]) -> list[Section]:
    return [Section(f"Why, {bf.build.label}", sentences=reasons) for bf in bfs
            if (reasons := explain.why(bf))]


GLOSSARY = [
    ("walk", "the probe's pass over the same k strings, in one order, one after another"),
    ("W", "how many times a walk is repeated, untimed, before the timed one: the repetitions "
          "the predictor has had to learn it"),
    ("C(W)", "the longest walk this processor learns after W repetitions: the walk size at "
             "which half its pairs stop being learned, each pair judged against its own "
             "branch-free walk; a model's, the walk size where it stops missing at most a "
             "quarter as often as on a walk it can't learn"),
    ("the learned line", "for a pair of the probe, the midpoint rule: its generated walk's "
                         "time above its own branch-free walk, as a share of the same pair's "
                         "never-seen strings' time above it, lies below the midpoint between "
                         "the smallest walk's share and 1; a smallest walk whose share is one "
                         "half or more learns none"),
    ("order statistic", "an interval read off the sorted ratios themselves, from ranks that "
                        "hold the median with 95% chance whatever their distribution"),
    ("Hodges-Lehmann", "the median of all the differences between two runs' rounds: the shift "
                       "between them, robust to a wild round"),
    ("a two-bit counter kept per value of the bit tested before", "the simplest predictor of a "
     "bit: a counter from 0 to 3 that predicts set from 2 up and moves one step towards each "
     "outcome, one counter for each value of the bit tested just before"),
    ("bimodal", "a predictor of two-bit counters, one per branch address"),
    ("gshare", "two-bit counters chosen by the branch address mixed (exclusive or) with the "
               "outcomes of the last branches, so one branch can learn a pattern"),
    ("TAGE", "a predictor of several tables, each looked up with a longer history of outcomes, "
             "whose longest matching history gives the prediction"),
    ("perceptron", "a predictor that weighs the last outcomes, a learned weight each, and "
                   "predicts taken when their sum is positive"),
]


ANSWER = "The answer on this machine"


def build(exp: Experiment) -> Report:
    """The one model of the report that both renderings show, from each
    cell's figures worked out once; the plots' warnings must be in by now."""
    s = exp.settings
    held = Held(s.strings, tuple(s.count_lengths), s.simulation, tuple(s.command))
    bfs = figures.per_build(exp, held.strings, held.count_lengths)
    answer = answer_sentences(bfs, exp, held)
    sections = ([Section(ANSWER, sentences=answer)]
                + why_sections(bfs) + sweep_sections(bfs, held, exp.partial)
                + file_sections(bfs, exp.partial) + site_sections(bfs)
                + probe_sections(exp, held.count_lengths) + models_sections(exp, held)
                + file_models_sections(bfs))
    sections = [x for x in sections if not x.empty]
    # Each table's columns said once, with the first table that has them.
    tabled = [x for x in sections if x.head in (SWEEP_HEAD, FILE_HEAD)]
    if tabled:
        tabled[0].legend = table_legend([cf for bf in bfs for cf in bf.cells],
                                        tabled[0].head is FILE_HEAD)
    about = [context_line(exp),
             f"Regenerate with {names.code_span(names.shell_line(held.command))}.",
             cost_line(exp)]
    return Report("Order experiment: bitcount measure over the same strings in four orders",
                  exp.partial, about, sections, exp.failures + exp.warnings,
                  short_answer(bfs, exp, held), GLOSSARY)


# --- terminal ------------------------------------------------------------

def render_text(r: Report) -> str:
    """The terminal's report, ending with the answer again, which is what
    stays on the screen; the warnings were shown as they happened."""
    out = []
    if r.partial:
        out.append("PARTIAL RESULTS: the run was interrupted; rounds completed so far.\n")
    out.append(r.title)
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
    if r.short:
        out += ["", "In short:"]
        for line in r.short:
            out.extend(wrap(line, "  "))
    return "\n".join(out) + "\n"


def _text_table(head: list[str], groups: list[list[list[str]]]) -> list[str]:
    rows = []
    for group in groups:
        if rows:
            rows.append([""] * len(head))
        rows.extend([names.one_line(c) for c in row] for row in group)
    return fixed(rows, head)


# --- Markdown ------------------------------------------------------------

def _md_section(s: Section) -> list[str]:
    out = ["", f"## {names.one_line(s.title)}", ""]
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
    return out + [f"- {names.one_line(sentence)}" for sentence in s.sentences]


def render_markdown(r: Report) -> str:
    """results.md: the answer first, then the record of the run (machine,
    command, cost), the why and the tables, the warnings, a glossary."""
    out = [f"# {r.title}" + (" (partial)" if r.partial else "")]
    if r.partial:
        out += ["", "**Partial**: the run was interrupted; these are the rounds completed so "
                "far."]
    first = r.sections[:1] if r.sections and r.sections[0].title == ANSWER else []
    for s in first:
        out += _md_section(s)
    out.append("")
    for line in r.about:
        out += [line, ""]
    out.pop()
    for s in r.sections[len(first):]:
        out += _md_section(s)
    if r.warnings:
        out += ["", "## Warnings", ""]
        out += [f"- {names.one_line(w)}" for w in r.warnings]
    if r.glossary:
        out += ["", "## Glossary", ""]
        out += [f"- **{term}**: {meaning}" for term, meaning in r.glossary]
    return "\n".join(out) + "\n"
