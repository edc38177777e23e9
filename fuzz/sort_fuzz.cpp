// Sorts the entries of arbitrary files as the sort command does and checks
// that the result is the reader's entries, permuted into byte order.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "allocations.hpp"
#include "pieces.hpp"
#include "read_strings.hpp"
#include "sort.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	std::string content = bitcount_fuzz::file_content(data, size);
	std::FILE* fp = bitcount_fuzz::stream_holding(content);

	std::uint64_t count = 0;
	bitcount_fuzz::track_library_allocations();
	char** list = read_strings_from(fp, &count);
	std::fclose(fp);
	std::vector<char*> before(list, list + count);
	std::qsort(list, count, sizeof(char*), string_sort_func);

	for (std::uint64_t i = 1; i < count; i++)
		if (!bitcount_fuzz::in_byte_order(list[i - 1], list[i]))
			std::abort();
	if (list[count] != nullptr)
		std::abort();
	// Sorting moves the pointers and leaves the strings alone, so the same
	// pointers, in any order, are the same entries.
	if (!bitcount_fuzz::same_pointers(before, std::vector<char*>(list, list + count)))
		std::abort();

	bitcount_fuzz::free_library_allocations();
	return 0;
}
