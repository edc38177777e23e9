#include "measure.hpp"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "read_strings.hpp"

namespace {

// One bit test. In the default build it is a conditional branch, because
// what the tool shows is how the order of the data changes how well those
// branches are predicted; the empty asm on the taken path keeps the
// optimiser from turning it into a branch-free add. BITCOUNT_BRANCHLESS
// builds the add, for comparison.
template <unsigned bit>
[[gnu::always_inline]] inline void count_bit(unsigned byte, std::int32_t& count)
{
#ifdef BITCOUNT_BRANCHLESS
	count += static_cast<std::int32_t>((byte >> bit) & 1U);
#else
	if (((byte >> bit) & 1U) != 0) {
		asm volatile("" : "+r"(count));
		count++;
	}
#endif
}

} // namespace

// Kept out of line so that the timed loop is one function that can be
// found and inspected in the executable. The eight tests are written out
// rather than left to the unroller, so that every build type, -O0
// included, has one test per bit.
[[gnu::noinline]] std::int32_t string_bit_count(const char* string)
{
	auto len = static_cast<std::int32_t>(std::strlen(string));
	if (len <= 0)
		return 0;

	std::int32_t count = 0;
	for (std::int32_t i = 0; i < len; i++) {
		unsigned byte = static_cast<unsigned char>(string[i]);
		count_bit<0>(byte, count);
		count_bit<1>(byte, count);
		count_bit<2>(byte, count);
		count_bit<3>(byte, count);
		count_bit<4>(byte, count);
		count_bit<5>(byte, count);
		count_bit<6>(byte, count);
		count_bit<7>(byte, count);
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

const char* counting_loop_form()
{
#ifdef BITCOUNT_BRANCHLESS
	return "branch-free";
#else
	return "branch per bit";
#endif
}

void measure_command(const char* path)
{
	char** list = read_strings(path, nullptr);

	// Only the walk over the list lies between the two readings.
	std::clock_t start = std::clock();
	std::uint64_t total = list_bit_count(list);
	std::clock_t end = std::clock();

	double ms = static_cast<double>(end - start) / CLOCKS_PER_SEC * 1000.0;
	std::printf("measure file: <%s>\n", path);
	std::printf("counter = %llu\n", static_cast<unsigned long long>(total));
	std::printf("time = %lf ms\n", ms);
}
