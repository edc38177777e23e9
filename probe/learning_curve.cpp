/*
 * Decides from a curve's times so far whether it takes another walk. curve_stop_after is asked
 * after each walk, but medians are compared only when that walk completes a group; with
 * min_flat_walks at 64, the first walk that can end a curve as flat is the 127th. Nothing is kept
 * between calls: the caller owns the times and sizes their array with curve_capacity.
 */
#include "learning_curve.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Walks that end group g: 2^(g+1) - 1 walks, 1, 3, 7, 15 and on.
bool ends_a_group(std::uint64_t walks)
{
	// True when walks + 1 is a power of two: 7 & 8 is 0, but 6 & 7 is 6. Zero would pass the bit
	// test too, hence its own check.
	return walks != 0 && (walks & (walks + 1)) == 0;
}

// The group that the last of walks walks ends, when ends_a_group.
std::uint32_t last_group(std::uint64_t walks)
{
	// Finds the highest set bit: 7 shifts to 3, then 1, then 0, which gives 2, the group of walks
	// 4 to 7.
	std::uint32_t group = 0;
	while ((walks >>= 1) != 0)
		group++;
	return group;
}

bool is_flat(const double* ns_per_string, std::uint64_t walks)
{
	if (walks < min_flat_walks || !ends_a_group(walks))
		return false;
	std::uint32_t group = last_group(walks);
	if (group == 0) // nothing before it to be flat against
		return false;
	double last = group_median(ns_per_string, curve_group(group));
	double before = group_median(ns_per_string, curve_group(group - 1));
	// After a median of 50 ns, 50.8 is flat and 52 is not; a curve that grows slower by more than
	// the share isn't flat either.
	return std::fabs(last - before) <= flat_share * before;
}

} // namespace

walk_group curve_group(std::uint32_t group)
{
	// Group 2 starts at walk 4, so at index 3, and holds 4 walks.
	std::uint64_t first_walk = std::uint64_t{1} << group;
	return {.first = first_walk - 1, .count = first_walk};
}

double group_median(const double* ns_per_string, walk_group group)
{
	// A copy is sorted, as the caller's times must stay in the order of the walks.
	std::vector<double> values(ns_per_string + group.first,
				   ns_per_string + group.first + group.count);
	std::sort(values.begin(), values.end());
	std::uint64_t middle = group.count / 2;
	if (group.count % 2 == 1)
		return values[middle];
	return (values[middle - 1] + values[middle]) / 2;
}

curve_stop curve_stop_after(const double* ns_per_string, std::uint64_t walks,
			    const curve_limits& limits)
{
	if (is_flat(ns_per_string, walks))
		return curve_stop::flat;
	if (walks >= limits.max_walks)
		return curve_stop::max_walks;
	// With 1000 strings a walk and a limit of 3500, the curve stops after walk 3, as a fourth
	// would make 4000.
	if ((walks + 1) * limits.strings_per_walk > limits.max_strings)
		return curve_stop::max_strings;
	return curve_stop::go_on;
}

std::uint64_t curve_capacity(const curve_limits& limits)
{
	std::uint64_t within = limits.max_strings / limits.strings_per_walk;
	// At least 1, because walk_curve stores its first time before it asks whether to stop, even
	// when one walk exceeds max_strings.
	return std::max<std::uint64_t>(1, std::min(limits.max_walks, within));
}

const char* curve_stop_name(curve_stop stop)
{
	switch (stop) {
	case curve_stop::flat:
		return "flat";
	case curve_stop::max_walks:
		return "max_walks";
	case curve_stop::max_strings:
		return "max_strings";
	case curve_stop::go_on:
		break;
	}
	return "go_on";
}

unsigned curve_srand_seed(std::uint32_t seed, int order)
{
	// The remainder plus 2 lies in 2 to 2^32 - 1, so 0 and 1 can't come out. Seed 5 gives 17, 18
	// and 19 for the three orders, and seed 6 goes on from 20.
	constexpr std::uint64_t values = (std::uint64_t{1} << 32) - 2;
	std::uint64_t n = 3 * std::uint64_t{seed} + static_cast<std::uint64_t>(order);
	return static_cast<unsigned>(2 + n % values);
}
