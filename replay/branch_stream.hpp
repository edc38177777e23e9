#pragma once

#include <cstdint>
#include <vector>

#include "branches_file.hpp"

// One conditional branch as it runs. slot is the index of its site in the
// layout, or around_slot(layout) for the branches around the function.
struct branch_event {
	std::uint64_t address;
	std::uint32_t slot;
	bool taken;
};

inline std::uint32_t around_slot(const branch_layout& layout)
{
	return static_cast<std::uint32_t>(layout.sites.size());
}

// Appends the branches that run for string_bit_count of the length bytes
// at text, in the order they run: the `before` events for its length, the
// length check, for each byte its bit tests in their order and then the
// byte loop's branch (going on but at the last byte), and the `after`
// events. The around tables must cover length (for_length not null).
void append_string_events(const branch_layout& layout, const unsigned char* text,
			  std::uint64_t length, std::vector<branch_event>& events);
