#include "shuffle.hpp"

void shuffled_indices(std::mt19937_64& engine, int* order, int count)
{
	for (int i = 0; i < count; i++)
		order[i] = i;
	// The 64-bit draw's bias modulo a handful is far below anything seen.
	for (int i = count - 1; i > 0; i--) {
		auto j = static_cast<int>(engine() % static_cast<std::uint64_t>(i + 1));
		int swapped = order[i];
		order[i] = order[j];
		order[j] = swapped;
	}
}
