/*
 * Escapes a NUL-terminated string onto a stream, one byte at a time.
 */
#include "json_string.hpp"

void write_json_chars(std::FILE* out, const char* text)
{
	for (const char* p = text; *p != '\0'; p++) {
		// Unsigned, since a signed char from 0x80 up would be negative and pass for a control
		// byte.
		auto c = static_cast<unsigned char>(*p);
		if (c == '"' || c == '\\')
			std::fprintf(out, "\\%c", c);
		else if (c < 0x20)
			std::fprintf(out, "\\u%04x", c);
		else
			std::fputc(c, out);
	}
}

void write_json_string(std::FILE* out, const char* text)
{
	std::fputc('"', out);
	write_json_chars(out, text);
	std::fputc('"', out);
}
