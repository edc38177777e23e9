// Tests the bit count that measure times.
#include "measure.hpp"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(StringBitCount, CountsEverySetBit)
{
	struct count_case {
		std::string text;
		std::int32_t bits;
	};
	// "A" is 0x41, two set bits, and "\r" is 0x0d, three. Bytes from 0x80 up are negative where
	// char is signed, so they show whether sign extension adds bits.
	const count_case cases[] = {
		{"", 0},
		{"A", 2},
		{"AAA", 6},
		{"\r", 3},
		{"A\r", 5},
		{"\x7f", 7},
		{"\x80", 1},
		{"\xff", 8},
		{"\xff\xff\x01", 17},
		{std::string(1023, '\xff'), 8184},
	};
	for (const count_case& c : cases)
		EXPECT_EQ(string_bit_count(c.text.c_str()), c.bits) << '"' << c.text << '"';
}

TEST(StringBitCount, AgreesWithPopcountOverEveryByteValue)
{
	std::string all;
	std::int32_t expected = 0;
	// Starts at 1 because a zero byte would end the C string early.
	for (unsigned b = 1; b < 256; b++) {
		all += static_cast<char>(b);
		expected += std::popcount(b);
		std::string one(1, static_cast<char>(b));
		EXPECT_EQ(string_bit_count(one.c_str()), std::popcount(b)) << b;
	}
	EXPECT_EQ(string_bit_count(all.c_str()), expected);
}

TEST(ListBitCount, AddsUpEveryStringUpToTheClosingNull)
{
	std::string a = "A", b = "\xff\xff", c = "";
	// The strings add 2 + 16 + 0 = 18. The empty one must not end the list, and reading the entry
	// after the null would give 20.
	char* list[] = {a.data(), b.data(), c.data(), nullptr, a.data()};
	EXPECT_EQ(list_bit_count(list), 18U);
	char* empty[] = {nullptr};
	EXPECT_EQ(list_bit_count(empty), 0U);
}

TEST(ListBitCount, TotalsPastThirtyTwoBitsExactly)
{
	// 524,801 strings of 8,184 set bits each come to 2^32 + 4,088: a total
	// kept in 32 bits would show 4,088.
	std::string ones(1023, '\xff');
	// Each slot points to the same buffer, so the list costs only its pointers.
	std::vector<char*> list(524801, ones.data());
	list.push_back(nullptr);
	EXPECT_EQ(list_bit_count(list.data()), 4294971384U);
}

} // namespace
