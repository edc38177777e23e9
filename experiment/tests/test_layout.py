"""The BRANCHES file the replay reads, from the recorded listings of every
loop the compilers make of string_bit_count."""
import unittest
from pathlib import Path

from bitcount_experiment import disassembly, layout, sites

FIXTURES = Path(__file__).resolve().parent / "fixtures"


def listing(name: str):
    return disassembly.parse_function((FIXTURES / f"objdump-{name}.txt").read_text())


def lines(name: str, around=None) -> list[str]:
    return layout.branches_text(listing(name), around).splitlines()


class BranchesText(unittest.TestCase):
    def test_each_loop_as_the_replay_plays_it(self):
        # name: its first lines, whether the loop is tested at its top, and
        # how many bit tests name the value of the bit before them.
        cases = {
            "gcc": (["0x14d0 length check exit -", "0x14e6 bit 0 clear 0"], False, 0),
            "gcc-branchless": (["0x14ce length check exit -", "0x1534 byte loop continue 0"],
                               False, 0),
            "gcc-O0": (["0x1697 length check continue -"], True, 0),
            "clang": (["0x160b length check exit -", "0x1627 byte loop exit 8",
                       "0x1631 bit 0 set 0", "0x1637 bit 1 set 1 clear"], False, 14),
            "clang-branchless": (["0x160e length check exit -"], False, 0),
            "clang-O0": (["0x170b length check continue -", "0x1740 byte loop exit 8"], True, 0),
        }
        for name, (first, top, copies) in cases.items():
            with self.subTest(name):
                got = lines(name)
                self.assertEqual(got[:len(first)], first)
                self.assertEqual("loop top" in got, top)
                self.assertEqual(sum(g.endswith((" set", " clear")) and len(g.split()) == 6
                                 for g in got if not g.startswith("loop")), copies)

    def test_clang_copies_follow_the_way_out_of_the_test_before(self):
        # Bit 0 at 0x1631 jumps, taken when set, to the copies that run
        # after a set bit 0 (0x1667 on), and falls through when clear.
        got = {g.split()[0]: g for g in lines("clang")}
        self.assertEqual(got["0x1637"], "0x1637 bit 1 set 1 clear")
        self.assertEqual(got["0x1667"], "0x1667 bit 1 clear 1 set")
        self.assertEqual(got["0x165b"], "0x165b bit 7 clear 7 clear")

    def test_a_rolled_bit_loop_is_refused(self):
        for name in ("gcc-debug", "clang-debug"):
            with self.subTest(name), self.assertRaisesRegex(layout.Unplayable, "other"):
                layout.branches_text(listing(name))

    def test_around_lines_follow_the_branches_by_length(self):
        around = layout.Around(before={1: [(0x156213, False), (0x156223, True)], 2: []},
                               after={1: [(0x15b5, True)], 2: [(0x15b5, True)]})
        got = lines("gcc", around)
        self.assertEqual(got[-6:], ["0x1529 byte loop continue 8",
                                    "around before 1 0x156213 0", "around before 1 0x156223 1",
                                    "around before 2 - -", "around after 1 0x15b5 1",
                                    "around after 2 0x15b5 1"])

    def test_a_copy_that_follows_both_values_is_refused(self):
        branches = sites.read_branches(listing("clang"))
        # Bit 1's copy after a set bit 0 said to run after a clear one too:
        # the replay couldn't tell the copies apart.
        instructions = listing("clang")
        jump = next(i for i in instructions if i.address == 0x1631)
        changed = [disassembly.Instruction(i.address, i.mnemonic, "1637 <x>")
                   if i is jump else i for i in instructions]
        with self.assertRaises(layout.Unplayable):
            layout.copies_after(changed, branches)


if __name__ == "__main__":
    unittest.main()
