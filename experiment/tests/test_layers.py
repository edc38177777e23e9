"""The package's shape: each module imports only from its own layer or
the ones below it, and no function or method runs past a screen or two
(a class may be longer, its methods each held to it)."""
import ast
import unittest
from pathlib import Path

PACKAGE = Path(__file__).resolve().parent.parent / "bitcount_experiment"
# From the bottom: the model, statistics, the drawing of tables and the
# writing on the terminal; the measurements; runs recorded earlier set side
# by side (below the report, which they borrow nothing from); what shows and
# writes the results; the run's stages; the entry.
LAYERS = [
    {"__init__", "model", "stats", "stability", "figures", "options", "budget", "progress", "names",
     "tables", "terminal", "checked"},
    {"outfolder", "runner", "tool", "disassembly", "sites", "callgrind", "simulation", "orders",
     "rounds", "facts", "capacity", "memorisation", "machine", "layout", "calibration",
     "models", "predictors"},
    {"results_file", "compare", "compare_render"},
    {"report", "explain", "exports", "plots", "compare_cli"},
    {"run"},
    {"cli", "__main__"},
]
LONGEST = 60  # lines


def layer_of(module: str) -> int:
    for n, names in enumerate(LAYERS):
        if module in names:
            return n
    raise AssertionError(f"{module} is in no layer: add it to LAYERS")


def imported(tree: ast.Module) -> set[str]:
    """The package's own modules that a module imports; a name that is no
    module of its own (UNAVAILABLE) comes from the package's __init__."""
    own = {p.stem for p in PACKAGE.glob("*.py")}
    names = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom) and node.level == 1:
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


class Layers(unittest.TestCase):
    def test_no_module_imports_from_a_higher_layer(self):
        for name, tree in modules().items():
            with self.subTest(name):
                mine = layer_of(name)
                above = {m for m in imported(tree) if layer_of(m) > mine}
                self.assertEqual(above, set(), f"{name} (layer {mine}) imports from above")

    def test_the_data_model_stands_on_nothing_of_the_package(self):
        # The stages hand each other the fields they use, not the options.
        self.assertEqual(imported(modules()["model"]) - {"__init__"}, set())

    def test_the_check_sees_an_import_from_above(self):
        tree = ast.parse("from . import report\nfrom .run import Log\n")
        self.assertEqual(imported(tree), {"report", "run"})
        tree = ast.parse("def f():\n    from bitcount_experiment.cli import main\n")
        self.assertEqual(imported(tree), {"cli"})

    def test_no_function_runs_past_a_screen_or_two(self):
        for name, tree in modules().items():
            for node in ast.walk(tree):
                if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                    length = node.end_lineno - node.lineno + 1
                    self.assertLessEqual(length, LONGEST, f"{name}.{node.name}: {length} lines")


if __name__ == "__main__":
    unittest.main()
