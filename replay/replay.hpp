#pragma once

#include <cstdint>
#include <vector>

#include "branches_file.hpp"
#include "models.hpp"

// What a replay counted: a tally per site of the layout, then one for the
// events around the function, and, when asked, each string's
// mispredictions within the function.
struct replay_counts {
	std::vector<branch_tally> tallies;
	std::vector<std::uint64_t> string_misses;
};

replay_counts empty_counts(const branch_layout& layout);

// Plays count strings of list through model, one after another, adding to
// counts (and appending to its string_misses when per_string).
void replay_strings(replay_model& model, const branch_layout& layout, char* const* list,
		    std::uint64_t count, replay_counts* counts, bool per_string);

// The function's branches (the around events left out).
branch_tally function_total(const replay_counts& counts);

// The length of the first string of the list shorter than the around
// tables start, if any: the replay can't play it.
bool find_uncovered(const branch_layout& layout, char* const* list, std::uint64_t count,
		    std::uint64_t* length);
