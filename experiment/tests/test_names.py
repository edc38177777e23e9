"""A name cut in its middle, as the terminal's tables (a room too small
leaves it whole) and the progress line (always cut, to fit its terminal)
cut it."""
import unittest

from bitcount_experiment import names

TEXT = "abcdefghijklmnopqrstuvwxyz"


class Middle(unittest.TestCase):
    def test_a_table_keeps_the_end_longer_and_a_name_whole_in_a_tiny_room(self):
        for room, shown in [(26, TEXT), (40, TEXT),
                            (12, "abc...uvwxyz"),  # a third of the room from the start
                            (8, "a...wxyz"),
                            (7, TEXT), (2, TEXT), (0, TEXT)]:  # under 8: whole
            with self.subTest(room=room):
                self.assertEqual(names.middle(TEXT, room), shown)

    def test_the_progress_line_always_cuts_to_its_room(self):
        for room, share, shown in [(26, 0.5, TEXT),
                                   (12, 0.5, "abcd...vwxyz"),  # the step: half from its start
                                   (12, 1 / 3, "abc...uvwxyz"),  # a path: its end the longer
                                   (7, 0.5, "ab...yz"), (4, 0.5, "...z"),
                                   (3, 0.5, "xyz"), (1, 0.5, "z"), (0, 0.5, "")]:
            with self.subTest(room=room, share=share):
                cut = names.middle(TEXT, room, share, keep_under=0)
                self.assertEqual(cut, shown)
                self.assertLessEqual(len(cut), room)


if __name__ == "__main__":
    unittest.main()
