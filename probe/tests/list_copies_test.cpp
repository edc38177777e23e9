// Tests the copies of string lists that the probe walks.
#include "list_copies.hpp"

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
	// Holds the text, not the pointers, so that the last check notices a changed string as well as
	// a reordered list.
	std::vector<std::string> before(list, list + count);
	std::vector<std::string> expected = before;
	std::sort(expected.begin(), expected.end());

	char** sorted = sorted_copy(list, count);
	ASSERT_EQ(sorted[count], nullptr);
	// This set compares addresses, not text, so an original pointer handed back is found even
	// among equal strings.
	std::set<const char*> originals(list, list + count);
	for (std::uint64_t i = 0; i < count; i++) {
		EXPECT_EQ(std::string(sorted[i]), expected[i]) << i;
		EXPECT_EQ(originals.count(sorted[i]), 0U) << "slot " << i << " is not a copy";
	}
	EXPECT_EQ(std::vector<std::string>(list, list + count), before) << "the list changed";
}

TEST(SortedCopy, OrdersCopiesAsSortDoes)
{
	// An empty list must still give a closing null in slot 0. As a signed char \xff is -1 and
	// would come first; here it must come last.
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
		for (std::string& s : text)
			list.push_back(s.data());
		list.push_back(nullptr);
		expect_sorted_copy_of(list.data(), text.size());
	}
}

TEST(SortedCopy, OrdersGeneratedStrings)
{
	char** list = random_strings(5000, 1, 5);
	expect_sorted_copy_of(list, 5000);
}

TEST(RepeatedCopies, RepeatsTheListInCopiesOfTheirOwn)
{
	struct repeat_case {
		std::vector<std::string> strings;
		std::uint64_t copies;
	};
	const repeat_case cases[] = {
		{{}, 3},
		{{"only"}, 1},
		{{"b", "", "abc"}, 1},
		{{"b", "", "abc"}, 4},
	};
	for (const repeat_case& c : cases) {
		std::vector<std::string> text = c.strings;
		std::vector<char*> list;
		for (std::string& s : text)
			list.push_back(s.data());
		list.push_back(nullptr);
		std::uint64_t count = text.size();
		SCOPED_TRACE(testing::Message() << count << " strings, " << c.copies << " copies");

		char** copied = repeated_copies(list.data(), count, c.copies);
		// Starts with the original pointers, less the closing null, so the insert below fails on
		// an original as well as on a repeated slot.
		std::set<const char*> seen(list.begin(), list.end() - 1);
		for (std::uint64_t i = 0; i < count * c.copies; i++) {
			// The whole list is repeated, not each string: with 3 strings, slot 4 must hold string
			// 1. An empty list never gets here, so count is not 0.
			EXPECT_EQ(std::string(copied[i]), c.strings[i % count]) << i;
			EXPECT_TRUE(seen.insert(copied[i]).second)
				<< "slot " << i << " is no copy of its own";
		}
		EXPECT_EQ(copied[count * c.copies], nullptr);
		EXPECT_EQ(text, c.strings) << "the list changed";
	}
}

} // namespace
