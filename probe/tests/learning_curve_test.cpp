// Tests the learning curve's groups of walks and its stopping rule.
#include "learning_curve.hpp"

#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Group g starts at index 2^g - 1 and holds 2^g walks, so group 6 is indexes 63 to 126, which are
// walks 64 to 127.
TEST(CurveGroup, DoublesFromTheFirstWalkAndLeavesNoGap)
{
	struct group_case {
		std::uint32_t group;
		std::uint64_t first;
		std::uint64_t count;
	};
	// Walk 1, walks 2-3, 4-7, 8-15, ..., stored from index 0.
	const group_case cases[] = {
		{0, 0, 1}, {1, 1, 2}, {2, 3, 4}, {3, 7, 8}, {6, 63, 64}, {11, 2047, 2048},
	};
	for (const group_case& c : cases) {
		walk_group g = curve_group(c.group);
		EXPECT_EQ(g.first, c.first) << c.group;
		EXPECT_EQ(g.count, c.count) << c.group;
	}
	// Each group must end where the next begins. Group 40 starts at 2^40 - 1, so this also shows
	// that the sums don't wrap at 32 bits.
	for (std::uint32_t group = 0; group < 40; group++) {
		walk_group g = curve_group(group);
		EXPECT_EQ(g.first + g.count, curve_group(group + 1).first) << group;
	}
}

// The groups lie one after another in ns, unsorted: the middle two of group 3 as they stand, 1 and
// 50, would give 25.5 in place of 15.
TEST(GroupMedian, TakesTheGroupsOwnWalksInOrderOfSize)
{
	// Group 0: 100; group 1: 5, 1; group 2: 9, 3, 3, 7; group 3: 8 walks.
	const std::vector<double> ns = {100, 5, 1, 9, 3, 3, 7, 40, 2, 30, 1, 50, 4, 20, 10};
	struct median_case {
		std::uint32_t group;
		double median;
	};
	const median_case cases[] = {
		{0, 100},
		{1, 3},  // even: the mean of the middle two
		{2, 5},  // 3, 3, 7, 9
		{3, 15}, // 1, 2, 4, 10, 20, 30, 40, 50
	};
	for (const median_case& c : cases)
		EXPECT_EQ(group_median(ns.data(), curve_group(c.group)), c.median) << c.group;
}

// A curve of walks walks whose every walk in group g takes medians[g] ns
// per string, with a spread inside each group that leaves its median be.
std::vector<double> curve_of(const std::vector<double>& medians, std::uint64_t walks)
{
	std::vector<double> ns;
	// medians needs an entry for each group reached: 127 walks end group 6, and 128 to 255 reach
	// group 7.
	for (std::uint32_t g = 0; ns.size() < walks; g++) {
		walk_group group = curve_group(g);
		for (std::uint64_t i = 0; i < group.count && ns.size() < walks; i++) {
			// In a group of four the spread 5, -0.5, 0, 0 has the median 0 but a mean above it, so
			// a rule built on means would see other figures. In a group of two it would shift the
			// median by 2.25, so small groups get none.
			double spread = group.count < 3 ? 0 : i == 0 ? 5 : i == 1 ? -0.5 : 0;
			ns.push_back(medians[g] + spread);
		}
	}
	return ns;
}

// Both caps lie far above the 255 walks of the longest case, so only flatness can end those
// curves.
constexpr curve_limits no_caps{
	.max_walks = 1U << 30, .max_strings = 1U << 31, .strings_per_walk = 1};

// 127 walks end group 6, which is compared with group 5, walks 32 to 63. From 10 to 9.79 is 2.1%,
// so the curve goes on; at 255 walks group 7's 9.7 is within 1% of 9.79 and it stops. Medians of 0
// must count as flat, though dividing one by the other gives no number.
TEST(CurveStopAfter, StopsFlatAtTheEndOfAGroupWithin2PercentOfTheOneBefore)
{
	struct flat_case {
		const char* name;
		std::vector<double> medians; // of groups 0 to 7
		std::uint64_t walks;
		curve_stop expected;
	};
	const flat_case cases[] = {
		{"learned by walks 32-63", {90, 60, 30, 20, 12, 10, 10, 10}, 127, curve_stop::flat},
		{"slower by under 2%", {90, 60, 30, 20, 12, 10, 10.19, 10}, 127, curve_stop::flat},
		{"faster by 2%", {90, 60, 30, 20, 12, 10, 9.8, 10}, 127, curve_stop::flat},
		{"faster by 2.1%", {90, 60, 30, 20, 12, 10, 9.79, 9.79}, 127, curve_stop::go_on},
		{"slower by 2.1%", {90, 60, 30, 20, 12, 10, 10.21, 10.21}, 127, curve_stop::go_on},
		{"then flat a group later",
		 {90, 60, 30, 20, 12, 10, 9.79, 9.7},
		 255,
		 curve_stop::flat},
		{"not at a group's end", {90, 60, 30, 20, 12, 10, 10, 10}, 126, curve_stop::go_on},
		{"inside the next group", {90, 60, 30, 20, 12, 10, 10, 10}, 128, curve_stop::go_on},
		// Flat from the start, but never before 64 walks.
		{"31 walks", {10, 10, 10, 10, 10, 10, 10, 10}, 31, curve_stop::go_on},
		{"63 walks", {10, 10, 10, 10, 10, 10, 10, 10}, 63, curve_stop::go_on},
		{"127 walks", {10, 10, 10, 10, 10, 10, 10, 10}, 127, curve_stop::flat},
		{"a clock that never moved", {0, 0, 0, 0, 0, 0, 0, 0}, 127, curve_stop::flat},
	};
	for (const flat_case& c : cases) {
		std::vector<double> ns = curve_of(c.medians, c.walks);
		EXPECT_EQ(curve_stop_after(ns.data(), c.walks, no_caps), c.expected) << c.name;
	}
}

// The strings cap looks one walk ahead: after 3 walks of 300 strings a fourth makes 1200, which
// fits a cap of 1200 but not 1199. The first walk is taken whatever the cap. Where reasons
// coincide, flat goes before max_walks, and max_walks before max_strings.
TEST(CurveStopAfter, StopsAtEitherCapOnceAFlatGroupDoesNot)
{
	struct cap_case {
		const char* name;
		curve_limits limits;
		std::uint64_t walks;
		curve_stop expected;
	};
	const cap_case cases[] = {
		{"below max_walks",
		 {.max_walks = 100, .max_strings = 1U << 31, .strings_per_walk = 300},
		 99,
		 curve_stop::go_on},
		{"at max_walks",
		 {.max_walks = 100, .max_strings = 1U << 31, .strings_per_walk = 300},
		 100,
		 curve_stop::max_walks},
		{"one walk more fits",
		 {.max_walks = 100, .max_strings = 1200, .strings_per_walk = 300},
		 3,
		 curve_stop::go_on},
		{"one walk more overshoots",
		 {.max_walks = 100, .max_strings = 1199, .strings_per_walk = 300},
		 3,
		 curve_stop::max_strings},
		{"a first walk past the cap",
		 {.max_walks = 100, .max_strings = 10, .strings_per_walk = 300},
		 1,
		 curve_stop::max_strings},
		{"both caps at once",
		 {.max_walks = 4, .max_strings = 1200, .strings_per_walk = 300},
		 4,
		 curve_stop::max_walks},
		{"flat at max_walks",
		 {.max_walks = 127, .max_strings = 1U << 31, .strings_per_walk = 1},
		 127,
		 curve_stop::flat},
	};
	// Still learning: every group a third faster than the one before.
	std::vector<double> learning = curve_of({90, 60, 40, 27, 18, 12, 8, 5.3}, 200);
	std::vector<double> flat = curve_of({10, 10, 10, 10, 10, 10, 10, 10}, 200);
	for (const cap_case& c : cases) {
		// Only the case that expects flat gets flat data; in the others the caps alone can stop
		// the curve.
		const double* ns = c.expected == curve_stop::flat ? flat.data() : learning.data();
		EXPECT_EQ(curve_stop_after(ns, c.walks, c.limits), c.expected) << c.name;
	}
}

// The capacity is max_strings / strings_per_walk rounded down, at most max_walks and at least 1:
// 50000000 / 1000000 gives 50, 10 / 300 gives 1.
TEST(CurveCapacity, HoldsEveryWalkACurveCanTake)
{
	const curve_limits cases[] = {
		{.max_walks = 4096, .max_strings = 50000000, .strings_per_walk = 3000},
		{.max_walks = 4096, .max_strings = 50000000, .strings_per_walk = 1000000},
		{.max_walks = 100, .max_strings = 1200, .strings_per_walk = 300},
		{.max_walks = 100, .max_strings = 10, .strings_per_walk = 300},
		{.max_walks = 1, .max_strings = 4294967295, .strings_per_walk = 1},
		{.max_walks = 3000, .max_strings = 4294967295, .strings_per_walk = 1},
	};
	// Never flat, so that only the caps stop it.
	std::vector<double> ns;
	// 5000 values outlast the largest result, 4096 walks, so the loop below stays inside ns.
	for (std::uint64_t w = 0; w < 5000; w++)
		ns.push_back(1e6 / static_cast<double>(w + 1));
	for (const curve_limits& c : cases) {
		std::uint64_t walks = 1;
		while (curve_stop_after(ns.data(), walks, c) == curve_stop::go_on)
			walks++;
		EXPECT_EQ(walks, curve_capacity(c))
			<< c.max_walks << " " << c.max_strings << " " << c.strings_per_walk;
	}
}

TEST(CurveSrandSeed, NeverGivesTheUnseededSequenceAndTellsTheOrdersApart)
{
	const std::uint32_t seeds[] = {0, 1, 2, 7, 2147483647, 2147483648, 4294967294, 4294967295};
	for (std::uint32_t seed : seeds) {
		// Three orders of this seed and of the next: six sets apart.
		std::set<unsigned> found;
		// seed + 1 wraps, so 4294967295 is paired with 0.
		for (std::uint32_t s : {seed, seed + 1})
			for (int order = 0; order < 3; order++) {
				unsigned got = curve_srand_seed(s, order);
				// 1 is rand's unseeded start; glibc takes 0 for 1.
				EXPECT_GT(got, 1U) << s << " " << order;
				found.insert(got);
			}
		// The set drops duplicates, so a size below 6 means that two of the seeds coincide.
		EXPECT_EQ(found.size(), 6U) << seed;
	}
}

} // namespace
