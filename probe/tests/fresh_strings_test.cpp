// Tests probe/fresh_strings.cpp: strings of generate's kind, drawn afresh.
#include "fresh_strings.hpp"

#include <bit>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> contents(const fresh_strings& s)
{
	std::vector<std::string> out;
	for (char** p = s.list; *p != nullptr; p++)
		out.emplace_back(*p);
	return out;
}

} // namespace

TEST(FreshStrings, AreOfTheGeneratorsKindEveryLengthAndByteDrawn)
{
	struct row {
		std::uint32_t min, max;
	};
	for (row r : {row{1, 5}, row{0, 2}, row{3, 3}, row{1, 100}}) {
		SCOPED_TRACE(std::to_string(r.min) + "-" + std::to_string(r.max));
		fresh_strings s = make_fresh_strings(2000, r.min, r.max);
		ASSERT_EQ(s.list[2000], nullptr);
		std::mt19937_64 engine(1);
		refill_fresh_strings(s, engine);
		std::set<std::size_t> lengths;
		std::set<unsigned char> bytes;
		for (const std::string& string : contents(s)) {
			lengths.insert(string.size());
			for (char c : string)
				bytes.insert(static_cast<unsigned char>(c));
		}
		// 2,000 strings draw every length of a span this small, and with
		// thousands of bytes every value from 33 to 127 but by a chance
		// far below 1e-9.
		EXPECT_EQ(*lengths.begin(), r.min);
		EXPECT_EQ(*lengths.rbegin(), r.max);
		if (r.max - r.min <= 5) {
			EXPECT_EQ(lengths.size(), r.max - r.min + 1);
		}
		EXPECT_EQ(*bytes.begin(), 33);
		EXPECT_EQ(*bytes.rbegin(), 127);
		EXPECT_EQ(bytes.size(), 95U);
	}
}

TEST(FreshStrings, EachRefillDrawsOthersAndASeedDrawsTheSame)
{
	fresh_strings s = make_fresh_strings(500, 1, 5);
	std::mt19937_64 engine(7);
	refill_fresh_strings(s, engine);
	std::vector<std::string> first = contents(s);
	char* place = s.list[0];
	refill_fresh_strings(s, engine);
	EXPECT_NE(contents(s), first);
	// Refilled in place: no string moves.
	EXPECT_EQ(s.list[0], place);
	std::mt19937_64 again(7);
	refill_fresh_strings(s, again);
	EXPECT_EQ(contents(s), first);
}

TEST(FreshStrings, CountTheirSetBitsAsTheyAreDrawn)
{
	// Empty strings among them (min 0) count nothing.
	fresh_strings s = make_fresh_strings(50, 0, 4);
	EXPECT_EQ(s.bits, 0U);
	std::mt19937_64 engine(5);
	for (int draw = 0; draw < 3; draw++) {
		refill_fresh_strings(s, engine);
		std::uint64_t bits = 0;
		for (const std::string& string : contents(s))
			for (char c : string)
				bits += static_cast<std::uint64_t>(
					std::popcount(static_cast<unsigned char>(c)));
		EXPECT_EQ(s.bits, bits);
	}
}
