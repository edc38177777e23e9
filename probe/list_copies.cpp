#include "list_copies.hpp"

#include <cstdlib>
#include <cstring>

#include "non_null_malloc.hpp"
#include "sort.hpp"

namespace {

char* string_copy(const char* string)
{
	std::uint64_t size = std::strlen(string) + 1;
	auto* copy = static_cast<char*>(non_null_malloc(size));
	std::memcpy(copy, string, size);
	return copy;
}

} // namespace

char** sorted_copy(char** list, std::uint64_t count)
{
	auto** sorted = static_cast<char**>(non_null_malloc((count + 1) * sizeof(char*)));
	std::memcpy(sorted, list, count * sizeof(char*));
	std::qsort(sorted, count, sizeof(char*), string_sort_func);
	// Sorting the pointers alone would leave the strings scattered in
	// memory, and walking them would time cache misses as well.
	for (std::uint64_t i = 0; i < count; i++)
		sorted[i] = string_copy(sorted[i]);
	sorted[count] = nullptr;
	return sorted;
}

char** repeated_copies(char** list, std::uint64_t count, std::uint64_t copies)
{
	std::uint64_t total = count * copies;
	auto** copied = static_cast<char**>(non_null_malloc((total + 1) * sizeof(char*)));
	for (std::uint64_t i = 0; i < total; i++)
		copied[i] = string_copy(list[i % count]);
	copied[total] = nullptr;
	return copied;
}
