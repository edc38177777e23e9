#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "walk_timer.hpp"

// Apart from the walks it times, so that a test build can put a clock of
// its own in its place (probe/tests/scripted_walks.cpp).
std::uint64_t monotonic_ns()
{
	timespec t{};
	if (clock_gettime(CLOCK_MONOTONIC, &t) != 0) {
		std::perror("clock_gettime");
		std::exit(1);
	}
	return static_cast<std::uint64_t>(t.tv_sec) * 1000000000U +
	       static_cast<std::uint64_t>(t.tv_nsec);
}
