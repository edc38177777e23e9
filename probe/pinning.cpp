/*
 * Limits the calling thread to the processor it is on; a failure of either call becomes a text,
 * and the caller can go on unpinned.
 */
#include "pinning.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <sched.h>

cpu_pinning pin_to_current_cpu()
{
	cpu_pinning pinning;
	int cpu = sched_getcpu();
	if (cpu < 0) {
		std::snprintf(pinning.failed, sizeof pinning.failed, "sched_getcpu: %s",
			      std::strerror(errno));
		return pinning;
	}
	cpu_set_t set;
	CPU_ZERO(&set);
	CPU_SET(static_cast<std::size_t>(cpu), &set);
	if (sched_setaffinity(0, sizeof set, &set) != 0) {
		std::snprintf(pinning.failed, sizeof pinning.failed, "sched_setaffinity: %s",
			      std::strerror(errno));
		return pinning;
	}
	// Set last, so that cpu names a processor only when the pinning took hold.
	pinning.cpu = cpu;
	return pinning;
}
