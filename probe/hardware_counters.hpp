#pragma once

#include <cstdint>

// The processor's own count of the branches a span of code executes and
// mispredicts, in user space only, where the kernel offers it through
// perf_event_open. Virtual machines often offer none: then the counters
// are unavailable with a reason, and no figure is ever made up as 0.

struct branch_counts {
	bool counted = false; // false: no figures at all, not zeros
	std::uint64_t branches = 0;
	std::uint64_t misses = 0;
};

struct branch_counters {
	int leader = -1; // branch instructions; the group that the misses join
	int misses = -1;
	char unavailable[160] = ""; // why not, when the counters can't be had
};

// Opens branch instructions and branch misses as one group, stopped. The
// configs are perf_event_attr.config values of PERF_TYPE_HARDWARE;
// without them the real events are asked for, and tests pass impossible
// ones to see the failure.
branch_counters open_branch_counters();
branch_counters open_branch_counters(std::uint64_t branches_config, std::uint64_t misses_config);

bool counters_available(const branch_counters& counters);

// Zeroes and starts the group; does nothing when it is unavailable.
void start_counting(const branch_counters& counters);

// Stops the group and returns what it counted since start_counting. The
// counts are marked not counted when the counters are unavailable, can't
// be read, or didn't run for the whole span (the kernel had no room for
// them part of the time).
branch_counts stop_counting(const branch_counters& counters);

// Closes what open_branch_counters opened; the counters are then
// unavailable.
void close_branch_counters(branch_counters* counters);
