#include "byte_branch.hpp"

// Out of line, so that the loop can be found and inspected in the
// executable, and built without vector code (probe/CMakeLists.txt). The
// empty asm on the taken path keeps the optimiser from turning the branch
// into a branch-free add (setcc, cmov, adc), as in string_bit_count.
[[gnu::noinline]] std::uint64_t count_odd_bytes(const unsigned char* bytes, std::uint64_t size)
{
	std::uint64_t count = 0;
	for (std::uint64_t i = 0; i < size; i++) {
		if ((bytes[i] & 1U) != 0) {
			asm volatile("" : "+r"(count));
			count++;
		}
	}
	return count;
}
