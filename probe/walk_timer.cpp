#include "walk_timer.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "measure.hpp"

namespace {

// Beyond this a clock that never advances ends the doubling anyway.
constexpr std::uint64_t max_calibration_walks = std::uint64_t{1} << 40;
constexpr double max_walks = 9007199254740992.0; // 2^53, exact in a double

} // namespace

double process_seconds()
{
	timespec t{};
	if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) {
		std::perror("clock_gettime");
		std::exit(1);
	}
	return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

walk_sample time_walks(char** list, std::uint64_t walks, const branch_counters* counters)
{
	walk_sample sample;
	// The counters go outside the clock readings, so that the timed span
	// is the walks alone, as in measure.
	if (counters != nullptr)
		start_counting(*counters);
	double start = process_seconds();
	for (std::uint64_t w = 0; w < walks; w++)
		sample.total += list_bit_count(list);
	double end = process_seconds();
	if (counters != nullptr)
		sample.counts = stop_counting(*counters);
	sample.seconds = end - start;
	return sample;
}

std::uint64_t walks_for(double target_seconds, double seconds, std::uint64_t walks)
{
	if (seconds <= 0)
		return walks;
	double wanted = std::ceil(target_seconds * static_cast<double>(walks) / seconds);
	if (wanted < 1)
		return 1;
	if (wanted > max_walks)
		return static_cast<std::uint64_t>(max_walks);
	return static_cast<std::uint64_t>(wanted);
}

std::uint64_t calibrate_walks(char** list, double target_seconds)
{
	std::uint64_t walks = 1;
	for (;;) {
		double seconds = time_walks(list, walks, nullptr).seconds;
		if (seconds >= target_seconds / 4 || walks >= max_calibration_walks)
			return walks_for(target_seconds, seconds, walks);
		walks *= 2;
	}
}
