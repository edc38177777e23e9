// Tests the timed walks: what they count, and how many make a sample.
#include "walk_timer.hpp"

#include <cstdint>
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

TEST(TimeWalks, CountsEveryWalk)
{
	string_list strings({"A", "\xff\xff", "", "abc"});
	std::uint64_t one_walk = list_bit_count(strings.list.data());
	ASSERT_EQ(one_walk, 2U + 16U + 0U + 10U);
	for (std::uint64_t walks : {0U, 1U, 3U, 1000U}) {
		walk_sample s = time_walks(strings.list.data(), walks, nullptr);
		EXPECT_EQ(s.total, walks * one_walk) << walks;
		EXPECT_GE(s.seconds, 0) << walks;
		EXPECT_FALSE(s.counts.counted) << walks;
	}
}

TEST(WalksFor, ScalesUpToTheTargetAndRoundsUp)
{
	struct scale_case {
		double target;
		double seconds;
		std::uint64_t walks;
		std::uint64_t expected;
	};
	const scale_case cases[] = {
		{0.005, 0.001, 1, 5},
		{0.005, 0.002, 1, 3}, // 2.5 walks: never short of the target
		{0.005, 0.00125, 1024, 4096},
		{0.005, 0.2, 1, 1},               // one walk already takes longer
		{0.005, 0.0, 8, 8},               // a clock that didn't move
		{1e9, 1e-9, 1, 9007199254740992}, // capped where a double stays exact
	};
	for (const scale_case& c : cases)
		EXPECT_EQ(walks_for(c.target, c.seconds, c.walks), c.expected)
			<< c.target << " " << c.seconds << " " << c.walks;
}

TEST(CalibrateWalks, GivesShortListsManyMoreWalks)
{
	string_list tiny({"A"});
	string_list large(std::vector<std::string>(2000, std::string(50, 'x')));
	std::uint64_t tiny_walks = calibrate_walks(tiny.list.data(), 0.002);
	std::uint64_t large_walks = calibrate_walks(large.list.data(), 0.002);
	EXPECT_GE(large_walks, 1U);
	// 100,000 times the work: even a busy machine keeps a factor of 100.
	EXPECT_GT(tiny_walks, large_walks * 100) << tiny_walks << " " << large_walks;
}

TEST(CalibrateWalks, MakesASampleLastTheTarget)
{
	string_list tiny({"A", "bc"});
	constexpr double target = 0.01;
	std::uint64_t walks = calibrate_walks(tiny.list.data(), target);
	// Processor time of a list in cache varies little; far less than this
	// margin, which the doubling alone, at a quarter to half the target,
	// stays below.
	EXPECT_GT(time_walks(tiny.list.data(), walks, nullptr).seconds, target * 0.6) << walks;
}

TEST(ProcessSeconds, AdvancesWithWork)
{
	string_list large(std::vector<std::string>(1000, std::string(50, 'x')));
	double start = process_seconds();
	EXPECT_GT(start, 0);
	time_walks(large.list.data(), 100, nullptr);
	EXPECT_GT(process_seconds(), start);
}

} // namespace
