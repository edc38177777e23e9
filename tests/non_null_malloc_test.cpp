// Tests the checked allocation: memory when there is some, status 7 when not.
#include "non_null_malloc.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

#include <malloc.h>

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using NonNullMallocDeathTest = bitcount_test::OutOfMemoryTest;

TEST(NonNullMalloc, GivesBlocksOfTheWholeSizeAskedThatDontOverlap)
{
	// Sizes from the small bins to one that malloc maps on its own.
	const std::uint64_t sizes[] = {1, 24, 1024, 4096, 100000, 1 << 20};
	std::vector<unsigned char*> blocks;
	for (std::uint64_t size : sizes) {
		auto* p = static_cast<unsigned char*>(non_null_malloc(size));
		EXPECT_GE(malloc_usable_size(p), size) << size << " bytes asked";
		blocks.push_back(p);
	}
	// Filled to the end, one value a block, each block still holds its own
	// value throughout: no block is short of its size or shares bytes with
	// another.
	for (std::size_t b = 0; b < blocks.size(); b++)
		for (std::uint64_t i = 0; i < sizes[b]; i++)
			blocks[b][i] = static_cast<unsigned char>(b + 1);
	for (std::size_t b = 0; b < blocks.size(); b++) {
		std::uint64_t wrong = 0;
		for (std::uint64_t i = 0; i < sizes[b]; i++)
			wrong += blocks[b][i] != b + 1;
		EXPECT_EQ(wrong, 0U) << "bytes overwritten in the block of " << sizes[b];
	}
}

TEST_F(NonNullMallocDeathTest, FailureEndsWithStatus7)
{
	expect_status_7([] { non_null_malloc(1ULL << 30); });
	// A size that no machine has fails the same way within any limit.
	expect_status_7([] { non_null_malloc(UINT64_MAX / 2); });
}

} // namespace
