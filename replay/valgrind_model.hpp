#pragma once

#include <cstdint>
#include <string>

#include "two_bit_counter.hpp"

// The conditional-branch predictor of callgrind's --branch-sim=yes: 16,384
// two-bit counters, all starting at 0, indexed by the last seven outcomes
// (newest in the lowest bit) above the address's lowest seven bits.
struct valgrind_model {
	static constexpr unsigned history_bits = 7;
	static constexpr unsigned address_bits = 7;

	std::uint8_t counters[1U << (history_bits + address_bits)] = {};
	std::uint32_t history = 0;

	std::uint32_t index(std::uint64_t address) const
	{
		constexpr std::uint32_t history_mask = (1U << history_bits) - 1;
		constexpr std::uint64_t address_mask = (1U << address_bits) - 1;
		return ((history & history_mask) << address_bits) |
		       static_cast<std::uint32_t>(address & address_mask);
	}
	bool predict(std::uint64_t address) const
	{
		return counter_predicts_taken(counters[index(address)]);
	}
	void update(std::uint64_t address, bool taken)
	{
		counter_train(counters[index(address)], taken);
		history = (history << 1) | (taken ? 1U : 0U);
	}
	std::string configuration() const;
};
