#pragma once

#include <cstdint>

#include "hardware_counters.hpp"

// Times repeated walks of a string list with list_bit_count, the function
// that measure times, on the process's processor-time clock.

struct walk_sample {
	double seconds = 0;      // processor time of the walks alone
	std::uint64_t total = 0; // bits counted, added up over every walk
	branch_counts counts;    // over the walks alone
};

// The process's processor time in seconds.
double process_seconds();

// Walks list (closed by a null pointer) walks times. counters, when not
// null, count the walks and nothing else.
walk_sample time_walks(char** list, std::uint64_t walks, const branch_counters* counters);

// The number of walks that takes target_seconds, at least 1, from walks
// walks having taken seconds.
std::uint64_t walks_for(double target_seconds, double seconds, std::uint64_t walks);

// Times ever more walks of list, doubling, until they take a quarter of
// target_seconds, and returns walks_for that target from the last timing.
std::uint64_t calibrate_walks(char** list, double target_seconds);
