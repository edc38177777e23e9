"""The experiment's manual page renders cleanly and lists exactly the
options the command takes."""
import argparse
import re
import shutil
import subprocess
import unittest

from bitcount_experiment import options
from tests.support import EXPERIMENT

PAGE = EXPERIMENT.parent / "man" / "bitcount-experiment.1"


def _section(text: str, name: str) -> str:
    m = re.search(rf"^\.Sh {name}\n(.*?)(?=^\.Sh |\Z)", text, re.S | re.M)
    return m.group(1) if m else ""


class Manual(unittest.TestCase):
    @unittest.skipUnless(shutil.which("groff"), "groff isn't installed")
    def test_renders_without_warnings(self):
        r = subprocess.run(["groff", "-ww", "-mandoc", "-z", str(PAGE)],
                           capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_synopsis_and_list_match_the_options(self):
        text = PAGE.read_text()
        # Earlier spellings still work but are listed no more.
        taken = {s for a in options.parser("x")._actions for s in a.option_strings
                 if s.startswith("--") and s != "--help" and a.help != argparse.SUPPRESS}
        synopsis = set("-" + o for o in re.findall(r"^\.Op Fl (-[\w-]+)", _section(text, "SYNOPSIS"), re.M))
        described = set("-" + o for o in re.findall(r"^\.It Fl (-[\w-]+)", _section(text, "DESCRIPTION"), re.M))
        self.assertEqual(synopsis, taken)
        self.assertEqual(described, taken)

    def test_named_under_see_also_of_bitcount(self):
        text = (EXPERIMENT.parent / "man" / "bitcount.1").read_text()
        self.assertIn(".Xr bitcount-experiment 1", _section(text, "SEE ALSO"))


if __name__ == "__main__":
    unittest.main()
