#pragma once

#include <cstdint>

// Reads an unsigned decimal number from text into *value. The text must
// begin with a digit and its leading digits must make a value of at most
// 4294967295; whatever follows them is ignored ("3x" is 3). Returns false,
// leaving *value alone, for anything else: no digit, a sign, a blank or an
// overflow.
bool parse_u32_argument(const char* text, std::uint32_t* value);

// Prints n random strings, one per line, of min to max bytes each. Numbers
// that don't parse, or min above max, are misuse and end in the usage text.
void generate_command(const char* n_text, const char* min_text, const char* max_text);
