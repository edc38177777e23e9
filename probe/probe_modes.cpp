/*
 * Records how a run was timed, and ends the process when its report can't be written out.
 */
#include "probe_modes.hpp"

#include <cstdio>
#include <cstdlib>

#include "measure.hpp"

probe_environment environment_of(const cpu_pinning& pinning, const branch_counters* counters)
{
	probe_environment environment;
	environment.form = counting_loop_form();
	environment.cpu = pinning.cpu;
	environment.pinning_failed = pinning.failed;
	if (counters != nullptr && !counters_available(*counters))
		environment.counters_unavailable = counters->unavailable;
	return environment;
}

void check_written()
{
	// stdio buffers, so a late write error shows only at the flush; ferror remembers earlier ones.
	if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
		std::perror("write failed");
		std::exit(1);
	}
}
