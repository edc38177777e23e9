#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

// The probe's one shuffle: what it times next in a sequence drawn from a
// seeded engine, a Fisher-Yates shuffle on the engine's own outputs, which
// every standard library gives alike, unlike its distributions.

// Puts 0 to count - 1 into order in a sequence drawn from engine.
void shuffled_indices(std::mt19937_64& engine, int* order, int count);

// The values 0 to count - 1 of an enumeration, in a sequence drawn from
// engine.
template <typename kind, std::size_t count>
void shuffle_kinds(std::mt19937_64& engine, kind (&order)[count])
{
	int indices[count];
	shuffled_indices(engine, indices, static_cast<int>(count));
	for (std::size_t i = 0; i < count; i++)
		order[i] = static_cast<kind>(indices[i]);
}
