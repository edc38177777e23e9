#pragma once

#include <cstdint>

// The learning curve's arithmetic: how its walks are grouped, and when it
// stops. Walks count from 1 and group g holds walks 2^g to 2^(g+1) - 1:
// walk 1, walks 2-3, 4-7, 8-15 and on, so that each group's median stands
// on as many walks as all the groups before it. Walk w is stored at index
// w - 1 of a curve's ns per string.

struct walk_group {
	std::uint64_t first = 0; // the index of its first walk
	std::uint64_t count = 0;
};

walk_group curve_group(std::uint32_t group);

// The median of the group's ns per string; all its walks must be there.
double group_median(const double* ns_per_string, walk_group group);

enum class curve_stop { go_on, flat, max_walks, max_strings };

struct curve_limits {
	std::uint64_t max_walks = 0;   // at least 1
	std::uint64_t max_strings = 0; // strings walked in all
	std::uint64_t strings_per_walk = 0;
};

// Fewer walks than this never stop a curve as flat: a predictor still
// learning may gain little from one small group to the next.
constexpr std::uint64_t min_flat_walks = 64;
// Within this share of the group before's median, a group is flat.
constexpr double flat_share = 0.02;

// Whether a curve stops after its walks (at least 1, in ns_per_string):
// flat when they end a group whose median is within flat_share of the
// group before's, with at least min_flat_walks done; else at max_walks;
// else when one more walk would take it past max_strings strings.
curve_stop curve_stop_after(const double* ns_per_string, std::uint64_t walks,
			    const curve_limits& limits);

// The most walks a curve can take within its limits: room enough for its
// ns per string.
std::uint64_t curve_capacity(const curve_limits& limits);

// "flat", "max_walks" or "max_strings"; "go_on" for a curve not stopped.
const char* curve_stop_name(curve_stop stop);

// What rand is seeded with before the set of strings of a curve of order
// (0 generated, 1 sorted, 2 branch-free) is made: never 1, which gives the
// unseeded sequence, the strings that generate prints and walk mode walks,
// nor 0, which glibc takes for 1; and the orders' differ, of one seed and
// of the seed next to it.
unsigned curve_srand_seed(std::uint32_t seed, int order);
