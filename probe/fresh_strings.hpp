#pragma once

#include <cstdint>
#include <random>

// Strings of the generator's kind that nothing walked before: lengths from
// min to max, bytes from 33 to 127, drawn from a seeded engine (not rand(),
// whose sequence generate's strings come from). The list is made once, each
// string an allocation of its own with room for max bytes, and refilled in
// place, so that fresh strings cost no allocation between timed walks.

struct fresh_strings {
	char** list = nullptr; // closed by a null pointer
	std::uint64_t count = 0;
	std::uint32_t min = 0;
	std::uint32_t max = 0;
	std::uint64_t bits = 0; // set bits of the strings drawn last (known_bits)
};

// A list of count strings with room for max bytes each, all empty.
fresh_strings make_fresh_strings(std::uint64_t count, std::uint32_t min, std::uint32_t max);

// Draws every string of s afresh from engine, and counts their set bits.
void refill_fresh_strings(fresh_strings& s, std::mt19937_64& engine);
