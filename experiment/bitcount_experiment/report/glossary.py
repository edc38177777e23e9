"""The words the report uses, at the end of results.md."""
from __future__ import annotations


GLOSSARY = [
    ("walk", "the probe's pass over the same k strings, in one order, one after another"),
    ("repetition", "one untimed walk of the strings before the timed one; W counts them"),
    ("W", "how many times a walk is repeated, untimed, before the timed one: the repetitions "
          "the predictor has had to learn it"),
    ("k", "how many strings a walk holds"),
    ("pair", "one timing of a walk in each order, generated and sorted, with a branch-free walk "
             "of the same strings and never-seen strings of the same kind, in a drawn order"),
    ("branch-free walk", "the same strings counted by a loop with no branch on the data, whose "
                         "time no predictor changes: the floor a walk's time is judged against"),
    ("never-seen strings", "strings of the same kind that the predictor has never walked, timed "
                           "in the same pair: what a walk costs when nothing of it is learned"),
    ("phase", "a spell in which the host ran the same branch-free walk at a clearly different "
              "speed (fast or slow); a run whose walks split into two such groups is said to "
              "have two phases, and each pair is put in the one it ran in"),
    ("the order effect", "how much slower generated order runs than sorted over the same "
                         "strings, at a walk too large to be learned: generated/sorted there"),
    ("the data's floor", "the fewest misses any predictor could make on strings of a kind it "
                         "never walked before, reckoned from the strings' own bits"),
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
    ("order", "the order of the strings in a row: generated (as generate wrote them) or "
              "given (a file's own), sorted, reversed (sorted, descending), shuffled (sorted, "
              "then shuffled: the control, or a file's random baseline)"),
    ("generated, given, sorted, reversed, shuffled", "the orders, as under order; as a column, "
                                                     "that order's figure"),
    ("range", "the strings' lengths in bytes, shortest to longest"),
    ("file", "a file of yours, as the command line named it"),
    ("strings", "how many strings a row holds, as bitcount reads them, one a line"),
    ("MB", "the strings' size in millions of bytes, a newline each"),
    ("rounds", "the rounds in which every order was timed once, in a random order"),
    ("median ms", "the median processor time of the counting alone, in milliseconds"),
    ("ns/string, ns/byte", "the median time per string and per counted byte, in nanoseconds"),
    ("gen ns/string, sort ns/string", "the median ns per string of a walk's timed pass, "
                                      "generated and sorted"),
    ("cv %", "the standard deviation of the rounds' times as a percentage of their mean"),
    ("ratio (CI)", "the median of the round-by-round ratios order/sorted, with its 95% "
                   "confidence interval"),
    ("gen/sorted (CI)", "a walk's median ratio of generated to sorted time, pair by pair, with "
                        "its interval"),
    ("sorted/generated", "sorted order's mispredictions as a share of generated order's"),
    ("sim miss %", "the simulated mispredicted share of string_bit_count's conditional "
                   "branches, in percent"),
    ("sim misses/string", "simulated mispredictions per string on one pass of a walk"),
    ("est. misses/string", "a walk's hardware mispredictions per string estimated from its time "
                           "above the branch-free walk, over the cost of one miss"),
    ("hw misses/string", "the processor's own count of mispredictions per string"),
    ("learned", "a walk's pairs learned by the midpoint rule, of all its pairs"),
    ("share", "the share of a walk's pairs learned, over the pairs as the host ran them, from "
              "which C(W) is fitted"),
    ("verdict", "learned or not learned where most of a walk's pairs were or were not, by more "
                "than one pair, else undecided"),
    ("site", "a conditional branch of string_bit_count, named by the work it does"),
    ("model", "a predictor model bitcount-replay plays string_bit_count's branches through"),
    ("design", "a model's design in a phrase, with the storage its tables take: the models "
               "tables give them smallest first"),
    ("unavailable", "no figure: the line under the table says why"),
]
