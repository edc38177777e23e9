#pragma once

#include <cstdint>

// The generator draws from rand() and never seeds it, so the same bounds
// give the same strings on every run against the same C library.
// All three functions require min <= max.

// Returns min + (rand() mod (max - min + 1)), with the span in 64 bits so
// that min = 0, max = 4294967295 doesn't wrap to an empty span. rand()
// never exceeds RAND_MAX, 2^31 - 1 with glibc, so a span wider than that
// gives only its first RAND_MAX + 1 values: 0 to 4294967295 draws 0 to
// 2^31 - 1.
std::uint32_t rand_between(std::uint32_t min, std::uint32_t max);

// Returns a new string of rand_between(min, max) bytes, each from 33 to 127.
char* rand_word(std::uint32_t min, std::uint32_t max);

// Returns a new list of n strings made by rand_word, closed by a null
// pointer.
char** random_strings(std::uint64_t n, std::uint32_t min, std::uint32_t max);
