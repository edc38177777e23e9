// Tests the timed walk: what its walks count, and that the clock times the
// last walk alone.
#include "walk_timer.hpp"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "measure.hpp"

namespace {

struct string_list {
	explicit string_list(std::vector<std::string> strings) : text(std::move(strings))
	{
		for (std::string& s : text)
			list.push_back(s.data());
		list.push_back(nullptr);
	}
	std::vector<std::string> text;
	std::vector<char*> list;
};

TEST(TimeWalk, CountsTheUntimedWalksApartFromTheTimedOne)
{
	string_list strings({"A", "\xff\xff", "", "abc"});
	std::uint64_t one_walk = list_bit_count(strings.list.data());
	ASSERT_EQ(one_walk, 2U + 16U + 0U + 10U);
	for (std::uint32_t repeat : {0U, 1U, 3U, 1000U}) {
		walk_sample s = time_walk(strings.list.data(), repeat, nullptr);
		EXPECT_EQ(s.bits, one_walk) << repeat;
		EXPECT_EQ(s.untimed_bits, repeat * one_walk) << repeat;
		EXPECT_FALSE(s.counts.counted) << repeat;
	}
}

// The fastest of a few, which a busy machine slows least.
std::uint64_t fastest_walk(char** list, std::uint32_t repeat)
{
	std::uint64_t fastest = UINT64_MAX;
	for (int i = 0; i < 5; i++)
		fastest = std::min(fastest, time_walk(list, repeat, nullptr).ns);
	return fastest;
}

TEST(TimeWalk, TimesTheLastWalkAlone)
{
	// 2000 strings of 50 bytes: 800,000 bit tests a walk, which no
	// processor runs in under 10 us.
	string_list large(std::vector<std::string>(2000, std::string(50, 'x')));
	std::uint64_t alone = fastest_walk(large.list.data(), 0);
	std::uint64_t after_many = fastest_walk(large.list.data(), 50);
	EXPECT_GT(alone, 10000U);
	EXPECT_GT(after_many, 10000U);
	// The 50 untimed walks would make it some 50 times longer.
	EXPECT_LT(after_many, alone * 5) << alone << " " << after_many;
}

std::uint64_t clock_ns()
{
	timespec t{};
	EXPECT_EQ(clock_gettime(CLOCK_MONOTONIC, &t), 0);
	return static_cast<std::uint64_t>(t.tv_sec) * 1000000000U +
	       static_cast<std::uint64_t>(t.tv_nsec);
}

TEST(MonotonicNs, ReadsTheMonotonicClockInNanoseconds)
{
	// Over seconds as well as within one: the clock has run for as long as
	// the system has.
	std::uint64_t before = clock_ns();
	std::uint64_t now = monotonic_ns();
	std::uint64_t after = clock_ns();
	EXPECT_LE(before, now);
	EXPECT_LE(now, after);
}

} // namespace
