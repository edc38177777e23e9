/*
 * Reads the monotonic clock and times one walk of a list after any number of untimed ones, adding
 * up the bits of both kinds separately so that callers can check them.
 */
#include "walk_timer.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "measure.hpp"

std::uint64_t monotonic_ns()
{
	timespec t{};
	if (clock_gettime(CLOCK_MONOTONIC, &t) != 0) {
		std::perror("clock_gettime");
		std::exit(1);
	}
	// Widened before multiplying, so that the product is taken in 64 bits: 2 s and 5 ns give
	// 2000000005.
	return static_cast<std::uint64_t>(t.tv_sec) * 1000000000U +
	       static_cast<std::uint64_t>(t.tv_nsec);
}

walk_sample time_walk(char** list, std::uint32_t repeat, const branch_counters* counters)
{
	return time_walk(list, repeat, counters, list_bit_count);
}

walk_sample time_walk(char** list, std::uint32_t repeat, const branch_counters* counters,
		      list_walker walker)
{
	walk_sample sample;
	// With repeat 0 no walk runs first and untimed_bits stays 0.
	for (std::uint32_t w = 0; w < repeat; w++)
		sample.untimed_bits += walker(list);
	// The counters go outside the clock readings, so that the timed span
	// is the walk alone, as in measure.
	if (counters != nullptr)
		start_counting(*counters);
	std::uint64_t start = monotonic_ns();
	sample.bits = walker(list);
	std::uint64_t end = monotonic_ns();
	if (counters != nullptr)
		sample.counts = stop_counting(*counters);
	sample.ns = end - start;
	return sample;
}
