// Tests the checked allocation: memory when there is some, status 7 when not.
#include "non_null_malloc.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

TEST(NonNullMalloc, ReturnsWritableMemoryOfTheSizeAsked)
{
	auto* p = static_cast<char*>(non_null_malloc(4096));
	ASSERT_NE(p, nullptr);
	std::memset(p, 0xa5, 4096);
	EXPECT_EQ(static_cast<unsigned char>(p[4095]), 0xa5);
}

TEST(NonNullMallocDeathTest, FailureEndsWithStatus7)
{
	if (bitcount_test::under_asan)
		GTEST_SKIP()
			<< "AddressSanitizer reserves more address space than the limit allows";
	EXPECT_EXIT(
		{
			bitcount_test::limit_address_space(256ULL << 20);
			non_null_malloc(1ULL << 30);
		},
		::testing::ExitedWithCode(7), "^non_malloc_failed: Cannot allocate memory\n$");
	// A size that no machine has fails the same way without any limit.
	EXPECT_EXIT(non_null_malloc(UINT64_MAX / 2), ::testing::ExitedWithCode(7),
		    "^non_malloc_failed: Cannot allocate memory\n$");
}

} // namespace
