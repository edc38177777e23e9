"""The median of paired ratios with its distribution-free 95% interval, for
the benchmark scripts that print ratios."""
import math
import statistics


def median_interval(values):
    """The median and its sign-test 95% interval; None for the interval
    below six values."""
    xs = sorted(values)
    n = len(xs)
    k, tail = 0, 0.0
    while tail + math.comb(n, k) / 2 ** n <= 0.025:
        tail += math.comb(n, k) / 2 ** n
        k += 1
    return statistics.median(xs), (xs[k - 1], xs[n - k]) if k else None
