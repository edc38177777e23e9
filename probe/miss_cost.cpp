/*
 * Prepares random and constant data and times the one-branch-per-byte loop over it, so that a
 * caller can price a mispredicted branch from the difference. Random bits come from fill_random,
 * both for whole buffers and for the strings of the counting sets.
 */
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
	// Leaves by the last return, so that every path returns a string.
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
	// Each pass continues where the last one ended, so that a short read leaves no gap; size 0
	// makes no call.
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

byte_timing time_odd_bytes(const unsigned char* bytes, std::uint64_t size,
			   const branch_counters* counters)
{
	byte_timing timing;
	// The counters start before the first clock reading and stop after the second, which keeps the
	// cost of switching them out of ns.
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

const char* counting_set_name(counting_set set)
{
	switch (set) {
	case counting_set::sparse_random:
		return "sparse-random";
	case counting_set::sparse_constant:
		return "sparse-constant";
	case counting_set::dense_random:
		return "dense-random";
	case counting_set::dense_constant:
		break;
	}
	return "dense-constant";
}

std::uint32_t counting_set_length(counting_set set)
{
	return set == counting_set::sparse_random || set == counting_set::sparse_constant ? 1 : 8;
}

void fill_counting_set(char** strings, std::uint64_t count, counting_set set)
{
	std::uint32_t length = counting_set_length(set);
	bool random = set == counting_set::sparse_random || set == counting_set::dense_random;
	// The random bits: bit 0 of a sparse byte, bits 0 and 1 of a dense one.
	unsigned mask = set == counting_set::sparse_random ? 1U : 3U;
	auto* bits = static_cast<unsigned char*>(std::malloc(count * length));
	if (bits == nullptr) {
		std::perror("malloc");
		std::exit(1);
	}
	if (random)
		fill_random(bits, count * length);
	// String i takes its bytes from bits[i * length] on. '@' is 0x40, its low bits clear, so
	// adding the masked bits never carries: a drawn 0xB7 gives 'A' in a sparse string (mask 1) and
	// 'C' in a dense one (mask 3). The constant sets never read bits, which stay unwritten.
	for (std::uint64_t i = 0; i < count; i++) {
		for (std::uint32_t j = 0; j < length; j++)
			strings[i][j] = static_cast<char>(
				'@' + (random ? (bits[i * length + j] & mask) : 0U));
		strings[i][length] = '\0';
	}
	std::free(bits);
}
