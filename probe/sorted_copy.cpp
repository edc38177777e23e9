#include "sorted_copy.hpp"

#include <cstdlib>
#include <cstring>

#include "non_null_malloc.hpp"
#include "sort.hpp"

char** sorted_copy(char** list, std::uint64_t count)
{
	auto** sorted = static_cast<char**>(non_null_malloc((count + 1) * sizeof(char*)));
	std::memcpy(sorted, list, count * sizeof(char*));
	std::qsort(sorted, count, sizeof(char*), string_sort_func);
	// Sorting the pointers alone would leave the strings scattered in
	// memory, and walking them would time cache misses as well.
	for (std::uint64_t i = 0; i < count; i++) {
		std::uint64_t size = std::strlen(sorted[i]) + 1;
		auto* copy = static_cast<char*>(non_null_malloc(size));
		std::memcpy(copy, sorted[i], size);
		sorted[i] = copy;
	}
	sorted[count] = nullptr;
	return sorted;
}
