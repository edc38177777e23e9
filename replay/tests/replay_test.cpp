// Tests the counting of a replay: each site's tally, the events around
// the function kept apart, and each string's own mispredictions.
#include "replay.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "branches_file.hpp"
#include "models.hpp"

namespace {

// The branch-free loop, with one taken branch before each string and one
// after it: every string plays 0x40, the length check, the byte loop's
// branch once a byte, and 0x50.
branch_layout around_each(const char* around)
{
	branch_layout layout;
	std::string error;
	std::string text =
		std::string("0x10 length check exit -\n0x30 byte loop continue 0\n") + around;
	EXPECT_TRUE(parse_branches(text, &layout, &error)) << error;
	return layout;
}

std::vector<unsigned long long> tally(const branch_tally& t)
{
	return {t.branches, t.taken, t.mispredictions};
}

// Through bimodal counters from 1 (weakly not taken), "a" then "bb":
//   a:  0x40 T miss, 0x10 N, 0x30 N (its last byte), 0x50 T miss
//   bb: 0x40 T, 0x10 N, 0x30 T miss (a byte follows), 0x30 N, 0x50 T
TEST(Replay, TalliesEachSiteAndEachStringsOwnMisses)
{
	branch_layout layout = around_each("around before 1 0x40 1\naround after 1 0x50 1\n");
	auto model = make_model("bimodal");
	char a[] = "a", bb[] = "bb";
	char* list[] = {a, bb};
	replay_counts counts = empty_counts(layout);
	replay_strings(*model, layout, list, 2, &counts, true);
	ASSERT_EQ(counts.tallies.size(), 3U);
	EXPECT_EQ(tally(counts.tallies[0]), (std::vector<unsigned long long>{2, 0, 0})); // length
	EXPECT_EQ(tally(counts.tallies[1]), (std::vector<unsigned long long>{3, 1, 1})); // loop
	EXPECT_EQ(tally(counts.tallies[2]), (std::vector<unsigned long long>{4, 4, 2})); // around
	EXPECT_EQ(tally(function_total(counts)), (std::vector<unsigned long long>{5, 1, 1}));
	EXPECT_EQ(counts.string_misses, (std::vector<std::uint64_t>{0, 1}));

	replay_counts unlisted = empty_counts(layout);
	replay_strings(*make_model("bimodal"), layout, list, 2, &unlisted, false);
	EXPECT_TRUE(unlisted.string_misses.empty());
	EXPECT_EQ(tally(unlisted.tallies[1]), tally(counts.tallies[1]));
}

// A string shorter than either around table starts can't be played: the
// first such string's length is found, whichever table it misses.
TEST(Replay, FindsTheFirstStringNoAroundTableCovers)
{
	char a[] = "a", bb[] = "bb", ccc[] = "ccc";
	char* list[] = {ccc, a, bb};
	struct uncovered_case {
		const char* around;
		bool found;
		std::uint64_t length;
	};
	const uncovered_case cases[] = {
		{"around before 1 0x40 1\naround after 1 0x50 1\n", false, 0},
		{"around before 2 0x40 1\naround after 1 0x50 1\n", true, 1},
		{"around before 1 0x40 1\naround after 2 0x50 1\n", true, 1},
		{"around before 3 0x40 1\n", true, 1},
		{"", false, 0}, // no around events at all
	};
	for (const uncovered_case& c : cases) {
		SCOPED_TRACE(c.around);
		branch_layout layout = around_each(c.around);
		std::uint64_t length = 0;
		EXPECT_EQ(find_uncovered(layout, list, 3, &length), c.found);
		EXPECT_EQ(length, c.length); // left alone when none is found
	}
}

} // namespace
