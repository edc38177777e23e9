#pragma once

#include <cstdint>

// Copies of string lists for the probe to walk. Every copy is a new
// allocation, made in the order of the list it goes into, so that the
// strings lie in memory as a file read in that order would hold them.

// Returns a new list of new copies of the count strings of list, in the
// order sort prints them (qsort with string_sort_func), closed by a null
// pointer; list is left as it was.
char** sorted_copy(char** list, std::uint64_t count);

// Returns a new list of copies times the count strings of list, one after
// another, each string a copy of its own, closed by a null pointer: a walk
// of it repeats list's pattern every count strings.
char** repeated_copies(char** list, std::uint64_t count, std::uint64_t copies);
