#include "generate.hpp"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "command_line.hpp"
#include "random_strings.hpp"

namespace {

// Whether text begins with decimal digits whose value fits in 32 bits.
// sscanf's %u can't refuse the rest: it skips blanks, takes a sign and
// leaves an overflow undefined.
bool leading_digits_fit_u32(const char* text)
{
	std::uint32_t ignored = 0;
	return std::from_chars(text, text + std::strlen(text), ignored).ec == std::errc{};
}

} // namespace

bool parse_u32_argument(const char* text, std::uint32_t* value)
{
	if (!leading_digits_fit_u32(text))
		return false;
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
