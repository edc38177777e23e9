/*
 * Fills 2^log_size counters with 1, weakly not taken, and words the index rule for reports;
 * predicting and training are inline in the header.
 */
#include "gshare_model.hpp"

#include <cstdio>

gshare_model::gshare_model(unsigned bits, unsigned log)
    : history_bits(bits), log_size(log), counters(std::size_t{1} << log, 1)
{
}

std::string gshare_model::configuration() const
{
	char text[160];
	std::snprintf(text, sizeof text,
		      "%zu two-bit counters from 1, index = (address ^ last %u outcomes << %u) & "
		      "0x%zx",
		      counters.size(), history_bits, log_size - history_bits, counters.size() - 1);
	return text;
}
