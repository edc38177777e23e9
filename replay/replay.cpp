/*
 * Turns each string into branch events and plays them through one model, whose state carries over
 * from string to string. Tallies are indexed by slot, with the around events' last, which is how
 * function_total can leave them out.
 */
#include "replay.hpp"

#include <cstring>

replay_counts empty_counts(const branch_layout& layout)
{
	replay_counts counts;
	counts.tallies.resize(layout.sites.size() + 1);
	return counts;
}

void replay_strings(replay_model& model, const branch_layout& layout, char* const* list,
		    std::uint64_t count, replay_counts* counts, bool per_string)
{
	std::vector<branch_event> events;
	branch_tally& around = counts->tallies[around_slot(layout)];
	for (std::uint64_t i = 0; i < count; i++) {
		events.clear();
		const auto* text = reinterpret_cast<const unsigned char*>(list[i]);
		append_string_events(layout, text, std::strlen(list[i]), events);
		std::uint64_t around_before = around.mispredictions;
		std::uint64_t misses =
			model.play(events.data(), events.size(), counts->tallies.data());
		// The misses from play include the around events', so their growth is taken off: 5 misses,
		// with around going from 10 to 12, leave 3.
		if (per_string)
			counts->string_misses.push_back(misses -
							(around.mispredictions - around_before));
	}
}

branch_tally function_total(const replay_counts& counts)
{
	branch_tally total;
	// Written as i + 1 so that empty tallies give no rounds, where size() - 1 would wrap.
	for (std::size_t i = 0; i + 1 < counts.tallies.size(); i++) {
		total.branches += counts.tallies[i].branches;
		total.taken += counts.tallies[i].taken;
		total.mispredictions += counts.tallies[i].mispredictions;
	}
	return total;
}

bool find_uncovered(const branch_layout& layout, char* const* list, std::uint64_t count,
		    std::uint64_t* length)
{
	for (std::uint64_t i = 0; i < count; i++) {
		std::uint64_t n = std::strlen(list[i]);
		if (layout.before.for_length(n) == nullptr ||
		    layout.after.for_length(n) == nullptr) {
			*length = n;
			return true;
		}
	}
	return false;
}
