// Gives arbitrary texts to generate's number check: whatever it accepts
// must begin with digits whose value fits in 32 bits, and that value must
// be what it stores; anything else must be refused and leave the value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "generate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	std::string text(reinterpret_cast<const char*>(data), size);
	text = text.substr(0, text.find('\0'));

	std::size_t digits = 0;
	while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
		digits++;
	std::string number = text.substr(0, digits);
	number.erase(0, std::min(number.find_first_not_of('0'), number.size()));
	// Compared as text, so that no conversion under test is trusted here.
	bool fits = digits > 0 &&
		    (number.size() < 10 || (number.size() == 10 && number <= "4294967295"));

	std::uint32_t value = 0xdeadbeef;
	bool accepted = parse_u32_argument(text.c_str(), &value);
	if (accepted != fits)
		std::abort();
	if (accepted && std::to_string(value) != (number.empty() ? "0" : number))
		std::abort();
	if (!accepted && value != 0xdeadbeef)
		std::abort();
	return 0;
}
