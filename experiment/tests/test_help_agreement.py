"""--help, the manual page and the README say what the parser does: the
same option names, the same defaults in a full run and under --quick, the
same exit statuses, and where the time left is shown and logged."""
import argparse
import os
import re
import shlex
import unittest
from unittest import mock

from bitcount_experiment import cli, compare_cli, options, progress
from tests.support import EXPERIMENT

PAGE = (EXPERIMENT.parent / "man" / "bitcount-experiment.1").read_text()
README = (EXPERIMENT.parent / "README.md").read_text()
# Macros that only style the word after them.
_STYLE = {"Ar", "Cm", "Nm", "Pa", "Em", "Li", "Ql", "No", "Dq", "Ev", "Xr", "Op", "Sy",
          "It", "Pp", "Sh", "Bl", "El", "Bd", "Ed"}


def help_text(ap: argparse.ArgumentParser, columns: int = 80) -> str:
    with mock.patch.dict(os.environ, {"COLUMNS": str(columns)}):
        return ap.format_help()


def listed(ap: argparse.ArgumentParser) -> list[argparse.Action]:
    return [a for a in ap._actions
            if a.option_strings and a.help != argparse.SUPPRESS and a.dest != "help"]


def help_entries(text: str) -> dict[str, str]:
    """Each option's entry in --help, its lines joined."""
    entries, name = {}, None
    for line in text.splitlines():
        m = re.match(r"  (--[\w-]+)", line)
        if m:
            name = m.group(1)
            entries[name] = line
        elif name and line.startswith(" " * 8):
            entries[name] += " " + line.strip()
        else:
            name = None
    # A list may be broken after any of its commas.
    return {k: re.sub(r",\s+", ",", " ".join(v.split())) for k, v in entries.items()}


def plain(lines: list[str]) -> str:
    """mdoc source as the reader sees its words: macros dropped, flags
    given their dash, Ns joining, punctuation against its word."""
    words = []
    for line in lines:
        if not line.startswith("."):
            words += line.split()
            continue
        tokens, glue = line[1:].split(), False
        for i, tok in enumerate(tokens):
            if tok == "Ns":
                glue = True
                continue
            if tok in _STYLE or tok == "Fl":
                continue
            if i and tokens[i - 1] == "Fl":
                tok = "-" + tok
            if glue and words:
                words[-1] += tok
            else:
                words.append(tok)
            glue = False
    text = " ".join(words).replace("\\(mu", "×").replace("\\(mi", "−")
    return re.sub(r"\(\s+", "(", re.sub(r"\s+([),;.])", r"\1", text))


def manual_entries() -> dict[str, str]:
    """Each option's paragraph in the manual's DESCRIPTION list."""
    entries, name, lines = {}, None, []
    for line in PAGE.splitlines():
        m = re.match(r"\.It Fl (-[\w-]+)", line)
        if m or line.startswith((".It", ".El")):
            if name:
                entries[name] = plain(lines)
            name, lines = ("-" + m.group(1) if m else None), []
        elif name:
            lines.append(line)
    return entries


def shown(value) -> set[str]:
    """The ways a default may be written: 100000 as 100,000 too, 2.0 as 2,
    a size of whole GiB as 4G."""
    forms = {str(value)}
    if isinstance(value, float):
        forms.add(f"{value:g}")
    if isinstance(value, int) and not isinstance(value, bool):
        forms.add(f"{value:,}")
        for unit, size in (("K", 1 << 10), ("M", 1 << 20), ("G", 1 << 30)):
            if value >= size and value % size == 0:
                forms.add(f"{value // size}{unit}")
    return forms


def token(forms: set[str], text: str) -> bool:
    """One of the forms stands as a value of its own in text, not inside
    a longer list or number (64 is not in 64,1024)."""
    return any(re.search(rf"(?<![\w,.-]){re.escape(f)}(?![\w,-]|\.\d)", text) for f in forms)


def defaults() -> dict[str, tuple[object, object]]:
    """Each listed option's default in a full run and under --quick, from
    the parser; options with no default value of their own left out."""
    found = {}
    for a in listed(options.parser("x")):
        if a.dest in options.FULL:
            found[a.option_strings[0]] = (options.FULL[a.dest], options.QUICK[a.dest])
        elif a.default not in (None, False, []):
            value = str(a.default) if isinstance(a.default, os.PathLike) else a.default
            found[a.option_strings[0]] = (value, value)
    return found


def readme_table(heading: str) -> list[str]:
    """The rows of the first table after a heading, each as its first cell."""
    part = README[README.index(heading):]
    rows = re.findall(r"^\| ([^|]+?) \|", part[:part.find("\n\n", part.index("| Status"))], re.M)
    return [r for r in rows if r not in ("Status", "---")]


class Defaults(unittest.TestCase):
    def test_help_and_manual_give_each_default_the_parser_has(self):
        helped, manual = help_entries(help_text(options.parser("x"))), manual_entries()
        self.assertIn("--rounds", defaults())  # the parser's defaults were found
        for name, (full, quick) in defaults().items():
            with self.subTest(name):
                self.assertTrue(any(f"default {f}" in helped[name] for f in shown(full)),
                                helped[name])
                self.assertTrue(token(shown(full), manual[name]), manual[name])
                if quick != full:
                    self.assertTrue(any(f"--quick {f}" in helped[name] for f in shown(quick)),
                                    helped[name])
                    self.assertTrue(any(f"{f} with --quick" in manual[name]
                                        for f in shown(quick)), manual[name])

    def test_quick_names_what_it_makes_fewer(self):
        helped = help_entries(help_text(options.parser("x")))["--quick"]
        manual = manual_entries()["--quick"].lower()
        self.assertEqual(set(options.QUICK_FEWER), set(options.FULL) - {"strings"})
        for name, word in options.QUICK_FEWER.items():
            fewer = options.FULL[name] != options.QUICK[name]
            with self.subTest(name):
                self.assertEqual(word in helped, fewer, helped)
                self.assertEqual(word in manual, fewer, manual)

    def test_readme_describes_the_full_and_quick_runs_by_their_work(self):
        for setting, said in ((options.FULL, "the experiment in full"),
                              (options.QUICK, "the quick form")):
            part = " ".join(README[README.index(said):].split())
            part = part[:part.index(")")]
            ranges, counts = setting["ranges"].split(","), setting["counts"].split(",")
            with self.subTest(said):
                self.assertIn(f"{len(ranges)} length ranges" if said.endswith("full")
                              else f"{len(ranges)} ranges", part)
                self.assertRegex(part, rf"\b{len(counts)} (string )?counts")
                self.assertIn(f"{setting['rounds']} rounds", part)
        self.assertNotRegex(README, r"about \d+ minutes|in about \d+ ?s\b")
        self.assertIn(f"`{defaults()['--out'][0]}/`", README)


class Names(unittest.TestCase):
    def test_readme_names_only_options_the_parser_takes(self):
        taken = {s for a in listed(options.parser("x")) for s in a.option_strings}
        taken |= {s for a in listed(compare_cli.parser("x")) for s in a.option_strings}
        named = set(re.findall(r"(?<![\w-])(--[a-z][\w-]*)", README))
        self.assertTrue(named)
        self.assertEqual(named - taken, set())

    def test_readme_commands_parse(self):
        commands = re.findall(r"^    (scripts/order-experiment .*?)(?<!\\)$",
                              README.replace("\\\n", " "), re.M)
        self.assertTrue(commands)
        ap = options.parser("x")
        with mock.patch.object(argparse.ArgumentParser, "exit", side_effect=SystemExit):
            for line in commands:
                argv = shlex.split(line)[1:]
                with self.subTest(line):
                    if argv[0] == "compare":
                        compare_cli.parser("x").parse_args(argv[1:])
                    else:
                        ap.parse_args(argv)

    def test_own_file_on_the_first_screen(self):
        first = "\n".join(README.splitlines()[:30])
        self.assertRegex(first, r"scripts/order-experiment [^\n]*\n? *.*--file /\S+")

    def test_help_never_breaks_a_name_or_runs_wide(self):
        ap = options.parser("bitcount-experiment")
        names = set(options.FULL["models"].split(",")) | set(options.QUICK["models"].split(","))
        names |= {s for a in listed(ap) for s in a.option_strings}
        for parser in (ap, compare_cli.parser("bitcount-experiment")):
            for columns in (60, 80, 200):
                text = help_text(parser, columns)
                with self.subTest(parser.prog, columns=columns):
                    self.assertEqual([l for l in text.splitlines()
                                      if len(l) >= max(columns, 80)], [])
                    if parser is ap:
                        joined = " ".join(text.split())
                        self.assertEqual({n for n in names if not re.search(
                            rf"(?<![\w-]){re.escape(n)}(?!\w)", joined)}, set())


class ExitStatuses(unittest.TestCase):
    stopped = {name: 128 + int(number) for name, number in options.STOP_SIGNALS}

    def test_the_signals_are_those_that_stop_a_run(self):
        self.assertEqual({number for _, number in options.STOP_SIGNALS}, set(cli.STOPPING))

    def test_help_manual_and_readme_give_each_status(self):
        helped = " ".join(help_text(options.parser("x")).split())
        helped = helped[helped.index("Exit status:"):]
        manual = PAGE[PAGE.index(".Sh EXIT STATUS"):PAGE.index(".Sh EXAMPLES")]
        said = plain(manual.splitlines())
        readme = readme_table("### The experiment's exit statuses")
        self.assertEqual(set(re.findall(r"^\.It (.+)$", manual, re.M)),
                         {"0", "1", "2", "128 + the signal"})
        self.assertEqual(set(readme), {"0", "1", "2", "128 + the signal"})
        for status in (0, 1, 2):
            self.assertRegex(helped, rf"\b{status} (on|when|for)\b")
        row = README[README.index("| 128 + the signal"):].splitlines()[0]
        for name, status in self.stopped.items():
            with self.subTest(name):
                self.assertIn(f"{status} for {name}", helped)
                self.assertIn(f"{name} ({status}", said)
                self.assertIn(f"{name} ({status}", row)


class TimeLeft(unittest.TestCase):
    def test_help_manual_and_readme_say_it_is_shown_on_a_terminal_and_how_to_log_it(self):
        helped = " ".join(help_text(options.parser("x")).split())
        for where, text in (("--help", helped), ("manual", plain(PAGE.splitlines())),
                            ("README", " ".join(README.split()))):
            with self.subTest(where):
                self.assertIn(progress.LOG_VARIABLE, text)
                self.assertRegex(text, r"(?i)on a terminal,? (the progress line shows|one line)"
                                 r"[^.]*time left")


if __name__ == "__main__":
    unittest.main()
