/*
 * Turns a string into the sequence of branch events its bytes cause, by following the sites of a
 * layout.
 */
#include "branch_stream.hpp"

namespace {

void append_around(const std::vector<around_event>& around, std::uint32_t slot,
		   std::vector<branch_event>& events)
{
	for (const around_event& e : around)
		events.push_back({e.address, slot, e.taken});
}

void append_site(const branch_layout& layout, std::uint32_t site, bool value,
		 std::vector<branch_event>& events)
{
	const branch_site& s = layout.sites[site];
	// Taken when value matches: a site with taken_on false is taken on a clear bit.
	events.push_back({s.address, site, s.taken_on == value});
}

void append_byte(const branch_layout& layout, unsigned byte, bool last,
		 std::vector<branch_event>& events)
{
	// Starts at 0 for each byte; a parsed layout's first step has the same site for both values.
	unsigned previous = 0;
	for (const bit_step& step : layout.bit_steps) {
		unsigned value = (byte >> step.bit) & 1U;
		append_site(layout, step.site[previous], value != 0, events);
		previous = value;
	}
	append_site(layout, layout.byte_loop, !last, events);
}

} // namespace

void append_string_events(const branch_layout& layout, const unsigned char* text,
			  std::uint64_t length, std::vector<branch_event>& events)
{
	std::uint32_t around = around_slot(layout);
	append_around(*layout.before.for_length(length), around, events);
	append_site(layout, layout.length_check, length > 0, events);
	// The extra test at the top: 3 bytes then give four loop events, going on three times and
	// leaving once.
	if (length > 0 && layout.loop_tested_first)
		append_site(layout, layout.byte_loop, true, events);
	for (std::uint64_t i = 0; i < length; i++)
		append_byte(layout, text[i], i + 1 == length, events);
	append_around(*layout.after.for_length(length), around, events);
}
