#pragma once

#include <cstdio>

// Writes text escaped as the inside of a JSON string: quotes and
// backslashes escaped, control bytes as \u00XX, every other byte as it is
// (UTF-8 passes through).
void write_json_chars(std::FILE* out, const char* text);

// Writes text as a JSON string, quotes included.
void write_json_string(std::FILE* out, const char* text);
