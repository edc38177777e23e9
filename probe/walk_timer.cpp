#include "walk_timer.hpp"

#include "measure.hpp"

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
