// Tests the sorted copy the probe walks beside the generated list.
#include "sorted_copy.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "random_strings.hpp"

namespace {

// std::string compares bytes as unsigned values, as strcmp does.
void expect_sorted_copy_of(char** list, std::uint64_t count)
{
	// Holds the text itself, not the pointers, so that the last check notices any change made to
	// the caller's strings.
	std::vector<std::string> before(list, list + count);
	std::vector<std::string> expected = before;
	std::sort(expected.begin(), expected.end());

	char** sorted = sorted_copy(list, count);
	ASSERT_EQ(sorted[count], nullptr);
	// Ordered by address, not by text: equal strings at different addresses stay distinct, so a
	// hit means that sorted_copy handed back one of the original pointers.
	std::set<const char*> originals(list, list + count);
	for (std::uint64_t i = 0; i < count; i++) {
		EXPECT_EQ(std::string(sorted[i]), expected[i]) << i;
		EXPECT_EQ(originals.count(sorted[i]), 0U) << "slot " << i << " is not a copy";
	}
	EXPECT_EQ(std::vector<std::string>(list, list + count), before) << "the list changed";
}

TEST(SortedCopy, OrdersCopiesAsSortDoes)
{
	// Covers an empty list, a single string, duplicates, an empty string and prefixes of one
	// another.
	const std::vector<std::vector<std::string>> cases = {
		{},
		{"only"},
		{"b", "a"},
		{"ab", "a", "", "abc", "a"},
		{"\xff", "a", "Z", "\x7f", "~"}, // bytes as unsigned values
	};
	for (const std::vector<std::string>& c : cases) {
		std::vector<std::string> text = c;
		std::vector<char*> list;
		// The pointers lead into text, which must not grow or move while list is in use.
		for (std::string& s : text)
			list.push_back(s.data());
		// Closes the list, so even the empty case passes a valid array.
		list.push_back(nullptr);
		expect_sorted_copy_of(list.data(), text.size());
	}
}

TEST(SortedCopy, OrdersGeneratedStrings)
{
	char** list = random_strings(5000, 1, 5);
	expect_sorted_copy_of(list, 5000);
}

} // namespace
