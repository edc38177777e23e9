// Helpers shared by the fuzz targets that feed files to the reader. The
// targets' checks live here, in a library built without the fuzzer's
// coverage instrumentation, so that the fuzzer explores the tool's code
// and not the checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace bitcount_fuzz {

// Turns fuzz input into file content. A byte 0xfe followed by a byte b
// stands for a run of 1019 + b % 8 letters, so that lines around the
// reader's 1,023-byte piece size are as easy to reach as short ones. Only
// the first most_runs such pairs expand: a few long lines reach every way
// a piece can end, and more of them only slow each run down.
constexpr std::size_t most_runs = 8;
std::string file_content(const std::uint8_t* data, std::size_t size);

// What the reader must make of content, worked out independently of it:
// pieces of at most 1,023 bytes, each ending after a newline or at the
// end; a piece beginning with a newline or a NUL is skipped, and any
// other is cut at its first newline or NUL. The views are into content.
std::vector<std::string_view> expected_entries(const std::string& content);

// Opens content as a stream to read from, in memory, as a file would read;
// content must outlive the stream.
std::FILE* stream_holding(std::string& content);

// True when entry, up to its NUL, is exactly the bytes of expected.
bool same_bytes(const char* entry, std::string_view expected);

// True when a comes before b or equals it, byte by byte as unsigned values,
// a prefix first.
bool in_byte_order(const char* a, const char* b);

// True when a and b hold the same pointers, in any order.
bool same_pointers(std::vector<char*> a, std::vector<char*> b);

} // namespace bitcount_fuzz
