// Sorts the entries of arbitrary files as the sort command does and checks
// that the result is the reader's entries, permuted into strcmp order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "allocations.hpp"
#include "pieces.hpp"
#include "read_strings.hpp"
#include "sort.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	std::string content = bitcount_fuzz::file_content(data, size);
	std::string path = bitcount_fuzz::path_holding(content);

	std::uint64_t count = 0;
	bitcount_fuzz::track_library_allocations();
	char** list = read_strings(path.c_str(), &count);
	std::vector<std::string> before(list, list + count);
	std::qsort(list, count, sizeof(char*), string_sort_func);

	std::vector<std::string> after(list, list + count);
	for (std::uint64_t i = 1; i < count; i++)
		if (std::strcmp(list[i - 1], list[i]) > 0)
			std::abort();
	if (list[count] != nullptr)
		std::abort();
	// std::string compares bytes as unsigned, as strcmp does, and the
	// entries hold no NUL, so this is the same order.
	std::sort(before.begin(), before.end());
	if (before != after)
		std::abort();

	bitcount_fuzz::free_library_allocations();
	return 0;
}
