"""The predictor models over the user's files: which predicts each file's
branches best, in each order."""
from __future__ import annotations

from ..figures import BuildFigures, CellFigures
from .document import Section
from .phrases import model_named, model_share, NOT_BUILT
from ..judged import Judged


FILE_MODEL_ORDERS = ("generated", "sorted", "shuffled")


def file_model_rows(cf: CellFigures) -> list[list[str]] | None:
    """A file's row per model: its mispredicted share in the given, sorted
    and shuffled orders; None without the models' figures over it."""
    runs = {o: cf.cell.models.get(o) for o in FILE_MODEL_ORDERS}
    if not all(isinstance(r, list) and r for r in runs.values()):
        return None
    names = dict.fromkeys(m.name for r in runs.values() for m in r)
    return [[cf.cell.dataset.label if i == 0 else "", name]
            + [model_share(model_named(runs[o], name)) for o in FILE_MODEL_ORDERS]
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
        tied = [m.name for m in runs if model_share(m) == model_share(
            next(r for r in runs if r.rate == best))]
        names = tied[0] if len(tied) == 1 else ", ".join(tied[:-1]) + " and " + tied[-1]
        said.append(f"{d.shown(order)}, {names} ({model_share(next(r for r in runs if r.rate == best))}"
                    f" of its branches mispredicted{' each' if len(tied) > 1 else ''})")
    if not said:
        return None
    return (f"Of the models, the one that predicts {d.label}'s branches best in each order: "
            + "; ".join(said) + f". {NOT_BUILT}")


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


def sections(j: Judged) -> list[Section]:
    return file_models_sections(j.builds)
