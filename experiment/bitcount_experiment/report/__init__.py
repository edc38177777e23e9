"""The report: built once per run from its judged record, as sections that
each own their tables and sentences, the answer first; rendered for the
terminal and as Markdown that pastes into a README or an issue. A section
is a module with sections(judged); adding or moving one touches it and
SECTIONS alone."""
from __future__ import annotations

from .. import names
from ..judged import Judged
from . import (about, against_baseline, answer, file_predictors, predictor_figures,
               probe_walks, site_table, sweeps, user_files, why)
from .document import Report
from .glossary import GLOSSARY
from .timing_table import FILE_HEAD, SWEEP_HEAD, table_legend

# In the order the report gives them: the answer first.
SECTIONS = (answer, against_baseline, why, sweeps, user_files, site_table, probe_walks, predictor_figures,
            file_predictors)


def build(j: Judged) -> Report:
    """The one model of the report that both renderings show, from the
    judged record; the plots' warnings must be in by now."""
    exp = j.record
    sections = [x for module in SECTIONS for x in module.sections(j) if not x.empty]
    # Each table's columns said once, with the first table that has them.
    tabled = [x for x in sections if x.head in (SWEEP_HEAD, FILE_HEAD)]
    if tabled:
        tabled[0].legend = table_legend([cf for bf in j.builds for cf in bf.cells],
                                        tabled[0].head is FILE_HEAD)
    lines = [about.context_line(exp),
             f"Regenerate with {names.code_span(names.shell_line(j.held.command))}.",
             about.cost_line(exp)]
    return Report("Order experiment: bitcount measure over the same strings in four orders",
                  exp.partial, lines, sections, exp.failures + exp.warnings,
                  answer.short_answer(j.builds, exp, j.held)
                  + against_baseline.short(j.baseline), GLOSSARY)
