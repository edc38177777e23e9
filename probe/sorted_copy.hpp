#pragma once

#include <cstdint>

// Returns a new list of new copies of the count strings of list, in the
// order sort prints them (qsort with string_sort_func), closed by a null
// pointer; list is left as it was. The copies are made in sorted order, so
// that they lie in memory as measure of a sorted file holds them.
char** sorted_copy(char** list, std::uint64_t count);
