#include "reference_walk.hpp"

#include <cstring>

// Out of line and built without vector code (probe/CMakeLists.txt), like
// the core's branch-free form, so that its time is that loop's.
[[gnu::noinline]] std::uint32_t reference_bit_count(const char* string)
{
	std::size_t len = std::strlen(string);
	std::uint32_t count = 0;
	for (std::size_t i = 0; i < len; i++) {
		unsigned byte = static_cast<unsigned char>(string[i]);
		count += (byte & 1U) + ((byte >> 1) & 1U) + ((byte >> 2) & 1U) +
			 ((byte >> 3) & 1U) + ((byte >> 4) & 1U) + ((byte >> 5) & 1U) +
			 ((byte >> 6) & 1U) + ((byte >> 7) & 1U);
	}
	return count;
}

std::uint64_t reference_list_bit_count(char** list)
{
	std::uint64_t total = 0;
	for (char** s = list; *s != nullptr; s++)
		total += reference_bit_count(*s);
	return total;
}
