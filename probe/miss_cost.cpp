#include "miss_cost.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sys/random.h>

#include "byte_branch.hpp"
#include "walk_timer.hpp"

const char* miss_buffer_name(miss_buffer buffer)
{
	switch (buffer) {
	case miss_buffer::random:
		return "random";
	case miss_buffer::zeros:
		return "zeros";
	case miss_buffer::ones:
		break;
	}
	return "ones";
}

void fill_random(unsigned char* buffer, std::uint64_t size)
{
	// Kernels before 5.18 give at most 32 MiB - 1 a call, which every
	// kernel is asked for here alike; a signal can cut a read short too.
	constexpr std::uint64_t most = (std::uint64_t{1} << 25) - 1;
	std::uint64_t done = 0;
	while (done < size) {
		ssize_t got = getrandom(buffer + done, std::min(size - done, most), 0);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0) {
			std::perror("getrandom");
			std::exit(1);
		}
		done += static_cast<std::uint64_t>(got);
	}
}

void shuffle_buffers(std::mt19937_64& engine, miss_buffer order[miss_buffer_kinds])
{
	order[0] = miss_buffer::random;
	order[1] = miss_buffer::zeros;
	order[2] = miss_buffer::ones;
	// The 64-bit draw's bias modulo 2 or 3 is far below anything seen.
	for (int i = miss_buffer_kinds - 1; i > 0; i--) {
		auto j = static_cast<int>(engine() % static_cast<std::uint64_t>(i + 1));
		miss_buffer swapped = order[i];
		order[i] = order[j];
		order[j] = swapped;
	}
}

byte_timing time_odd_bytes(const unsigned char* bytes, std::uint64_t size,
			   const branch_counters* counters)
{
	byte_timing timing;
	if (counters != nullptr)
		start_counting(*counters);
	std::uint64_t start = monotonic_ns();
	timing.odd_bytes = count_odd_bytes(bytes, size);
	std::uint64_t end = monotonic_ns();
	if (counters != nullptr)
		timing.counts = stop_counting(*counters);
	timing.ns = end - start;
	return timing;
}
