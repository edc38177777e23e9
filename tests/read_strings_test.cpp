// Tests the line-file reader: the pieces it makes of a file, how its list
// grows, and how it fails.
#include "read_strings.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"

// This test executable is linked with --wrap=realloc, so the reader's
// calls land here: they are recorded, and can be made to fail.
namespace {
bool realloc_fails = false;
// Sizes asked for, in call order. They pile up across tests until one clears them.
std::vector<std::size_t> realloc_sizes;
} // namespace

// The linker binds this name to the C library's realloc. Calling plain realloc in the wrapper
// would lead back into the wrapper.
extern "C" void* __real_realloc(void* p, std::size_t size);
extern "C" void* __wrap_realloc(void* p, std::size_t size)
{
	realloc_sizes.push_back(size);
	if (realloc_fails) {
		// The reader reports the failure with perror, so the text "Cannot allocate memory" comes
		// from this value.
		errno = ENOMEM;
		return nullptr;
	}
	return __real_realloc(p, size);
}

namespace {

using bitcount_test::scratch_dir;

// A stream that gives its bytes in one read and then fails every read with
// EIO, as a disk can part-way through a file; or, with fails false, ends.
struct failing_source {
	std::string bytes;
	bool fails;
	bool given = false;
};

// Read callback for fopencookie: a positive result is a byte count, 0 means the end of the stream
// and -1 an error, which sets the stream's error indicator.
ssize_t read_then_fail(void* cookie, char* buf, std::size_t size)
{
	auto* source = static_cast<failing_source*>(cookie);
	if (!source->given) {
		source->given = true;
		// Bytes beyond size would be lost, as given is already set, so a source must fit in one
		// stdio read.
		std::size_t n = std::min(size, source->bytes.size());
		std::memcpy(buf, source->bytes.data(), n);
		return static_cast<ssize_t>(n);
	}
	if (!source->fails)
		return 0;
	errno = EIO;
	return -1;
}

// The stream holds only the pointer, so source must outlive it. The other callbacks stay null, and
// fclose then has nothing of the source's to release.
std::FILE* open_source(failing_source* source)
{
	cookie_io_functions_t io{};
	io.read = read_then_fail;
	return fopencookie(source, "r", io);
}

// Copies entries up to the closing null without using a count, so a test can check the list and
// the stored count against each other.
std::vector<std::string> to_vector(char** list)
{
	std::vector<std::string> v;
	for (char** s = list; *s != nullptr; s++)
		v.emplace_back(*s);
	return v;
}

std::string lines(int n)
{
	std::string s;
	for (int i = 0; i < n; i++)
		s += "line " + std::to_string(i) + "\n";
	return s;
}

struct reader_case {
	const char* name;
	std::string content;
	std::vector<std::string> entries;
};

const std::string x1022(1022, 'x');
const std::string x1023(1023, 'x');

// The reader's fgets takes at most 1,023 bytes at a time. After exactly 1,023 the newline is left
// for the next call, which yields a bare "\n" that is skipped, so no extra entry appears. With
// 1,024 bytes the next piece is "y\n". Contents holding NUL pass their length explicitly, since a
// plain literal would stop at the first one.
const reader_case reader_cases[] = {
	{"empty file", "", {}},
	{"newlines only", "\n\n\n", {}},
	{"plain lines", "one\ntwo\n", {"one", "two"}},
	{"last line without newline", "one\ntwo", {"one", "two"}},
	{"empty lines between", "\none\n\n\ntwo\n\n", {"one", "two"}},
	{"carriage returns stay", "a\r\n\r\nb\r\n", {"a\r", "\r", "b\r"}},
	{"blanks and tabs are not empty", "  \n\t\n", {"  ", "\t"}},
	{"duplicates kept in order", "b\na\nb\nb\n", {"b", "a", "b", "b"}},
	{"high bytes kept", "\xff\x80\n", {"\xff\x80"}},
	{"1022 bytes", x1022 + "\n", {x1022}},
	{"1023 bytes", x1023 + "\n", {x1023}},
	{"1024 bytes", x1023 + "y\n", {x1023, "y"}},
	{"2046 bytes", x1023 + x1023 + "\nz\n", {x1023, x1023, "z"}},
	{"2047 bytes without newline", x1023 + x1023 + "y", {x1023, x1023, "y"}},
	{"NUL ends the entry", std::string("ab\0cd\nef\n", 9), {"ab", "ef"}},
	{"piece starting with NUL is skipped", std::string("\0abc\nx\n", 7), {"x"}},
	{"all NUL bytes", std::string(3000, '\0'), {}},
};

class ReadStringsPieces : public ::testing::TestWithParam<reader_case> {};

TEST_P(ReadStringsPieces, MakesTheEntriesInFileOrder)
{
	const reader_case& c = GetParam();
	scratch_dir dir;
	std::string path = dir.write("in.txt", c.content);

	// No case has this many entries, so an empty file shows that 0 is really stored.
	std::uint64_t count = 12345;
	char** list = read_strings(path.c_str(), &count);
	EXPECT_EQ(to_vector(list), c.entries);
	EXPECT_EQ(count, c.entries.size());
	EXPECT_EQ(list[count], nullptr);

	// Without a count place the list is the same.
	EXPECT_EQ(to_vector(read_strings(path.c_str(), nullptr)), c.entries);
}

INSTANTIATE_TEST_SUITE_P(Files, ReadStringsPieces, ::testing::ValuesIn(reader_cases),
			 [](const auto& param_info) {
				 // GoogleTest accepts only letters, digits and underscores in these names, and
				 // they must stay distinct after the replacement.
				 std::string n = param_info.param.name;
				 for (char& ch : n)
					 if (!std::isalnum(static_cast<unsigned char>(ch)))
						 ch = '_';
				 return n;
			 });

TEST(ReadStrings, ListDoublesInBytesWhenTheClosingNullNeedsASlot)
{
	struct growth {
		int lines;
		std::vector<std::size_t> sizes;
	};
	// With 8-byte pointers the first list is 128 bytes, 16 slots. Fifteen entries and the null
	// just fill it; the 16th needs slot 17 and asks for 256 bytes. Likewise 31 entries fit in 32
	// slots and the 32nd asks for 512.
	const growth cases[] = {
		{15, {}}, {16, {256}}, {31, {256}}, {32, {256, 512}}, {100, {256, 512, 1024}},
	};
	scratch_dir dir;
	for (const growth& g : cases) {
		std::string path = dir.write("in.txt", lines(g.lines));
		// Cleared once the file is written, so that just this case's reading is compared.
		realloc_sizes.clear();
		std::uint64_t count = 0;
		char** list = read_strings(path.c_str(), &count);
		EXPECT_EQ(realloc_sizes, g.sizes) << g.lines << " lines";
		// Ends the test on a wrong count, because the indexing below relies on it.
		ASSERT_EQ(count, static_cast<std::uint64_t>(g.lines));
		EXPECT_STREQ(list[count - 1], ("line " + std::to_string(g.lines - 1)).c_str());
		EXPECT_EQ(list[count], nullptr);
	}
}

TEST(RemoveNewline, CutsAtTheFirstNewline)
{
	struct cut {
		const char* text;
		const char* kept;
		std::uint64_t length;
	};
	const cut cases[] = {
		{"", "", 0},         {"\n", "", 0},       {"abc", "abc", 3},
		{"abc\n", "abc", 3}, {"a\r\n", "a\r", 2}, {"a\nb\n", "a", 1},
	};
	for (const cut& c : cases) {
		// remove_newline writes into its argument, so it gets a copy instead of the literal.
		std::string buf = c.text;
		EXPECT_EQ(remove_newline(buf.data()), c.length) << c.text;
		// The bytes after the cut stay in buf; c_str() compares only up to the new NUL.
		EXPECT_STREQ(buf.c_str(), c.kept);
	}
}

TEST(ReadStringsDeathTest, FailuresEndTheProcess)
{
	scratch_dir dir;
	EXPECT_EXIT(read_strings((dir.path() + "/missing").c_str(), nullptr),
		    ::testing::ExitedWithCode(1),
		    "^unable to open file: No such file or directory\n$");
	// A directory opens on Linux, and its first read fails.
	EXPECT_EXIT(read_strings(dir.path().c_str(), nullptr), ::testing::ExitedWithCode(1),
		    "^unable to read file: Is a directory\n$");

	// Sixteen lines are the fewest that make the list grow, and so reach realloc.
	std::string path = dir.write("in.txt", lines(16));
	// EXPECT_EXIT runs the block in a child process, so realloc_fails stays false in this one.
	EXPECT_EXIT(
		{
			realloc_fails = true;
			read_strings(path.c_str(), nullptr);
		},
		::testing::ExitedWithCode(1), "^allocation failed: Cannot allocate memory\n$");
}

TEST(ReadStringsDeathTest, ReadErrorPartWayIsAFailureNotAShortList)
{
	auto read_source = [](const char* bytes, bool fails) {
		failing_source source{bytes, fails};
		std::FILE* fp = open_source(&source);
		EXPECT_NE(fp, nullptr);
		// The entries are copied out before source, which the stream still points to, goes out of
		// scope.
		std::vector<std::string> entries = to_vector(read_strings_from(fp, nullptr));
		std::fclose(fp);
		return entries;
	};
	// The same bytes, ending instead of failing, read as their lines.
	EXPECT_EQ(read_source("one\ntwo\n", false), (std::vector<std::string>{"one", "two"}));

	// Whole lines before the error, and a line cut by it.
	for (const char* bytes : {"one\ntwo\n", "one\ntw"}) {
		SCOPED_TRACE(testing::PrintToString(bytes));
		EXPECT_EXIT(read_source(bytes, true), ::testing::ExitedWithCode(1),
			    "^unable to read file: Input/output error\n$");
	}
}

} // namespace
