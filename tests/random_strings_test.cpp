// Tests the random string generator against the draw order it promises:
// each string's length, then its bytes, from an unseeded rand().
#include "random_strings.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using RandWordDeathTest = bitcount_test::OutOfMemoryTest;

// An unseeded rand() behaves as if seeded with 1, so each test starts the
// sequence anew there.
void restart_rand()
{
	std::srand(1);
}

// The strings an unseeded generator must make, drawn independently here.
std::vector<std::string> expected_strings(std::uint64_t n, std::uint32_t min, std::uint32_t max)
{
	restart_rand();
	std::vector<std::string> v;
	for (std::uint64_t i = 0; i < n; i++) {
		std::uint64_t len = min + static_cast<std::uint64_t>(std::rand()) %
						  (std::uint64_t{max} - min + 1);
		std::string s;
		for (std::uint64_t k = 0; k < len; k++)
			s += static_cast<char>(33 + std::rand() % 95);
		v.push_back(s);
	}
	return v;
}

std::vector<std::string> generated(std::uint64_t n, std::uint32_t min, std::uint32_t max)
{
	restart_rand();
	char** list = random_strings(n, min, max);
	std::vector<std::string> v;
	for (std::uint64_t i = 0; i < n; i++)
		v.emplace_back(list[i]);
	EXPECT_EQ(list[n], nullptr);
	return v;
}

struct bounds {
	std::uint64_t n;
	std::uint32_t min, max;
};

class RandomStringsDraws : public ::testing::TestWithParam<bounds> {};

TEST_P(RandomStringsDraws, FollowTheFixedDrawOrder)
{
	const bounds b = GetParam();
	std::vector<std::string> got = generated(b.n, b.min, b.max);
	int next_draw = std::rand();
	EXPECT_EQ(got, expected_strings(b.n, b.min, b.max));
	// Both consumed the same number of draws.
	EXPECT_EQ(next_draw, std::rand());
	for (const std::string& s : got) {
		EXPECT_GE(s.size(), b.min);
		EXPECT_LE(s.size(), b.max);
	}
}

INSTANTIATE_TEST_SUITE_P(Bounds, RandomStringsDraws,
			 ::testing::Values(bounds{0, 1, 10}, bounds{5, 0, 0}, bounds{4, 7, 7},
					   bounds{200, 1, 30}, bounds{20, 1000, 1100}));

TEST(RandomStrings, NoneMakesNoDraw)
{
	restart_rand();
	int first = std::rand();
	restart_rand();
	char** list = random_strings(0, 3, 9);
	EXPECT_EQ(list[0], nullptr);
	EXPECT_EQ(std::rand(), first);
}

TEST(RandomStrings, BytesRangeFrom33To127)
{
	restart_rand();
	std::string s = rand_word(200000, 200000);
	unsigned lo = 255, hi = 0;
	for (char c : s) {
		auto u = static_cast<unsigned char>(c);
		lo = std::min<unsigned>(lo, u);
		hi = std::max<unsigned>(hi, u);
	}
	EXPECT_EQ(lo, 33U);
	EXPECT_EQ(hi, 127U);
}

TEST(RandBetween, SpansInSixtyFourBits)
{
	restart_rand();
	auto r0 = static_cast<std::uint32_t>(std::rand());
	std::rand(); // taken by the one-value span below
	auto r2 = static_cast<std::uint32_t>(std::rand());
	restart_rand();
	// The whole 32-bit range: the span is 2^32, so the draw is the value.
	EXPECT_EQ(rand_between(0, UINT32_MAX), r0);
	// One value: still one draw.
	EXPECT_EQ(rand_between(UINT32_MAX, UINT32_MAX), UINT32_MAX);
	EXPECT_EQ(rand_between(10, 19), 10 + r2 % 10);
}

TEST_F(RandWordDeathTest, LongestLengthAsksForTheNulToo)
{
	// 4294967295 bytes and the NUL: 2^32 bytes, which the limited address
	// space can't give, so the process ends instead of writing past a
	// wrapped size.
	expect_status_7([] { rand_word(UINT32_MAX, UINT32_MAX); });
}

} // namespace
