#pragma once

#include <cstdint>
#include <random>

#include "hardware_counters.hpp"

// The pieces of the miss-cost measure: count_odd_bytes timed over a
// buffer of random bytes, whose branch goes either way at random, and over
// all-zero and all-one bytes, whose branch always goes one way. The
// random buffer's extra time over the predictable ones', over the half of
// its bytes whose branch the predictor must get wrong, is one miss's cost.

enum class miss_buffer { random, zeros, ones };
constexpr int miss_buffer_kinds = 3;

// "random", "zeros" or "ones".
const char* miss_buffer_name(miss_buffer buffer);

// Fills buffer with size bytes from the kernel's random source
// (getrandom), which no predictor foresees; a failure ends the process.
void fill_random(unsigned char* buffer, std::uint64_t size);

// Puts the three buffers in order, in a sequence drawn from engine: a
// Fisher-Yates shuffle on the engine's own outputs, which every standard
// library gives alike, unlike its distributions.
void shuffle_buffers(std::mt19937_64& engine, miss_buffer order[miss_buffer_kinds]);

struct byte_timing {
	std::uint64_t ns = 0;        // count_odd_bytes alone
	std::uint64_t odd_bytes = 0; // what it counted
	branch_counts counts;        // count_odd_bytes alone
};

// Times count_odd_bytes over the bytes on the monotonic clock. counters,
// when not null, count it and nothing else.
byte_timing time_odd_bytes(const unsigned char* bytes, std::uint64_t size,
			   const branch_counters* counters);
