#pragma once

#include <cstdint>

// The set bits of a list's strings, counted a byte at a time with a
// population count as the strings are made: what every walk of them must
// count, found apart from the walks' own loops, so that a walker that
// miscounts, or skips a walk, is caught against it.
std::uint64_t known_bits(char* const* list, std::uint64_t count);

// The set bits of one string.
std::uint64_t known_bits(const char* string);
