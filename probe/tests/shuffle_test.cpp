// Tests probe/shuffle.cpp: the probe's one shuffle, of the walks of a pair
// and the buffers of a repetition.
#include "shuffle.hpp"

#include <array>
#include <map>
#include <random>

#include <gtest/gtest.h>

TEST(Shuffle, DrawsEveryOrderAboutAsOften)
{
	// 2,400 shuffles of four from one seed: each of the 24 orders about 100
	// times. A shuffle that never left an item where it was (Sattolo's)
	// would draw only the 6 orders that move all four.
	std::mt19937_64 engine(7);
	std::map<std::array<int, 4>, int> seen;
	for (int i = 0; i < 2400; i++) {
		std::array<int, 4> order{};
		shuffled_indices(engine, order.data(), 4);
		seen[order]++;
	}
	ASSERT_EQ(seen.size(), 24U);
	for (const auto& [order, count] : seen) {
		EXPECT_GT(count, 60) << order[0] << order[1] << order[2] << order[3];
		EXPECT_LT(count, 140) << order[0] << order[1] << order[2] << order[3];
	}
}

TEST(Shuffle, OneSeedOneSequence)
{
	std::mt19937_64 a(3);
	std::mt19937_64 b(3);
	for (int i = 0; i < 10; i++) {
		std::array<int, 5> x{};
		std::array<int, 5> y{};
		shuffled_indices(a, x.data(), 5);
		shuffled_indices(b, y.data(), 5);
		EXPECT_EQ(x, y);
	}
}
