// Tests the branch counters: real counts of a known walk, or a reason why
// there are none, and never zeros in place of counts.
#include "hardware_counters.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <linux/perf_event.h>

#include <gtest/gtest.h>

#include "measure.hpp"

namespace {

std::uint64_t open_descriptors()
{
	std::uint64_t n = 0;
	for ([[maybe_unused]] const auto& entry :
	     std::filesystem::directory_iterator("/proc/self/fd"))
		n++;
	return n;
}

// Strings of 0xff bytes: every bit test of the walk is a taken branch.
struct ones_list {
	explicit ones_list(std::uint64_t strings, std::uint64_t bytes)
	    : text(strings, std::string(bytes, '\xff'))
	{
		for (std::string& s : text)
			list.push_back(s.data());
		list.push_back(nullptr);
	}
	std::vector<std::string> text;
	std::vector<char*> list;
};

branch_counts count_walk(const branch_counters& counters, char** list)
{
	start_counting(counters);
	EXPECT_NE(list_bit_count(list), 0U);
	return stop_counting(counters);
}

TEST(HardwareCounters, CountAWalkOrSayWhyNot)
{
	branch_counters counters = open_branch_counters();
	ones_list big(1000, 50);
	ones_list small(1, 1);
	branch_counts big_counts = count_walk(counters, big.list.data());
	branch_counts small_counts = count_walk(counters, small.list.data());

	if (!counters_available(counters)) {
		EXPECT_NE(std::string(counters.unavailable), "");
		EXPECT_FALSE(big_counts.counted);
		EXPECT_FALSE(small_counts.counted);
		GTEST_SKIP() << "no hardware counters here: " << counters.unavailable;
	}
	EXPECT_EQ(std::string(counters.unavailable), "");
	ASSERT_TRUE(big_counts.counted);
	// Eight bit tests a byte, each a branch, besides the loops.
	EXPECT_GE(big_counts.branches, 8U * 1000 * 50);
	EXPECT_LE(big_counts.misses, big_counts.branches);
	// Starting again starts from zero.
	ASSERT_TRUE(small_counts.counted);
	EXPECT_LT(small_counts.branches, big_counts.branches / 100);
	close_branch_counters(&counters);
}

TEST(HardwareCounters, AnImpossibleEventIsUnavailableWithItsReason)
{
	struct impossible_case {
		std::uint64_t branches;
		std::uint64_t misses;
		const char* reason;
	};
	// No hardware event has the number PERF_COUNT_HW_MAX. Where the
	// kernel has no counters at all, the first event fails either way.
	const impossible_case cases[] = {
		{PERF_COUNT_HW_MAX, PERF_COUNT_HW_BRANCH_MISSES,
		 "perf_event_open (branch instructions): "},
		{PERF_COUNT_HW_BRANCH_INSTRUCTIONS, PERF_COUNT_HW_MAX, "perf_event_open (branch"},
	};
	ones_list walk(10, 10);
	for (const impossible_case& c : cases) {
		std::uint64_t before = open_descriptors();
		branch_counters counters = open_branch_counters(c.branches, c.misses);
		EXPECT_FALSE(counters_available(counters));
		std::string reason = counters.unavailable;
		EXPECT_EQ(reason.rfind(c.reason, 0), 0U) << reason;
		// The reason ends in the system's words for the failure.
		EXPECT_GT(reason.size(), std::string(c.reason).size() + 2) << reason;
		EXPECT_FALSE(count_walk(counters, walk.list.data()).counted);
		// A half-opened group is closed again.
		EXPECT_EQ(open_descriptors(), before);
	}
}

TEST(HardwareCounters, ClosedCountersAreUnavailable)
{
	branch_counters counters = open_branch_counters();
	close_branch_counters(&counters);
	EXPECT_FALSE(counters_available(counters));
	EXPECT_EQ(counters.leader, -1);
	EXPECT_EQ(counters.misses, -1);
	ones_list walk(1, 1);
	EXPECT_FALSE(count_walk(counters, walk.list.data()).counted);
	close_branch_counters(&counters);
}

} // namespace
