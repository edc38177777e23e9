/*
 * Allocates a list of strings once, then redraws every length and byte in place from the caller's
 * engine. A refill must follow the making before a walk, since the made strings are empty and bits
 * stays 0 until then.
 */
#include "fresh_strings.hpp"

#include "known_bits.hpp"
#include "non_null_malloc.hpp"

namespace {

constexpr unsigned first_byte = 33;
constexpr unsigned byte_values = 95; // 33 to 127, as generate writes them

} // namespace

fresh_strings make_fresh_strings(std::uint64_t count, std::uint32_t min, std::uint32_t max)
{
	fresh_strings s{.count = count, .min = min, .max = max};
	s.list = static_cast<char**>(non_null_malloc((count + 1) * sizeof(char*)));
	for (std::uint64_t i = 0; i < count; i++) {
		s.list[i] = static_cast<char*>(non_null_malloc(std::uint64_t{max} + 1));
		s.list[i][0] = '\0';
	}
	s.list[count] = nullptr;
	return s;
}

void refill_fresh_strings(fresh_strings& s, std::mt19937_64& engine)
{
	// Widened before the subtraction, so that min 0 and max UINT32_MAX give 2^32 and not a wrapped
	// 0, by which the % below can't divide.
	std::uint64_t span = std::uint64_t{s.max} - s.min + 1;
	for (std::uint64_t i = 0; i < s.count; i++) {
		auto length = static_cast<std::uint32_t>(s.min + engine() % span);
		char* string = s.list[i];
		for (std::uint32_t j = 0; j < length; j++)
			string[j] = static_cast<char>(first_byte + engine() % byte_values);
		string[length] = '\0';
	}
	s.bits = known_bits(s.list, s.count);
}
