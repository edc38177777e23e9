// Tests the escaping of the reports' JSON strings.
#include "json_string.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using bitcount_test::written;

TEST(JsonString, EscapesWhatJsonRequires)
{
	struct escape_case {
		const char* text;
		const char* json;
	};
	const escape_case cases[] = {
		{"", "\"\""},
		{"No such file or directory", "\"No such file or directory\""},
		{"a\"b", "\"a\\\"b\""},
		{"a\\b", "\"a\\\\b\""},
		{"\\\"", "\"\\\\\\\"\""},
		{"tab\there\nnewline", "\"tab\\u0009here\\u000anewline\""},
		{"\x01\x1f\x20\x7f", "\"\\u0001\\u001f \x7f\""}, // the ends of the control bytes
		{"\xc3\xa9", "\"\xc3\xa9\""},                    // UTF-8 passes as it is
		{"\x80\xff", "\"\x80\xff\""},                    // as does any byte from 0x80
	};
	for (const escape_case& c : cases)
		EXPECT_EQ(written([&](std::FILE* out) { write_json_string(out, c.text); }), c.json)
			<< c.text;
}

// The inside alone, for the reports that write a prefix before it.
TEST(JsonString, CharsLeaveOutTheQuotes)
{
	EXPECT_EQ(written([](std::FILE* out) { write_json_chars(out, "say \"x\"\n"); }),
		  "say \\\"x\\\"\\u000a");
}

} // namespace
