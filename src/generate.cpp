#include "generate.hpp"

#include <cstdio>

#include "command_line.hpp"
#include "random_strings.hpp"

bool parse_u32_argument(const char* text, std::uint32_t* value)
{
	if (*text < '0' || *text > '9')
		return false;
	// sscanf's %u can't report an overflow, so the digits are checked
	// here first.
	std::uint64_t v = 0;
	for (const char* p = text; *p >= '0' && *p <= '9'; p++) {
		v = v * 10 + static_cast<unsigned>(*p - '0');
		if (v > UINT32_MAX)
			return false;
	}
	unsigned converted = 0;
	if (std::sscanf(text, "%u", &converted) != 1)
		return false;
	*value = converted;
	return true;
}

void generate_command(const char* n_text, const char* min_text, const char* max_text)
{
	std::uint32_t n = 0;
	std::uint32_t min = 0;
	std::uint32_t max = 0;
	if (!parse_u32_argument(n_text, &n) || !parse_u32_argument(min_text, &min) ||
	    !parse_u32_argument(max_text, &max) || min > max)
		usage_and_exit();

	// The whole list is made before the first line is written, so a
	// failed allocation leaves no partial output.
	char** list = random_strings(n, min, max);
	for (std::uint32_t i = 0; i < n; i++)
		std::puts(list[i]);
}
