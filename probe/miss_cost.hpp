#pragma once

#include <cstdint>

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

struct byte_timing {
	std::uint64_t ns = 0;        // count_odd_bytes alone
	std::uint64_t odd_bytes = 0; // what it counted
	branch_counts counts;        // count_odd_bytes alone
};

// Times count_odd_bytes over the bytes on the monotonic clock. counters,
// when not null, count it and nothing else.
byte_timing time_odd_bytes(const unsigned char* bytes, std::uint64_t size,
			   const branch_counters* counters);

// The counting loop's own cost of a miss, at two densities: sets of
// strings all of one length whose bits go one way but for those drawn at
// random, which any predictor misses half of, and their constant twins,
// all '@'. sparse: one byte, '@' or 'A' (bit 0 at random), half a miss a
// string; dense: eight bytes, each '@' to 'C' (bits 0 and 1 at random),
// eight misses a string. The loop exit is the same in every string.
enum class counting_set { sparse_random, sparse_constant, dense_random, dense_constant };
constexpr int counting_set_kinds = 4;

// "sparse-random", "sparse-constant", "dense-random" or "dense-constant".
const char* counting_set_name(counting_set set);

// The bytes of each of the set's strings: 1 or 8.
std::uint32_t counting_set_length(counting_set set);

// Writes the set's bytes into strings, count of them, each with room for
// counting_set_length(set) bytes and a NUL; random ones from getrandom.
void fill_counting_set(char** strings, std::uint64_t count, counting_set set);
