// Helpers shared by the fuzz targets that feed files to the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bitcount_fuzz {

// Turns fuzz input into file content. A byte 0xfe followed by a byte b
// stands for a run of 1019 + b % 8 letters, so that lines around the
// reader's 1,023-byte piece size are as easy to reach as short ones.
std::string file_content(const std::uint8_t* data, std::size_t size);

// What the reader must make of content, worked out independently of it:
// pieces of at most 1,023 bytes, each ending after a newline or at the
// end; a piece beginning with a newline or a NUL is skipped, and any
// other is cut at its first newline or NUL.
std::vector<std::string> expected_entries(const std::string& content);

// Writes content to an anonymous in-memory file and returns a path that
// opens it.
std::string path_holding(const std::string& content);

} // namespace bitcount_fuzz
