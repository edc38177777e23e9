"""The experiment's command line end to end: every misuse exits 2 with one
message, before any work starts."""
import os
import unittest
from pathlib import Path

from tests.support import SMALL, built_bitcount, run_experiment, scratch

BITCOUNT = built_bitcount()


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class Options(unittest.TestCase):
    def test_misuse_exits_2_with_one_message_and_no_traceback(self):
        with scratch() as d:
            a_file = Path(d, "plain")
            a_file.write_text("")
            blank = Path(d, "blank")
            blank.write_text("\n\n\n")
            cases = [
                ("no bitcount", []),
                ("not a bitcount", ["/nonexistent/bitcount"]),
                ("something else", ["/bin/true"]),
                ("range upside down", [str(BITCOUNT), "--ranges", "5-1"]),
                ("range too long", [str(BITCOUNT), "--ranges", "1-1024"]),
                ("no rounds", [str(BITCOUNT), "--rounds", "0"]),
                ("bad count", [str(BITCOUNT), "--counts", "10,x"]),
                ("bad target", [str(BITCOUNT), "--target-ci", "0"]),
                ("unknown option", [str(BITCOUNT), "--bogus"]),
                ("both sweeps empty", [str(BITCOUNT), "--ranges", "none", "--counts", "none"]),
                ("--out is a file", [str(BITCOUNT), "--out", str(a_file)]),
                ("--out under a file", [str(BITCOUNT), "--out", str(a_file / "sub")]),
                ("negative seed", [str(BITCOUNT), "--seed", "-5"]),
                ("seed past the probe's", [str(BITCOUNT), "--seed", "4294967294"]),
                ("no such probe", [str(BITCOUNT), "--probe", "/nonexistent/probe"]),
                ("not a probe", [str(BITCOUNT), "--probe", str(BITCOUNT)]),
                ("strings past 32 bits", [str(BITCOUNT), "--strings", "99999999999"]),
                ("one build twice", [str(BITCOUNT), str(BITCOUNT)]),
                ("an empty --file", [str(BITCOUNT), "--file", str(a_file)]),
                ("a --file of empty lines", [str(BITCOUNT), "--file", str(blank)]),
                ("no such --file", [str(BITCOUNT), "--file", "/nonexistent/file"]),
                ("a --file twice", [str(BITCOUNT), "--file", str(blank), "--file", str(blank)]),
                ("one probe for two builds", [str(BITCOUNT), str(BITCOUNT), "--probe",
                                              str(a_file)]),
                ("an unknown model", [str(BITCOUNT), "--models", "valgrind,tage-16k"]),
                ("a model past its bounds", [str(BITCOUNT), "--models", "gshare-14-12"]),
                ("an empty model", [str(BITCOUNT), "--models", "valgrind,"]),
            ]
            for name, args in cases:
                with self.subTest(name):
                    r = run_experiment(args)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertEqual(r.stdout, "")
                    self.assertIn("bitcount-experiment", r.stderr)
                    self.assertNotIn("Traceback", r.stderr)
            self.assertEqual(a_file.read_text(), "")

    def test_unwritable_out_exits_2(self):
        # A folder that exists but takes no file: /proc/self stops root too,
        # whom a locked folder doesn't.
        with scratch() as d:
            cases = [("a folder no file can be made in", "/proc/self")]
            if os.geteuid() != 0:
                locked = Path(d, "locked")
                locked.mkdir(mode=0o500)
                cases.append(("a locked folder", str(locked)))
            for name, out in cases:
                with self.subTest(name):
                    # Small, so that a run that goes ahead ends soon.
                    r = run_experiment([str(BITCOUNT), *SMALL, "--simulation", "none",
                                        "--out", out])
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertEqual(r.stdout, "")
                    self.assertIn(f"--out {out} can't be written", r.stderr)
                    self.assertNotIn("Traceback", r.stderr)

    def test_out_where_no_folder_can_be_made_exits_2(self):
        # Holds for root too, whom a locked folder doesn't stop.
        r = run_experiment([str(BITCOUNT), "--out", "/proc/self/results"])
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertIn("--out /proc/self/results can't be written", r.stderr)


if __name__ == "__main__":
    unittest.main()
