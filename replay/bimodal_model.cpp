/*
 * Builds the table of counters and describes it in words.
 */
#include "bimodal_model.hpp"

#include <cstdio>

// A log of 4 gives 16 counters and mask 0xf.
bimodal_model::bimodal_model(unsigned log)
    : log_size(log), mask((std::uint64_t{1} << log) - 1), counters(std::size_t{1} << log, 1)
{
}

std::string bimodal_model::configuration() const
{
	char text[128];
	std::snprintf(text, sizeof text,
		      "%zu two-bit counters from 1, index = address & 0x%llx, no history",
		      counters.size(), static_cast<unsigned long long>(mask));
	return text;
}
