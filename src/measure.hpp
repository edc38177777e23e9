#pragma once

#include <cstdint>

// Returns the number of 1 bits over the bytes of string, found by testing
// each byte's eight bits one at a time: this loop is the work that measure
// times, so it must stay a loop.
std::int32_t string_bit_count(const char* string);

// Adds up string_bit_count over every string of a list closed by a null
// pointer: the work that measure times.
std::uint64_t list_bit_count(char** list);

// The form this build's counting loop takes: "branch per bit", or
// "branch-free" where BITCOUNT_BRANCHLESS built it with adds. Programs over
// the library report it, since they can't see which core they were linked
// with.
const char* counting_loop_form();

// Reads the file's non-empty lines, times string_bit_count over all of
// them with the processor clock, and prints the file name, the total and
// the time in milliseconds.
void measure_command(const char* path);
