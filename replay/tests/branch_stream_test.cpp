// Tests the branches played for a string, for each layout the reader
// meets: a branch per bit, branch-free, and clang's rotated loop with two
// copies of each bit test but the first.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "branch_stream.hpp"
#include "branches_file.hpp"

namespace {

// The events as "ADDRESS:TAKEN" in hex, space-separated.
std::string trace(const branch_layout& layout, const std::string& text)
{
	std::vector<branch_event> events;
	append_string_events(layout, reinterpret_cast<const unsigned char*>(text.data()),
			     text.size(), events);
	std::string out;
	for (const branch_event& e : events) {
		char word[32];
		std::snprintf(word, sizeof word, "%s%llx:%d", out.empty() ? "" : " ",
			      static_cast<unsigned long long>(e.address), e.taken ? 1 : 0);
		out += word;
	}
	return out;
}

branch_layout layout_of(const std::string& text)
{
	branch_layout layout;
	std::string error;
	EXPECT_TRUE(parse_branches(text, &layout, &error)) << error;
	return layout;
}

// gcc's: each bit's branch skips the add when the bit is clear.
const char* const per_bit = "0x10 length check exit -\n"
			    "0x20 bit 0 clear 0\n0x21 bit 1 clear 1\n0x22 bit 2 clear 2\n"
			    "0x23 bit 3 clear 3\n0x24 bit 4 clear 4\n0x25 bit 5 clear 5\n"
			    "0x26 bit 6 clear 6\n0x27 bit 7 clear 7\n"
			    "0x30 byte loop continue 8\n";

// clang's: bit 0 branches to the copies that follow a set bit; each copy
// after a clear bit is taken when its bit is set, each after a set bit
// when it is clear. The byte loop's branch leaves when taken.
const char* const rotated = "0x10 length check exit -\n"
			    "0x30 byte loop exit 8\n"
			    "0x20 bit 0 set 0\n"
			    "0x21 bit 1 set 1 clear\n0x22 bit 2 set 2 clear\n"
			    "0x23 bit 3 set 3 clear\n0x24 bit 4 set 4 clear\n"
			    "0x25 bit 5 set 5 clear\n0x26 bit 6 set 6 clear\n"
			    "0x27 bit 7 clear 7 clear\n"
			    "0x41 bit 1 clear 1 set\n0x42 bit 2 clear 2 set\n"
			    "0x43 bit 3 clear 3 set\n0x44 bit 4 clear 4 set\n"
			    "0x45 bit 5 clear 5 set\n0x46 bit 6 clear 6 set\n"
			    "0x47 bit 7 clear 7 set\n";

const char* const branch_free = "0x10 length check exit -\n0x30 byte loop continue 0\n";

TEST(BranchStream, PlaysEachLayoutInOrder)
{
	struct stream_case {
		const char* what;
		std::string layout;
		std::string text;
		std::string events;
	};
	const stream_case cases[] = {
		{"per bit, 'A' (0x41) then 0x80", per_bit, "A\x80",
		 "10:0 20:0 21:1 22:1 23:1 24:1 25:1 26:0 27:1 30:1 "
		 "20:1 21:1 22:1 23:1 24:1 25:1 26:1 27:0 30:0"},
		{"per bit, one byte", per_bit, "\xff",
		 "10:0 20:0 21:0 22:0 23:0 24:0 25:0 26:0 27:0 30:0"},
		// 0x06: bit 0 clear, 1 and 2 set, 3 to 7 clear.
		{"rotated, 0x06", rotated, "\x06",
		 "10:0 20:0 21:1 42:0 43:1 24:0 25:0 26:0 27:1 30:1"},
		// 0xa9 = 1010 1001: set, clear, clear, set, clear, set, clear, set.
		{"rotated, 0xa9", rotated, "\xa9",
		 "10:0 20:1 41:1 22:0 23:1 44:1 25:1 46:1 27:0 30:1"},
		{"rotated, two bytes", rotated, std::string("\x80\x01", 2),
		 "10:0 20:0 21:0 22:0 23:0 24:0 25:0 26:0 27:0 30:0 "
		 "20:1 41:1 22:0 23:0 24:0 25:0 26:0 27:1 30:1"},
		{"branch-free, three bytes", branch_free, "xyz", "10:0 30:1 30:1 30:0"},
		{"branch-free, the loop leaving when taken",
		 "0x10 length check continue -\n0x30 byte loop exit 0\n", "xyz",
		 "10:1 30:0 30:0 30:1"},
		{"zero length, the check leaving when taken", branch_free, "", "10:1"},
		{"zero length, the check going on when taken",
		 "0x10 length check continue -\n0x30 byte loop exit 0\n", "", "10:0"},
		{"a loop tested at its top", std::string(branch_free) + "loop top\n", "xy",
		 "10:0 30:1 30:1 30:0"},
		{"a loop tested at its top, zero length", std::string(branch_free) + "loop top\n",
		 "", "10:1"},
	};
	for (const stream_case& c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(trace(layout_of(c.layout), c.text), c.events);
	}
}

TEST(BranchStream, PlaysTheAroundEventsOfEachLength)
{
	branch_layout layout = layout_of(std::string(branch_free) +
					 "around before 1 0x90 1\n"
					 "around before 2 0x91 0\naround before 2 0x92 1\n"
					 "around after 1 - -\n"
					 "around after 2 0x93 1\n");
	EXPECT_EQ(trace(layout, "a"), "90:1 10:0 30:0");
	EXPECT_EQ(trace(layout, "ab"), "91:0 92:1 10:0 30:1 30:0 93:1");
	EXPECT_EQ(trace(layout, "abcde"), "91:0 92:1 10:0 30:1 30:1 30:1 30:1 30:0 93:1");
	// A table that starts above a length can't play it.
	EXPECT_EQ(layout.before.for_length(0), nullptr);
}

// Events carry their site's index, and the around events the slot past
// them, so that the replay can count per site.
TEST(BranchStream, EventsCarryTheirSite)
{
	branch_layout layout = layout_of(std::string(rotated) + "around after 1 0x99 0\n");
	std::vector<branch_event> events;
	const unsigned char byte = 0x03;
	append_string_events(layout, &byte, 1, events);
	ASSERT_EQ(events.size(), 11U);
	for (const branch_event& e : events) {
		if (e.address == 0x99)
			EXPECT_EQ(e.slot, around_slot(layout));
		else
			EXPECT_EQ(layout.sites[e.slot].address, e.address);
	}
}

} // namespace
