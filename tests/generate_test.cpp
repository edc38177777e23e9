// Tests how generate reads its numbers.
#include "generate.hpp"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

TEST(ParseU32Argument, AcceptsLeadingDigitsThatFitIn32Bits)
{
	struct accepted {
		const char* text;
		std::uint32_t value;
	};
	// Reading stops at the first byte that isn't a digit, so "12 34" gives 12. Leading zeros don't
	// count towards the limit: twenty digits still fit here.
	const accepted cases[] = {
		{"0", 0},
		{"7", 7},
		{"3x", 3},
		{"12 34", 12},
		{"007", 7},
		{"4294967295", 4294967295U},
		{"00000000004294967295", 4294967295U},
		{"4294967295abc", 4294967295U},
	};
	for (const accepted& c : cases) {
		// No case expects 1, so a call that returns true without storing a value fails.
		std::uint32_t v = 1;
		EXPECT_TRUE(parse_u32_argument(c.text, &v)) << c.text;
		EXPECT_EQ(v, c.value) << c.text;
	}
}

TEST(ParseU32Argument, RefusesAnythingElse)
{
	const char* const cases[] = {
		"",
		"x",
		"x3",
		"-1",
		"+1",
		" 1",
		"\t1",
		"4294967296",
		"99999999999999999999",
		"-0",
		"18446744073709551616", // 2^64: 0 to a check that sums in 64 bits unchecked
	};
	for (const char* text : cases) {
		// A refused text must leave the caller's value untouched.
		std::uint32_t v = 42;
		EXPECT_FALSE(parse_u32_argument(text, &v)) << '"' << text << '"';
		EXPECT_EQ(v, 42U) << text;
	}
}

} // namespace
