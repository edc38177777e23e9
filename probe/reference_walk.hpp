#pragma once

#include <cstdint>

// The counting loop in its branch-free form, built into every probe beside
// the form it times: each pair of walks is judged against this walk of the
// same strings, timed in the same pair, so that a verdict never compares
// walks timed at different moments of a host whose speed shifts.

// string_bit_count's loop with adds for its tests: strlen, then the eight
// bits of each byte added in. Only its loop exit is a branch on the data.
std::uint32_t reference_bit_count(const char* string);

// reference_bit_count added up over a list closed by a null pointer.
std::uint64_t reference_list_bit_count(char** list);
