#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "two_bit_counter.hpp"

// McFarling's gshare: the last history_bits outcomes, XORed into the top
// of a log_size-bit index made of the address's lowest bits, choose one of
// 2^log_size two-bit counters (starting weakly not taken).
struct gshare_model {
	gshare_model(unsigned history_bits, unsigned log_size);

	unsigned history_bits;
	unsigned log_size;
	std::uint64_t history = 0;
	std::vector<std::uint8_t> counters;

	std::uint64_t index(std::uint64_t address) const
	{
		std::uint64_t mask = counters.size() - 1;
		return (address ^ (history << (log_size - history_bits))) & mask;
	}
	bool predict(std::uint64_t address) const
	{
		return counter_predicts_taken(counters[index(address)]);
	}
	void update(std::uint64_t address, bool taken)
	{
		counter_train(counters[index(address)], taken);
		std::uint64_t history_mask = (std::uint64_t{1} << history_bits) - 1;
		history = ((history << 1) | (taken ? 1U : 0U)) & history_mask;
	}
	std::string configuration() const;
};
