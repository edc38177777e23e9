#pragma once

#include <cstdint>
#include <cstdio>

// Cuts text at its first newline (or leaves it whole) and returns the
// length of what remains.
std::uint64_t remove_newline(char* text);

// Reads the non-empty lines of the file at path, newlines removed, into a
// list closed by a null pointer. Lines longer than 1,023 bytes arrive as
// several entries. When count is not null the number of entries is stored
// there. Failures end the process: an unopenable or unreadable file with
// status 1, memory that can't be had with status 1 or 7.
char** read_strings(const char* path, std::uint64_t* count);

// Reads the non-empty lines of an open stream as read_strings reads a
// file's, and leaves the stream open. A read error ends the process with
// status 1, memory that can't be had with status 1 or 7.
char** read_strings_from(std::FILE* fp, std::uint64_t* count);
