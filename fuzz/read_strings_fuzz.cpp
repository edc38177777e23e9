// Feeds arbitrary files, as streams in memory, to the line-file reader and
// checks every entry against an independent model of the pieces it must
// make.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "allocations.hpp"
#include "pieces.hpp"
#include "read_strings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	std::string content = bitcount_fuzz::file_content(data, size);
	std::FILE* fp = bitcount_fuzz::stream_holding(content);
	std::vector<std::string_view> expected = bitcount_fuzz::expected_entries(content);

	std::uint64_t count = 0;
	bitcount_fuzz::track_library_allocations();
	char** list = read_strings_from(fp, &count);
	std::fclose(fp);

	if (count != expected.size()) {
		std::fprintf(stderr, "count %llu, expected %zu\n",
			     static_cast<unsigned long long>(count), expected.size());
		std::abort();
	}
	// The model's entries are never empty, hold no newline and are at most
	// 1,023 bytes, so matching them byte for byte checks all of that too.
	for (std::uint64_t i = 0; i < count; i++) {
		if (!bitcount_fuzz::same_bytes(list[i], expected[i])) {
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
