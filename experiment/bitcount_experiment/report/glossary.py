"""The words the report uses, at the end of results.md."""
from __future__ import annotations


GLOSSARY = [
    ("walk", "the probe's pass over the same k strings, in one order, one after another"),
    ("W", "how many times a walk is repeated, untimed, before the timed one: the repetitions "
          "the predictor has had to learn it"),
    ("C(W)", "the longest walk this processor learns after W repetitions: the walk size at "
             "which half its pairs stop being learned, each pair judged against its own "
             "branch-free walk; a model's, by the same midpoint rule on its misses a "
             "string, between its smallest walk's and those of a walk it can't learn"),
    ("the learned line", "for a pair of the probe, the midpoint rule: its generated walk's "
                         "time above its own branch-free walk, as a share of the same pair's "
                         "never-seen strings' time above it, lies below the midpoint between "
                         "the smallest walk's share and 1; a smallest walk whose share is one "
                         "half or more learns none"),
    ("order statistic", "an interval read off the sorted ratios themselves, from ranks that "
                        "hold the median with 95% chance whatever their distribution"),
    ("Hodges-Lehmann", "the median of all the differences between two runs' rounds: the shift "
                       "between them, robust to a wild round"),
    ("a two-bit counter kept per value of the bit tested before", "the simplest predictor of a "
     "bit: a counter from 0 to 3 that predicts set from 2 up and moves one step towards each "
     "outcome, one counter for each value of the bit tested just before"),
    ("bimodal", "a predictor of two-bit counters, one per branch address"),
    ("gshare", "two-bit counters chosen by the branch address mixed (exclusive or) with the "
               "outcomes of the last branches, so one branch can learn a pattern"),
    ("TAGE", "a predictor of several tables, each looked up with a longer history of outcomes, "
             "whose longest matching history gives the prediction"),
    ("TAGE-SC-L", "TAGE with a statistical corrector, which can overturn its predictions "
                  "made with little confidence, and a loop predictor for branches of a fixed "
                  "trip count"),
    ("hashed perceptron", "a perceptron of several tables of small weights, each indexed by "
                          "the branch address hashed with a different length of history"),
    ("perceptron", "a predictor that weighs the last outcomes, a learned weight each, and "
                   "predicts taken when their sum is positive"),
]
