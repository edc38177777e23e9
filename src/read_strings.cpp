#include "read_strings.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "non_null_malloc.hpp"

namespace {

// fgets never fills more than size - 1 bytes, so each piece is at most 1,023.
constexpr int line_buffer_size = 1024;
constexpr std::uint64_t first_list_bytes = 16 * sizeof(char*);

} // namespace

std::uint64_t remove_newline(char* text)
{
	std::size_t n = std::strcspn(text, "\n");
	text[n] = '\0';
	return n;
}

char** read_strings_from(std::FILE* fp, std::uint64_t* count)
{
	auto* buf = static_cast<char*>(non_null_malloc(line_buffer_size));
	std::uint64_t list_bytes = first_list_bytes;
	auto** list = static_cast<char**>(non_null_malloc(list_bytes));
	list[0] = nullptr;
	std::uint64_t n = 0;

	while (!std::feof(fp)) {
		if (std::fgets(buf, line_buffer_size, fp) == nullptr)
			break;
		if (buf[0] == '\0' || buf[0] == '\n')
			continue;

		std::uint64_t len = remove_newline(buf);
		auto* entry = static_cast<char*>(non_null_malloc(len + 1));
		std::memcpy(entry, buf, len + 1);

		n++;
		// One slot more than the entries, for the closing null.
		if (n + 1 > list_bytes / sizeof(char*)) {
			void* grown = std::realloc(list, list_bytes * 2);
			if (grown == nullptr) {
				std::perror("allocation failed");
				std::exit(1);
			}
			list = static_cast<char**>(grown);
			list_bytes *= 2;
		}
		list[n - 1] = entry;
		list[n] = nullptr;
	}

	// fgets gives no line both at the end of the file and on a read error;
	// only the error indicator tells them apart, and a partial list must not
	// pass for the whole file.
	if (std::ferror(fp)) {
		std::perror("unable to read file");
		std::exit(1);
	}
	if (count != nullptr)
		*count = n;
	return list;
}

char** read_strings(const char* path, std::uint64_t* count)
{
	std::FILE* fp = std::fopen(path, "r");
	if (fp == nullptr) {
		std::perror("unable to open file");
		std::exit(1);
	}
	char** list = read_strings_from(fp, count);
	std::fclose(fp);
	return list;
}
