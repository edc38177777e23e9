#pragma once

#include <cstdint>

#include "hardware_counters.hpp"

// Times walks of a string list with list_bit_count, the function that
// measure times, on the monotonic clock: clock_gettime reads it in user
// space (the vDSO) in some tens of ns, where the process's processor-time
// clock is a system call of some hundreds, too much beside a walk of a few
// hundred strings.

struct walk_sample {
	std::uint64_t ns = 0;           // the timed walk alone
	std::uint64_t bits = 0;         // counted by the timed walk
	std::uint64_t untimed_bits = 0; // counted by the walks before it, added up
	branch_counts counts;           // the timed walk alone
};

// CLOCK_MONOTONIC in ns.
std::uint64_t monotonic_ns();

// A walk of a list closed by a null pointer: list_bit_count, or the
// branch-free reference_list_bit_count.
using list_walker = std::uint64_t (*)(char** list);

// Walks list (closed by a null pointer) repeat times untimed, so that the
// timed walk meets a predictor trained on them, then once more timed, each
// walk with walker. counters, when not null, count the timed walk and
// nothing else.
walk_sample time_walk(char** list, std::uint32_t repeat, const branch_counters* counters,
		      list_walker walker);
walk_sample time_walk(char** list, std::uint32_t repeat, const branch_counters* counters);
