#pragma once

#include <cstdint>

// A saturating two-bit counter: 0 and 1 predict not taken, 2 and 3 taken.
inline bool counter_predicts_taken(std::uint8_t counter)
{
	return counter >= 2;
}

inline void counter_train(std::uint8_t& counter, bool taken)
{
	if (taken && counter < 3)
		counter++;
	else if (!taken && counter > 0)
		counter--;
}
