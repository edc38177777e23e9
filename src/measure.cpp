#include "measure.hpp"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "read_strings.hpp"

namespace {

constexpr double ticks_per_second = 1000000.0;
static_assert(CLOCKS_PER_SEC == 1000000, "clock() must tick in microseconds");

} // namespace

// Kept out of line so that the timed loop is one function that can be
// found and inspected in the executable. In the default build every bit
// test is a conditional branch, because what the tool shows is how the
// order of the data changes how well those branches are predicted; the
// empty asm on the taken path keeps the optimiser from turning the test
// into a branch-free add or vectorising the loop. BITCOUNT_BRANCHLESS
// builds the add, for comparison.
[[gnu::noinline]] std::int32_t string_bit_count(const char* string)
{
	auto len = static_cast<std::int32_t>(std::strlen(string));
	if (len <= 0)
		return 0;

	std::int32_t count = 0;
	for (std::int32_t i = 0; i < len; i++) {
		auto byte = static_cast<unsigned char>(string[i]);
#pragma GCC unroll 8
		for (int j = 0; j < 8; j++) {
#ifdef BITCOUNT_BRANCHLESS
			count += static_cast<std::int32_t>((byte >> j) & 1U);
#else
			if (((byte >> j) & 1U) != 0) {
				asm volatile("" : "+r"(count));
				count++;
			}
#endif
		}
	}
	return count;
}

std::uint64_t list_bit_count(char** list)
{
	std::uint64_t total = 0;
	for (char** s = list; *s != nullptr; s++)
		total += static_cast<std::uint64_t>(std::int64_t{string_bit_count(*s)});
	return total;
}

void measure_command(const char* path)
{
	char** list = read_strings(path, nullptr);

	// Only the walk over the list lies between the two readings.
	std::clock_t start = std::clock();
	std::uint64_t total = list_bit_count(list);
	std::clock_t end = std::clock();

	double ms = static_cast<double>(end - start) / ticks_per_second * 1000.0;
	std::printf("measure file: <%s>\n", path);
	std::printf("counter = %llu\n", static_cast<unsigned long long>(total));
	std::printf("time = %lf ms\n", ms);
}
