// Feeds arbitrary files to the line-file reader and checks every entry
// against an independent model of the pieces it must make.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "allocations.hpp"
#include "pieces.hpp"
#include "read_strings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	std::string content = bitcount_fuzz::file_content(data, size);
	std::string path = bitcount_fuzz::path_holding(content);
	std::vector<std::string> expected = bitcount_fuzz::expected_entries(content);

	std::uint64_t count = 0;
	bitcount_fuzz::track_library_allocations();
	char** list = read_strings(path.c_str(), &count);

	if (count != expected.size()) {
		std::fprintf(stderr, "count %llu, expected %zu\n",
			     static_cast<unsigned long long>(count), expected.size());
		std::abort();
	}
	for (std::uint64_t i = 0; i < count; i++) {
		std::size_t len = std::strlen(list[i]);
		if (len == 0 || len > 1023 || std::memchr(list[i], '\n', len) != nullptr ||
		    expected[i] != list[i]) {
			std::fprintf(stderr, "entry %llu differs\n",
				     static_cast<unsigned long long>(i));
			std::abort();
		}
	}
	if (list[count] != nullptr)
		std::abort();

	bitcount_fuzz::free_library_allocations();
	return 0;
}
