// Tests the reading of BRANCHES files: what is read from a line, and the
// layouts the replay refuses because it couldn't play them exactly.
#include <string>

#include <gtest/gtest.h>

#include "branches_file.hpp"

namespace {

const char* const branch_free = "0x10 length check exit -\n0x30 byte loop continue 0\n";

TEST(BranchesFile, ReadsEachField)
{
	branch_layout layout;
	std::string error;
	// The lines differ in form on purpose: CRLF and LF endings, a comment, a blank line, leading
	// spaces, a tab, a decimal address, hex digits in both cases, an AFTER of `-` or none, and a
	// last line without a newline.
	const std::string text = "# gcc, read by hand\r\n"
				 "\n"
				 "  4096\tlength check continue -\r\n"
				 "0x1A bit 3 set 0 -\n"
				 "0x1b bit 5 clear 1\n"
				 "0x30 byte loop exit 2\n"
				 "around before 2 0x40 1\n"
				 "around before 3 - -\n"
				 "loop top";
	ASSERT_TRUE(parse_branches(text, &layout, &error)) << error;
	ASSERT_EQ(layout.sites.size(), 4U);
	const branch_site& check = layout.sites[0];
	EXPECT_EQ(check.address, 4096U);
	EXPECT_EQ(check.kind, site_kind::length_check);
	// taken_on is true for `continue` and `set`, false for `exit` and `clear`, so one flag serves
	// the checks, the loop and the bits.
	EXPECT_TRUE(check.taken_on);
	EXPECT_EQ(layout.sites[1].address, 0x1aU);
	EXPECT_EQ(site_name(layout.sites[1]), "bit 3");
	EXPECT_TRUE(layout.sites[1].taken_on);
	EXPECT_FALSE(layout.sites[2].taken_on);
	EXPECT_EQ(layout.sites[2].order, 1);
	EXPECT_EQ(site_name(layout.sites[3]), "byte loop");
	EXPECT_FALSE(layout.sites[3].taken_on);
	// These two are indices into sites, not addresses: the check was read first and the loop
	// fourth.
	EXPECT_EQ(layout.length_check, 0U);
	EXPECT_EQ(layout.byte_loop, 3U);
	// Steps are in order of place within the byte, and a place need not equal the bit's number:
	// bit 3 has place 0 and bit 5 place 1, which leaves place 2 to the loop.
	ASSERT_EQ(layout.bit_steps.size(), 2U);
	EXPECT_EQ(layout.bit_steps[0].bit, 3);
	EXPECT_EQ(layout.bit_steps[1].bit, 5);
	EXPECT_TRUE(layout.loop_tested_first);
	// by_length[i] holds the events of length first_length + i. Length 3, given as `- -`, keeps an
	// empty list of its own, which is not the same as having no line.
	EXPECT_EQ(layout.before.first_length, 2U);
	ASSERT_EQ(layout.before.by_length.size(), 2U);
	EXPECT_EQ(layout.before.by_length[0].size(), 1U);
	EXPECT_TRUE(layout.before.by_length[1].empty());
	EXPECT_TRUE(layout.after.by_length.empty());
}

TEST(BranchesFile, RefusesWhatItCantPlay)
{
	struct refusal {
		std::string text;
		const char* error; // a part of the message
	};
	// A std::string, because + can't join two C strings.
	const std::string b = branch_free;
	// Valid as it stands, with bits 0 and 1 at places 0 and 1 and the loop at 2. The cases append
	// another copy of bit 1 to it, so that only the copies can be at fault.
	const std::string two_bits = "0x10 length check exit -\n0x20 bit 0 clear 0\n"
				     "0x21 bit 1 clear 1\n0x30 byte loop continue 2\n";
	// The cases go from faults within a line to those of the layout as a whole. Many appended bit
	// lines would also clash with the loop's place 0, so the expected message, not the refusal
	// alone, shows that the line's own fault was found first. Places end at 8 because eight bits
	// take 0 to 7 and the loop comes after them. Two copies of a bit are told apart by the bit
	// tested before, so one must follow a set bit and the other a clear one, and a byte's first
	// test can't have two.
	const refusal cases[] = {
		{b + "0x40 other - -\n", "line 3: 0x40 is an `other` branch"},
		{b + "0x40 bits 3 set 0\n", "line 3: unknown site bits"},
		{b + "0x40 bit 8 set 0\n", "unknown site bit"},
		{b + "0x40 byte lop continue 0\n", "unknown site byte"},
		{b + "0x40\n", "0x40 has no site"},
		{b + "0x40 bit 0 continue 0\n", "bit 0 can't be taken when continue"},
		{b + "0x40 bit 0 - 0\n", "bit 0 can't be taken when -"},
		{"0x10 length check set -\n0x30 byte loop continue 0\n",
		 "line 1: length check can't be taken when set"},
		{"0x10 length check exit -\n0x30 byte loop - 0\n",
		 "byte loop can't be taken when -"},
		{"0x10 length check exit 0\n0x30 byte loop continue 0\n", "order must be -"},
		{"0x10 length check exit -\n0x30 byte loop continue -\n",
		 "byte loop has no place per byte"},
		{b + "0x40 bit 0 set -\n", "bit 0 has no place per byte"},
		{b + "0x40 bit 0 set 9\n", "order 9 is not 0 to 8"},
		{b + "0x40 bit 0 set x\n", "order x is not 0 to 8"},
		{b + "0x40 bit 0 set 0 - -\n", "expected ADDRESS SITE TAKEN_WHEN ORDER [AFTER]"},
		{b + "0x40 bit 0 set\n", "expected ADDRESS SITE TAKEN_WHEN ORDER [AFTER]"},
		{b + "0x40 bit 0 set 0 maybe\n", "after must be set, clear or -"},
		{"0x10 length check exit -\n0x30 byte loop continue 0 set\n",
		 "after must be set, clear or -"},
		{b + "0x10 bit 0 set 0\n", "line 3: 0x10 is given twice"},
		{b + "0xzz bit 0 set 0\n", "0xzz is neither a branch's address"},
		{b + "-12 bit 0 set 0\n", "-12 is neither a branch's address"},
		{"0x30 byte loop continue 0\n", "no length check"},
		{b + "0x11 length check exit -\n", "more than one length check"},
		{"0x10 length check exit -\n", "no byte loop"},
		{b + "0x31 byte loop continue 0\n", "more than one byte loop"},
		{"0x10 length check exit -\n0x20 bit 0 clear 0\n0x21 bit 1 clear 0\n"
		 "0x30 byte loop continue 1\n",
		 "bits 0 and 1 share place 0 per byte"},
		{"0x10 length check exit -\n0x21 bit 1 clear 1\n0x30 byte loop continue 2\n",
		 "no branch has place 0 per byte, before bit 1's 1"},
		{"0x10 length check exit -\n0x20 bit 0 clear 0\n0x30 byte loop continue 0\n",
		 "the byte loop has place 0 per byte, not 1 after the bit tests"},
		{two_bits + "0x41 bit 1 clear 0 set\n", "bit 1 has copies at different places"},
		{two_bits + "0x41 bit 1 clear 1\n",
		 "one must say after set, the other after clear"},
		{"0x10 length check exit -\n0x20 bit 0 clear 0\n0x21 bit 1 clear 1 set\n"
		 "0x41 bit 1 set 1 set\n0x30 byte loop continue 2\n",
		 "one must say after set, the other after clear"},
		{"0x10 length check exit -\n0x20 bit 0 clear 0\n0x21 bit 1 clear 1 set\n"
		 "0x41 bit 1 set 1 clear\n0x51 bit 1 set 1 clear\n0x30 byte loop continue 2\n",
		 "bit 1 has more than two copies"},
		{"0x10 length check exit -\n0x20 bit 0 clear 0 set\n0x30 byte loop continue 1\n",
		 "bit 0 has one copy"},
		{"0x10 length check exit -\n0x20 bit 0 clear 0 set\n0x40 bit 0 set 0 clear\n"
		 "0x30 byte loop continue 1\n",
		 "bit 0 has two copies but is the first test of a byte"},
		{b + "around before 1 0x40\n",
		 "expected `around before|after LENGTH ADDRESS TAKEN`"},
		{b + "around during 1 0x40 1\n", "expected `around before|after"},
		{b + "around after x 0x40 1\n", "length x is not a number"},
		{b + "around after 1 0x40 2\n", "taken must be 1 or 0, not 2"},
		{b + "around after 1 zz 1\n", "address zz is not a number"},
		{b + "around after 1 - 1\n", "address - is not a number"},
		{b + "around after 1 0x40 1\naround after 3 0x40 1\n",
		 "around after: no line for length 2, between 1 and 3"},
		{b + "around before 1 - -\naround before 1 0x40 0\n",
		 "length 1 has events and `- -` both"},
		{b + "around before 1 0x40 0\naround before 1 - -\n",
		 "length 1 has events and `- -` both"},
		{b + "loop bottom\n", "expected `loop top`"},
	};
	for (const refusal& c : cases) {
		SCOPED_TRACE(c.text);
		// Fresh for each case, so that no sites or message carry over from the one before.
		branch_layout layout;
		std::string error;
		EXPECT_FALSE(parse_branches(c.text, &layout, &error));
		// Only a part is compared, so a case can leave out the line number or the rest of the
		// wording.
		EXPECT_NE(error.find(c.error), std::string::npos) << error;
		// A message must stay on one line, even when the text it complains about ends in a
		// newline.
		EXPECT_EQ(error.find('\n'), std::string::npos) << error;
	}
}

} // namespace
