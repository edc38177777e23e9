// Tests the miss-cost pieces: the branch-per-byte loop, the random bytes
// it runs over, the order the buffers are timed in, and its timing.
#include "miss_cost.hpp"

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_branch.hpp"
#include "shuffle.hpp"

namespace {

TEST(CountOddBytes, CountsTheBytesWhoseLowBitIsSet)
{
	struct odd_case {
		std::vector<unsigned char> bytes;
		std::uint64_t odd;
	};
	std::vector<unsigned char> every_value(256);
	for (unsigned b = 0; b < 256; b++)
		every_value[b] = static_cast<unsigned char>(b);
	const odd_case cases[] = {
		{{}, 0},
		{{0}, 0},
		{{1}, 1},
		{{0xfe, 0x80, 0x02, 0x7e}, 0}, // every bit but the low one
		{{0xff, 0x01, 0x81, 0x00}, 3},
		{every_value, 128},
		{std::vector<unsigned char>(100000, 0xff), 100000},
	};
	for (const odd_case& c : cases)
		EXPECT_EQ(count_odd_bytes(c.bytes.data(), c.bytes.size()), c.odd) << c.bytes.size();
}

TEST(FillRandom, FillsEveryPartOfALargeBuffer)
{
	// Beyond the 32 MiB - 1 asked of one getrandom call.
	constexpr std::uint64_t mib = 1 << 20;
	std::vector<unsigned char> buffer(40 * mib, 0);
	fill_random(buffer.data(), buffer.size());
	for (std::uint64_t part = 0; part < 40; part++) {
		double odd = static_cast<double>(count_odd_bytes(buffer.data() + part * mib, mib));
		// Half, give or take 512 (one standard deviation) per MiB.
		EXPECT_NEAR(odd / mib, 0.5, 0.01) << "MiB " << part;
	}
}

std::string order_of(std::mt19937_64& engine)
{
	miss_buffer order[miss_buffer_kinds];
	shuffle_kinds(engine, order);
	std::string names;
	for (miss_buffer buffer : order)
		names += std::string(miss_buffer_name(buffer)) + " ";
	return names;
}

TEST(ShuffleKinds, DrawsEveryOrderOfTheThreeAndFollowsItsSeed)
{
	std::mt19937_64 engine(1);
	std::mt19937_64 again(1);
	std::set<std::string> seen;
	for (int i = 0; i < 120; i++) {
		std::string order = order_of(engine);
		EXPECT_EQ(order_of(again), order) << i;
		seen.insert(order);
	}
	// The 6 orders of the three, each a third of the time in every place:
	// 120 draws miss one with a chance below 1e-8.
	EXPECT_EQ(seen, (std::set<std::string>{"ones random zeros ", "ones zeros random ",
					       "random ones zeros ", "random zeros ones ",
					       "zeros ones random ", "zeros random ones "}));
}

TEST(TimeOddBytes, CostsMoreOverRandomBytesThanPredictableOnes)
{
	// 4 MiB: more branches than any predictor holds.
	constexpr std::uint64_t size = 4 << 20;
	std::vector<unsigned char> random(size);
	fill_random(random.data(), size);
	std::vector<unsigned char> zeros(size, 0);
	std::vector<unsigned char> ones(size, 0xff);
	std::uint64_t fastest[3] = {UINT64_MAX, UINT64_MAX, UINT64_MAX};
	for (int repetition = 0; repetition < 3; repetition++) {
		int b = 0;
		for (const std::vector<unsigned char>* bytes : {&random, &zeros, &ones}) {
			byte_timing t = time_odd_bytes(bytes->data(), size, nullptr);
			EXPECT_EQ(t.odd_bytes, count_odd_bytes(bytes->data(), size));
			EXPECT_FALSE(t.counts.counted);
			fastest[b] = std::min(fastest[b], t.ns);
			b++;
		}
	}
	// Half the random bytes' branches go wrong, each some 10 to 20 cycles
	// against at most 2 for a byte whose branch goes as always: several
	// times the predictable buffers' time, where a branch-free loop would
	// give about the same.
	double predictable = static_cast<double>(fastest[1] + fastest[2]) / 2;
	EXPECT_GT(static_cast<double>(fastest[0]), 2 * predictable)
		<< fastest[0] << " " << fastest[1] << " " << fastest[2];
	EXPECT_GT(fastest[1], size / 10) << "under 0.1 ns a byte";
}

} // namespace
