"""The coverage the report and the plots name for their intervals."""
import unittest
from types import SimpleNamespace
from unittest import mock

from bitcount_experiment import plots, report, stats


class Coverage(unittest.TestCase):
    def test_every_coverage_in_use_is_named(self):
        # Rows that stopped after two or five rounds have less than 95%.
        intervals = [stats.median_interval(s) for s in
                     ([1.0, 2.0], [1.0, 2.0, 3.0, 4.0, 5.0], [1.0] * 6, [1.0])]
        cfs = [SimpleNamespace(orders={"generated": SimpleNamespace(ratio=iv)})
               for iv in intervals]
        with mock.patch.object(report.figures, "all_of", return_value=cfs):
            self.assertEqual(report.ci_methods(None),
                             "min-max (50%, 94%) and order statistic (95%)")
        self.assertEqual(plots._ci_label(intervals), "median, 50%, 94%, 95% CI")
        self.assertEqual(plots._ci_label(intervals[2:]), "median, 95% CI")
        self.assertEqual(plots._ci_label(intervals[3:]), "median of one round, no interval")


if __name__ == "__main__":
    unittest.main()
