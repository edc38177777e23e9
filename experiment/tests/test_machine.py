"""When the machine counts as busy: its load beside its processors."""
import unittest
from unittest import mock

from bitcount_experiment import machine


class Busy(unittest.TestCase):
    def test_cases(self):
        cases = [(2, [1.5, 1.0, 1.0], 0.0, True), (2, [0.9, 1.0, 1.0], 0.0, False),
                 # The experiment's own timing process isn't someone else's load.
                 (2, [1.9, 1.0, 1.0], 1.0, False), (2, [2.5, 1.0, 1.0], 1.0, True),
                 (16, [7.0, 1.0, 1.0], 0.0, False), (16, [9.0, 1.0, 1.0], 0.0, True),
                 (2, None, 0.0, False)]
        for cpus, load, own, expected in cases:
            with self.subTest(cpus=cpus, load=load, own=own), \
                    mock.patch("os.cpu_count", return_value=cpus):
                self.assertIs(machine.busy(load, own=own), expected)


if __name__ == "__main__":
    unittest.main()
