/*
 * Builds a list of separately allocated random words, drawing each one's length and then its bytes
 * from rand().
 */
#include "random_strings.hpp"

#include <cstdlib>

#include "non_null_malloc.hpp"

namespace {

constexpr unsigned first_byte = 33;
constexpr unsigned byte_values = 95; // 33 to 127, both included

} // namespace

std::uint32_t rand_between(std::uint32_t min, std::uint32_t max)
{
	// In 64 bits the range 0 to 4294967295 spans 4294967296; in 32 it would wrap to 0, and the
	// remainder below would divide by zero.
	std::uint64_t span = std::uint64_t{max} - min + 1;
	auto r = static_cast<std::uint64_t>(std::rand());
	return static_cast<std::uint32_t>(min + r % span);
}

char* rand_word(std::uint32_t min, std::uint32_t max)
{
	std::uint32_t len = rand_between(min, max);
	// In 64 bits a length of 4294967295 still leaves room for the NUL.
	auto* word = static_cast<char*>(non_null_malloc(std::uint64_t{len} + 1));
	for (std::uint32_t i = 0; i < len; i++) {
		auto r = static_cast<unsigned>(std::rand());
		word[i] = static_cast<char>(first_byte + r % byte_values);
	}
	word[len] = '\0';
	return word;
}

char** random_strings(std::uint64_t n, std::uint32_t min, std::uint32_t max)
{
	// One slot more than n, for the null pointer that closes the list.
	auto** list = static_cast<char**>(non_null_malloc((n + 1) * sizeof(char*)));
	for (std::uint64_t i = 0; i < n; i++)
		list[i] = rand_word(min, max);
	list[n] = nullptr;
	return list;
}
