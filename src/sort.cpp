/*
 * Reads a file's lines into a list, reorders its pointers with qsort and prints the strings; count
 * keeps the closing null away from strcmp.
 */
#include "sort.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "read_strings.hpp"

int string_sort_func(const void* first, const void* second)
{
	return std::strcmp(*static_cast<char* const*>(first), *static_cast<char* const*>(second));
}

void sort_command(const char* path)
{
	std::uint64_t count = 0;
	char** list = read_strings(path, &count);
	std::qsort(list, count, sizeof(char*), string_sort_func);
	for (std::uint64_t i = 0; i < count; i++)
		std::puts(list[i]);
}
