#include "pieces.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace bitcount_fuzz {

std::string file_content(const std::uint8_t* data, std::size_t size)
{
	std::string s;
	s.reserve(size + most_runs * (1019 + 7));
	const char* bytes = reinterpret_cast<const char*>(data);
	std::size_t runs = 0;
	std::size_t copied = 0; // the bytes before this are in s
	for (std::size_t i = 0; i + 1 < size && runs < most_runs; i++) {
		if (data[i] != 0xfe)
			continue;
		// Whole stretches at a time: under ASan, a byte at a time costs more.
		s.append(bytes + copied, i - copied);
		s.append(1019 + data[i + 1] % 8, static_cast<char>('a' + data[i + 1] % 26));
		runs++;
		i++;
		copied = i + 1;
	}
	s.append(bytes + copied, size - copied);
	return s;
}

std::vector<std::string_view> expected_entries(const std::string& content)
{
	std::vector<std::string_view> entries;
	// No more entries than newlines, plus a piece for every 1,023 bytes.
	entries.reserve(static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')) +
			content.size() / 1023 + 1);
	std::size_t pos = 0;
	while (pos < content.size()) {
		std::string_view piece(content.data() + pos,
				       std::min<std::size_t>(1023, content.size() - pos));
		piece = piece.substr(0, std::min(piece.find('\n'), piece.size() - 1) + 1);
		pos += piece.size();
		if (piece[0] == '\0' || piece[0] == '\n')
			continue;
		entries.push_back(piece.substr(0, std::min(piece.find('\n'), piece.find('\0'))));
	}
	return entries;
}

std::FILE* stream_holding(std::string& content)
{
	std::FILE* fp = fmemopen(content.data(), content.size(), "r");
	if (fp == nullptr) {
		std::perror("fmemopen");
		std::abort();
	}
	return fp;
}

bool same_bytes(const char* entry, std::string_view expected)
{
	// The fuzzer learns nothing from a comparison that finds no difference,
	// and makes memcmp's equal case cheap.
	return std::strlen(entry) == expected.size() &&
	       std::memcmp(entry, expected.data(), expected.size()) == 0;
}

bool in_byte_order(const char* a, const char* b)
{
	// memcmp compares bytes as unsigned values; on a tie the shorter is
	// the prefix.
	std::size_t a_length = std::strlen(a);
	std::size_t b_length = std::strlen(b);
	int order = std::memcmp(a, b, std::min(a_length, b_length));
	return order < 0 || (order == 0 && a_length <= b_length);
}

bool same_pointers(std::vector<char*> a, std::vector<char*> b)
{
	std::sort(a.begin(), a.end());
	std::sort(b.begin(), b.end());
	return a == b;
}

} // namespace bitcount_fuzz
