#include "allocations.hpp"

#include <cstddef>
#include <cstdlib>
#include <vector>

namespace {

bool tracking = false;

std::vector<void*>& live()
{
	static std::vector<void*> blocks;
	return blocks;
}

} // namespace

extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __real_realloc(void* p, std::size_t size);

extern "C" void* __wrap_malloc(std::size_t size)
{
	void* p = __real_malloc(size);
	if (tracking && p != nullptr)
		live().push_back(p);
	return p;
}

extern "C" void* __wrap_realloc(void* p, std::size_t size)
{
	void* q = __real_realloc(p, size);
	if (tracking && q != nullptr) {
		for (void*& block : live())
			if (block == p)
				block = q;
	}
	return q;
}

namespace bitcount_fuzz {

void track_library_allocations()
{
	tracking = true;
}

void free_library_allocations()
{
	tracking = false;
	for (void* p : live())
		std::free(p);
	live().clear();
}

} // namespace bitcount_fuzz
