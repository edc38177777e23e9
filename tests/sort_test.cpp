// Tests the comparison that sort hands to qsort.
#include "sort.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A comparison for qsort promises only the sign of its result, so tests reduce it to -1, 0 or 1:
// for -5 this gives 0 - 1 = -1.
int sign(int v)
{
	return (v > 0) - (v < 0);
}

TEST(StringSortFunc, ComparesTheStringsTheSlotsPointTo)
{
	struct order {
		const char* first;
		const char* second;
		int sign;
	};
	// Bytes compare as unsigned: "\x7f" precedes "\x80", which a signed char would reverse.
	const order cases[] = {
		{"a", "a", 0},     {"a", "b", -1},    {"b", "a", 1},
		{"ab", "abc", -1}, {"Z", "a", -1},    {"\x7f", "\x80", -1},
		{"\xff", "a", 1},  {"a\r", "a ", -1}, {"", "a", -1},
	};
	for (const order& c : cases) {
		char* slots[] = {const_cast<char*>(c.first), const_cast<char*>(c.second)};
		EXPECT_EQ(sign(string_sort_func(&slots[0], &slots[1])), c.sign)
			<< '"' << c.first << "\" vs \"" << c.second << '"';
	}
}

TEST(StringSortFunc, SortsAListInByteOrder)
{
	std::vector<std::string> words = {"b", "\xc3\xa9", "B", "a", "ab", "a", "~", "0"};
	std::vector<char*> list;
	// The list borrows the buffers of words, so words must stay unchanged while list is in use;
	// qsort moves only the pointers.
	for (std::string& w : words)
		list.push_back(w.data());
	std::qsort(list.data(), list.size(), sizeof(char*), string_sort_func);

	std::vector<std::string> sorted;
	for (std::size_t i = 0; i < words.size(); i++)
		sorted.emplace_back(list[i]);
	EXPECT_EQ(sorted,
		  (std::vector<std::string>{"0", "B", "a", "a", "ab", "b", "~", "\xc3\xa9"}));
}

} // namespace
