#pragma once

#include <cstdint>

// Returns how many of the size bytes have their low bit set, with one
// conditional branch per byte on that bit: the loop whose time over random
// and predictable bytes prices a mispredicted branch.
std::uint64_t count_odd_bytes(const unsigned char* bytes, std::uint64_t size);
