"""The branches around each string, read from callgrind's jumps: the
recorded runs of gcc's and clang's builds over 64 strings of each length,
and small hand-made files where the way through a loop is known."""
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import calibration, callgrind

FIXTURES = Path(__file__).resolve().parent / "fixtures"
# The recorded builds' length checks (objdump-gcc.txt, objdump-clang.txt).
LENGTH_CHECK = {"gcc": 0x14d0, "clang": 0x160b}

HEADER = "positions: instr line\nevents: Ir Bc Bcm\n"
# A caller's loop (0x10 calls the counting function, 0x18 goes round) over
# 4 strings, and a counting function that calls a strlen-like loop before
# its length check at 0x108. The loop runs 3 times a call: its exit test
# at 0x204 jumps forward (taken once, the last time), its test at 0x20c
# jumps back (taken twice, the first times).
CALLED = HEADER + """fn=caller
0x10 1 4
cfn=string_bit_count(char const*)
calls=4 0x100 1
0x10 1 40
0x14 1 4
0x18 1 4 4
jcnd=3/4 0x10 1
0x18 1
fn=string_bit_count(char const*)
0x100 1 4
cfn=strlen
calls=4 0x200 1
0x100 1 30
0x104 1 4
0x108 1 4 4
fn=strlen
0x200 1 4
0x204 1 12 12
jcnd=4/12 0x220 1
0x204 1
0x208 1 8
0x20c 1 8 8
jcnd=8/8 0x200 1
0x20c 1
0x220 1 4
"""


def write(text: str) -> Path:
    f = tempfile.NamedTemporaryFile("w", suffix=".out", delete=False)
    f.write(text)
    f.close()
    return Path(f.name)


class Recorded(unittest.TestCase):
    def test_strlen_before_and_the_callers_loop_after(self):
        # Strings under 32 bytes take strlen's two tests, neither taken
        # (no page crossed, the end in the first 32 bytes), and the
        # caller's loop goes round once after each.
        strlen = [(0x156213, False), (0x156223, False)]
        cases = {"gcc": [(0x15b5, True)], "clang": [(0x1744, True)]}
        for name, after in cases.items():
            for length in (1, 5, 8):
                with self.subTest(name=name, length=length):
                    path = FIXTURES / f"jumps-{name}-{length}.out"
                    functions = callgrind.read(path).functions
                    got = calibration.around_of(functions, LENGTH_CHECK[name])
                    self.assertEqual(got, (strlen, after))


class Walk(unittest.TestCase):
    def test_a_loop_goes_round_first_and_leaves_last(self):
        path = write(CALLED)
        self.addCleanup(path.unlink)
        before, after = calibration.around_of(callgrind.read(path).functions, 0x108)
        self.assertEqual(before, [(0x204, False), (0x20c, True), (0x204, False), (0x20c, True),
                                  (0x204, True)])
        # 3 of 4 times round rounds to every time: the last string's exit
        # is one branch of the run, not of each string.
        self.assertEqual(after, [(0x18, True)])

    def test_costs_kept_apart_by_caller(self):
        # strlen is called 4 times more from copy (its runs kept apart), and
        # the counting function once more from setup: per call of the 5, the
        # counting's strlen loops 3 times, and the loop after is the
        # caller's, which made most of the calls.
        five = {"fn=strlen\n": "fn=strlen'string_bit_count(char const*)\n",
                "cfn=strlen\ncalls=4": "cfn=strlen'string_bit_count(char const*)\ncalls=5",
                "0x204 1 12 12\njcnd=4/12": "0x204 1 15 15\njcnd=5/15",
                "0x20c 1 8 8\njcnd=8/8": "0x20c 1 10 10\njcnd=10/10"}
        text = CALLED
        for old, new in five.items():
            text = text.replace(old, new)
        text += """fn=strlen'copy
0x200 1 4
0x204 1 4 4
jcnd=4/4 0x220 1
0x204 1
fn=setup
0x30 1 1
cfn=string_bit_count(char const*)
calls=1 0x100 1
0x30 1 10
0x34 1 1 1
jcnd=0/1 0x30 1
0x34 1
"""
        path = write(text)
        self.addCleanup(path.unlink)
        names = set()
        before, after = calibration.around_of(callgrind.read(path).functions, 0x108,
                                              visited=names)
        self.assertEqual(before, [(0x204, False), (0x20c, True), (0x204, False), (0x20c, True),
                                  (0x204, True)])
        self.assertEqual(after, [(0x18, True)])
        self.assertEqual(names, {"strlen'string_bit_count(char const*)", "caller"})

    def test_a_run_that_never_calls_the_counting_function(self):
        path = write(HEADER + "fn=main\n0x10 1 1\n")
        self.addCleanup(path.unlink)
        with self.assertRaisesRegex(callgrind.SimulationUnavailable, "isn't called"):
            calibration.around_of(callgrind.read(path).functions, 0x108)


class Lengths(unittest.TestCase):
    def test_every_length_up_to_dense_then_every_step(self):
        self.assertEqual(calibration.lengths_to_measure(5), [1, 2, 3, 4, 5])
        got = calibration.lengths_to_measure(100)
        self.assertEqual(got[:calibration.DENSE], list(range(1, calibration.DENSE + 1)))
        # 48 to 96, and the longest strings themselves.
        self.assertEqual(got[calibration.DENSE:], list(range(calibration.DENSE + calibration.STEP,
                                                             97, calibration.STEP)) + [100])
        self.assertEqual(calibration.lengths_to_measure(96)[-2:], [88, 96])
        self.assertEqual(calibration.lengths_to_measure(5000)[-1], calibration.LONGEST)



class FullScratchDisk(unittest.TestCase):
    def test_a_jumps_file_cut_by_the_full_disk_is_named_as_that(self):
        # callgrind's jumps file cut short as the disk filled: within a
        # jump's line, and before its header's end; never a parse fault.
        for name, cut in (("cut in a jump", "# callgrind format\nevents: Ir\n 0x23895 2095 "),
                          ("cut in the header", "# callgrind forma")):
            def run(command, **_):
                out = next(a.split("=", 1)[1] for a in command
                           if a.startswith("--callgrind-out-file="))
                Path(out).write_text(cut)

            with self.subTest(name), tempfile.TemporaryDirectory() as scratch, \
                    mock.patch.object(calibration.runner, "run", run), \
                    mock.patch.object(calibration.durable, "full", return_value=True):
                with self.assertRaises(callgrind.SimulationUnavailable) as e:
                    calibration.calibrate(Path("/nonexistent/bitcount"), 0x14d0, 1,
                                          Path(scratch), 1, lambda _: None, probe=True)
                self.assertEqual(str(e.exception), f"no space left on the disk of {scratch}: "
                                                   "callgrind's file jumps.out was cut short")
                self.assertEqual(list(Path(scratch).iterdir()), [])


if __name__ == "__main__":
    unittest.main()
