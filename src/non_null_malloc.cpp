/*
 * Ends the process when malloc gives null, so callers needn't check.
 */
#include "non_null_malloc.hpp"

#include <cstdio>
#include <cstdlib>

void* non_null_malloc(std::uint64_t size)
{
	void* p = std::malloc(size);
	if (p == nullptr) {
		std::perror("non_malloc_failed");
		std::exit(7);
	}
	return p;
}
