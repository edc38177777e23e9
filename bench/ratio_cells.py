"""A ratio's median and interval as two cells of a Markdown table. The
interval names its method and coverage, as the order experiment's do:
below six pairs it is the min-max range, which covers less than 95%."""


def ratio_cells(iv):
    """iv: stats.median_interval of the ratios (None for no ratios)."""
    if iv is None:
        return "unavailable | no pairs"
    if iv.n < 2:
        return f"{iv.median:.3f} | none (one pair)"
    return f"{iv.median:.3f} | {iv.low:.3f}-{iv.high:.3f}, {iv.method}, {iv.confidence:.0%}"
