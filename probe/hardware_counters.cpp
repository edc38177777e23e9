/*
 * Counts two perf events as one group, so that the kernel schedules them together and both cover
 * the same span. The leader's descriptor stands for the group: starting, stopping and reading go
 * through it alone, and a negative one means that nothing can be counted. The caller holds the
 * descriptors between calls: open once, start and stop in pairs, then close.
 */
#include "hardware_counters.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The layout read() gives with PERF_FORMAT_GROUP and both total times.
struct group_reading {
	// The events in the group, 2 when both opened; values holds their counts in the order they
	// joined, leader first.
	std::uint64_t events;
	std::uint64_t time_enabled;
	std::uint64_t time_running;
	std::uint64_t values[2];
};

int open_event(std::uint64_t config, int group)
{
	perf_event_attr attr{};
	attr.type = PERF_TYPE_HARDWARE;
	attr.size = sizeof attr;
	attr.config = config;
	// Members follow their leader, so only the leader starts stopped.
	if (group < 0)
		attr.disabled = 1;
	attr.exclude_kernel = 1;
	attr.exclude_hv = 1;
	attr.read_format =
		PERF_FORMAT_GROUP | PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING;
	// Pid 0 with processor -1 counts the calling thread wherever it runs.
	return static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, group, 0UL));
}

// Reads errno, so it must come straight after the failed open, before a close can change it.
void say_why(branch_counters* counters, const char* event)
{
	std::snprintf(counters->unavailable, sizeof counters->unavailable,
		      "perf_event_open (%s): %s", event, std::strerror(errno));
}

} // namespace

branch_counters open_branch_counters()
{
	return open_branch_counters(PERF_COUNT_HW_BRANCH_INSTRUCTIONS, PERF_COUNT_HW_BRANCH_MISSES);
}

branch_counters open_branch_counters(std::uint64_t branches_config, std::uint64_t misses_config)
{
	branch_counters counters;
	counters.leader = open_event(branches_config, -1);
	if (counters.leader < 0) {
		say_why(&counters, "branch instructions");
		return counters;
	}
	counters.misses = open_event(misses_config, counters.leader);
	if (counters.misses < 0) {
		say_why(&counters, "branch misses");
		// Without the misses the group is of no use: the leader is closed too, and its -1 is what
		// counters_available tests.
		close(counters.leader);
		counters.leader = -1;
	}
	return counters;
}

bool counters_available(const branch_counters& counters)
{
	return counters.leader >= 0;
}

void start_counting(const branch_counters& counters)
{
	if (!counters_available(counters))
		return;
	// A failure here leaves the group stopped, which stop_counting sees
	// as time never enabled.
	ioctl(counters.leader, PERF_EVENT_IOC_RESET, PERF_IOC_FLAG_GROUP);
	ioctl(counters.leader, PERF_EVENT_IOC_ENABLE, PERF_IOC_FLAG_GROUP);
}

branch_counts stop_counting(const branch_counters& counters)
{
	branch_counts counts;
	if (!counters_available(counters))
		return counts;
	ioctl(counters.leader, PERF_EVENT_IOC_DISABLE, PERF_IOC_FLAG_GROUP);
	group_reading r{};
	if (read(counters.leader, &r, sizeof r) != static_cast<ssize_t>(sizeof r) || r.events != 2)
		return counts;
	if (r.time_enabled == 0 || r.time_running != r.time_enabled)
		return counts;
	counts.counted = true;
	counts.branches = r.values[0];
	counts.misses = r.values[1];
	return counts;
}

void close_branch_counters(branch_counters* counters)
{
	if (counters->misses >= 0)
		close(counters->misses);
	if (counters->leader >= 0)
		close(counters->leader);
	// Back to -1, so that a second call closes nothing, rather than a descriptor that has since
	// been reused.
	counters->misses = -1;
	counters->leader = -1;
	std::snprintf(counters->unavailable, sizeof counters->unavailable, "closed");
}
