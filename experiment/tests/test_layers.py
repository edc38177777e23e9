"""The package's shape: each module imports only from its own layer or
the ones below it, a section of the report never from another section,
and no function or method runs past a screen or two (a class may be
longer, its methods each held to it)."""
import ast
import unittest
from pathlib import Path

PACKAGE = Path(__file__).resolve().parent.parent / "bitcount_experiment"
# From the bottom: the model, statistics, the drawing of tables and the
# writing on the terminal; the measurements; runs recorded earlier set side
# by side and a run's record read back (below the report, which they borrow
# nothing from); what shows and writes the results; the one route from a
# record to every file, and its command; the run's stages; the entry.
LAYERS = [
    {"__init__", "run_data", "stats", "stability", "figures", "options", "budget", "progress",
     "names", "tables", "terminal", "checked", "durable", "errors"},
    {"outfolder", "runner", "tool", "executable", "disassembly", "sites", "callgrind", "simulation", "orders",
     "rounds", "facts", "capacity", "memorisation", "machine", "layout", "calibration", "costs",
     "replays", "model_stage"},
    {"results_file", "compare", "compare_render", "recorded", "judged", "baseline"},
    {"report", "exports", "plots", "compare_cli"},
    {"render", "report_cli"},
    {"run"},
    {"cli", "__main__"},
]
LONGEST = 60  # lines
REPORT = PACKAGE / "report"
# The report's own modules that its sections share; every other one is a
# section, which builds its tables and sentences from these alone.
SHARED = {"__init__", "document", "phrases", "answers", "reasons", "timing_table", "sim_source",
          "render_text", "render_markdown", "glossary", "about"}


def layer_of(module: str) -> int:
    for n, names in enumerate(LAYERS):
        if module in names:
            return n
    raise AssertionError(f"{module} is in no layer: add it to LAYERS")


def _own() -> set[str]:
    return {p.stem for p in PACKAGE.glob("*.py")} | {p.name for p in PACKAGE.iterdir()
                                                     if (p / "__init__.py").is_file()}


def imported(tree: ast.Module, level: int = 1) -> set[str]:
    """The package's own modules that a module imports, `level` folders
    down (2 in the report's); a name that is no module of its own
    (UNAVAILABLE) comes from the package's __init__."""
    own = _own()
    names = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom) and node.level == level:
            if node.module:
                names.add(node.module.split(".")[0])
            else:
                names.update(a.name for a in node.names)
        elif isinstance(node, ast.ImportFrom) and (node.module or "").startswith(
                "bitcount_experiment"):
            rest = node.module.split(".")[1:]
            names.update(rest[:1] or [a.name for a in node.names])
    return {n if n in own else "__init__" for n in names}


def modules() -> dict[str, ast.Module]:
    return {p.stem: ast.parse(p.read_text()) for p in sorted(PACKAGE.glob("*.py"))}


def report_modules() -> dict[str, ast.Module]:
    return {p.stem: ast.parse(p.read_text()) for p in sorted(REPORT.glob("*.py"))}


def siblings(tree: ast.Module) -> set[str]:
    """The report's own modules that one of them imports."""
    found = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom) and node.level == 1:
            found.update([node.module.split(".")[0]] if node.module else
                         [a.name for a in node.names])
    return found


class Layers(unittest.TestCase):
    def test_no_module_imports_from_a_higher_layer(self):
        for name, tree in modules().items():
            with self.subTest(name):
                mine = layer_of(name)
                above = {m for m in imported(tree) if layer_of(m) > mine}
                self.assertEqual(above, set(), f"{name} (layer {mine}) imports from above")

    def test_the_report_imports_nothing_above_it(self):
        mine = layer_of("report")
        for name, tree in report_modules().items():
            with self.subTest(name):
                above = {m for m in imported(tree, 2) if layer_of(m) > mine}
                self.assertEqual(above, set(), f"report.{name} imports from above")

    def test_a_section_asks_no_other_section(self):
        for name, tree in report_modules().items():
            if name in SHARED:
                continue
            with self.subTest(name):
                self.assertEqual(siblings(tree) - SHARED, set(), f"report.{name}")

    def test_the_data_model_stands_on_nothing_of_the_package(self):
        # The stages hand each other the fields they use, not the options.
        self.assertEqual(imported(modules()["run_data"]) - {"__init__"}, set())

    def test_the_check_sees_an_import_from_above(self):
        tree = ast.parse("from . import report\nfrom .run import Log\n")
        self.assertEqual(imported(tree), {"report", "run"})
        tree = ast.parse("def f():\n    from bitcount_experiment.cli import main\n")
        self.assertEqual(imported(tree), {"cli"})

    def test_no_function_runs_past_a_screen_or_two(self):
        every = modules() | {f"report.{n}": t for n, t in report_modules().items()}
        for name, tree in every.items():
            for node in ast.walk(tree):
                if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                    length = node.end_lineno - node.lineno + 1
                    self.assertLessEqual(length, LONGEST, f"{name}.{node.name}: {length} lines")


if __name__ == "__main__":
    unittest.main()
