/*
 * Sums each byte's population count up to the string's NUL: "AC" gives 2 + 3 = 5. A list is read
 * by count, not to its closing null.
 */
#include "known_bits.hpp"

#include <bit>

std::uint64_t known_bits(const char* string)
{
	std::uint64_t bits = 0;
	for (const char* c = string; *c != '\0'; c++)
		bits += static_cast<std::uint64_t>(std::popcount(static_cast<unsigned char>(*c)));
	return bits;
}

std::uint64_t known_bits(char* const* list, std::uint64_t count)
{
	std::uint64_t bits = 0;
	for (std::uint64_t i = 0; i < count; i++)
		bits += known_bits(list[i]);
	return bits;
}
