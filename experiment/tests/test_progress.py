"""Progress: one line rewritten in place on a terminal, plain lines in a log."""
import io
import unittest
from unittest import mock

from bitcount_experiment.progress import Progress


class Stream(io.StringIO):
    def __init__(self, tty):
        super().__init__()
        self.tty = tty

    def isatty(self):
        return self.tty


class ProgressLines(unittest.TestCase):
    def test_terminal_rewrites_one_line_with_the_time_left(self):
        s = Stream(True)
        p = Progress(4, s)
        for step in ("1-1: round 1", "1-1: round 1", "1-5: round 1"):
            p.tick(step)
        p.note("warning: busy")
        text = s.getvalue()
        self.assertNotIn("\n", text.split("warning: busy")[0])
        self.assertIn("\r1-5: round 1 [3/4, about ", text)
        self.assertIn(" left]", text)
        # The warning gets a line of its own, the progress line cleared first.
        self.assertTrue(text.endswith("\rwarning: busy\n"), repr(text[-40:]))

    def test_time_left_goes_at_the_pace_of_the_latest_work(self):
        # Ten timed runs of a second, then two simulations of a minute each.
        clock = [0.0]
        s = Stream(True)
        with mock.patch("bitcount_experiment.progress.time.monotonic", lambda: clock[0]):
            p = Progress(10, s)
            for _ in range(10):
                p.tick("round")
                clock[0] += 1
            p.add(2)
            p.tick("simulating")
            clock[0] += 60
            p.tick("simulating")
        self.assertTrue(s.getvalue().rstrip().endswith("simulating [12/12, about 1m00s left]"),
                        repr(s.getvalue()[-60:]))

    def test_log_gets_each_step_once(self):
        s = Stream(False)
        p = Progress(3, s)
        for step in ("1-1: round 1", "1-1: round 1", "1-5: round 1"):
            p.tick(step)
        self.assertEqual(s.getvalue(), "1-1: round 1 [1/3]\n1-5: round 1 [3/3]\n")


if __name__ == "__main__":
    unittest.main()
