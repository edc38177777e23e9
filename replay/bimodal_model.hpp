#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "two_bit_counter.hpp"

// A two-bit counter per address: 2^log_size counters indexed by the
// address's lowest bits, starting weakly not taken; no history.
struct bimodal_model {
	explicit bimodal_model(unsigned log_size);

	unsigned log_size;
	std::uint64_t mask;
	std::vector<std::uint8_t> counters;

	bool predict(std::uint64_t address) const
	{
		return counter_predicts_taken(counters[address & mask]);
	}
	void update(std::uint64_t address, bool taken)
	{
		counter_train(counters[address & mask], taken);
	}
	std::string configuration() const;
};
