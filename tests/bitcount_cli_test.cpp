// Runs the built bitcount and checks its standard output, standard error
// and exit status together.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "random_strings.hpp"
#include "support.hpp"

namespace {

using bitcount_test::run;
using bitcount_test::run_options;
using bitcount_test::run_result;
using bitcount_test::scratch_dir;
using OutOfMemory = bitcount_test::OutOfMemoryTest;

const std::string exe = BITCOUNT_EXE;

const std::string usage_text = "usage\n"
			       "<prog> measure <filename>\n"
			       "<prog> sort <filename>\n"
			       "<prog> generate <n> <min> <max>\n";

run_result bitcount(const std::vector<std::string>& args, const run_options& options = {})
{
	return run(exe, args, options);
}

// What measure printed: the three lines of its report, or nothing when its
// output isn't one.
struct measure_report {
	bool found = false;
	std::string file;
	std::string counter;
	double ms = -1;
};

measure_report parse_report(const std::string& out)
{
	static const std::regex report("measure file: <(.*)>\ncounter = ([0-9]+)\n"
				       "time = ([0-9]+\\.[0-9]{6}) ms\n");
	std::smatch m;
	if (!std::regex_match(out, m, report))
		return {};
	return {true, m[1].str(), m[2].str(), std::stod(m[3].str())};
}

std::string counter_of(const std::string& out)
{
	measure_report r = parse_report(out);
	return r.found ? r.counter : "none";
}

// Writes what `bitcount generate n min max` prints to name in dir and
// returns the file's path.
std::string generated_file(const scratch_dir& dir, const std::string& name, const std::string& n,
			   const std::string& min, const std::string& max)
{
	run_result gen = bitcount({"generate", n, min, max});
	EXPECT_EQ(gen.status, 0);
	return dir.write(name, gen.out);
}

// lines lines of 1,023 random bytes, none of them NUL or a newline: the
// counting's share of measure's work is at its largest.
std::string random_lines(int lines)
{
	std::string text;
	std::uint32_t next = 1;
	for (int line = 0; line < lines; line++) {
		for (int i = 0; i < 1023; i++) {
			next = next * 1103515245U + 12345U;
			char byte = static_cast<char>(1 + (next >> 16) % 255);
			text += byte == '\n' ? 'n' : byte;
		}
		text += '\n';
	}
	return text;
}

class Misuse : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Misuse, PrintsUsageOnStandardOutputAndExits1)
{
	// The file named in wrong-count cases doesn't exist: had it been
	// opened, standard error would say so.
	run_result r = bitcount(GetParam());
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, usage_text);
	EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
	Arguments, Misuse,
	::testing::Values(std::vector<std::string>{}, std::vector<std::string>{""},
			  std::vector<std::string>{"help"},
			  std::vector<std::string>{"MEASURE", "f"},
			  std::vector<std::string>{"measurex", "f"},
			  std::vector<std::string>{"meas", "f"},
			  std::vector<std::string>{"measure"},
			  std::vector<std::string>{"measure", "missing-a", "missing-b"},
			  std::vector<std::string>{"sort"},
			  std::vector<std::string>{"sort", "missing-a", "missing-b"},
			  std::vector<std::string>{"generate", "1", "2"},
			  std::vector<std::string>{"generate", "1", "2", "3", "4"},
			  std::vector<std::string>{"generate", "", "1", "2"},
			  std::vector<std::string>{"generate", "x", "1", "2"},
			  std::vector<std::string>{"generate", "-1", "1", "2"},
			  std::vector<std::string>{"generate", "1", "+1", "2"},
			  std::vector<std::string>{"generate", "1", "1", " 2"},
			  std::vector<std::string>{"generate", "4294967296", "1", "2"},
			  std::vector<std::string>{"generate", "1", "1", "99999999999"},
			  std::vector<std::string>{"generate", "1", "5", "4"}));

TEST(Measure, ReportsFileNameTotalAndTime)
{
	struct measured {
		std::string content;
		const char* counter;
	};
	const measured cases[] = {
		{"", "0"},
		{"\n\n\n", "0"},
		{"A\n", "2"},
		{"AAA\n", "6"},
		{"A\r\n", "5"},
		{"A\nA", "4"},
		{"\xff\n\n\x01\n", "9"},
	};
	scratch_dir dir;
	for (const measured& c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.content));
		std::string path = dir.write("in.txt", c.content);
		run_result r = bitcount({"measure", path});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		measure_report report = parse_report(r.out);
		EXPECT_TRUE(report.found) << r.out;
		EXPECT_EQ(report.file, path);
		EXPECT_EQ(report.counter, c.counter);
	}
}

TEST(Measure, NamesTheFileAsSpelledAndTakesHyphenAsAFile)
{
	scratch_dir dir;
	dir.write("-", "A\n");
	dir.write("in.txt", "AAA\n");
	run_options in_dir;
	in_dir.cwd = dir.path();
	for (const auto& [name, counter] : {std::pair{"-", "2"}, std::pair{"./in.txt", "6"}}) {
		SCOPED_TRACE(name);
		run_result r = bitcount({"measure", name}, in_dir);
		EXPECT_EQ(r.status, 0);
		measure_report report = parse_report(r.out);
		EXPECT_EQ(report.file, name) << r.out;
		EXPECT_EQ(report.counter, counter);
	}
}

TEST(Measure, TimesTheCountingAloneWithTheProcessorClock)
{
	// The report is held against the child's own processor time, which
	// takes in all of the counting: it is about nothing where reading is all
	// the work, and a large part where counting is most of it (a branch per
	// bit on random bytes counts for nine tenths of the process; the
	// branch-free form for three fifths), never more than the whole.
	std::string counted = random_lines(4000);
	struct timed {
		const char* name;
		std::string content;
		double least_share, most_share;
	};
	const timed cases[] = {
		{"10 million empty lines", std::string(10000000, '\n'), 0, 0.05},
		{"4,000 lines of 1,023 random bytes", counted, 0.35, 1},
	};
	scratch_dir dir;
	for (const timed& c : cases) {
		SCOPED_TRACE(c.name);
		run_result r = bitcount({"measure", dir.write("in.txt", c.content)});
		ASSERT_EQ(r.status, 0);
		measure_report report = parse_report(r.out);
		ASSERT_TRUE(report.found) << r.out;
		EXPECT_GE(report.ms, c.least_share * r.cpu_ms) << "of " << r.cpu_ms << " ms";
		EXPECT_LE(report.ms, c.most_share * r.cpu_ms) << "of " << r.cpu_ms << " ms";
	}
}

TEST(Measure, ReportsTheTimeToTheMicrosecond)
{
	// The clock ticks in microseconds, so even 10 KB, counted in well under a
	// millisecond here and in microseconds anywhere, takes a time above 0;
	// and of runs of a few sizes at least one has a fraction of a
	// millisecond: all three falling on whole milliseconds is one chance in
	// a billion, unless the time was rounded.
	scratch_dir dir;
	std::vector<double> times;
	for (int lines : {10, 100, 1000}) {
		SCOPED_TRACE(std::to_string(lines) + " lines of 1,023 random bytes");
		run_result r = bitcount({"measure", dir.write("in.txt", random_lines(lines))});
		ASSERT_EQ(r.status, 0);
		measure_report report = parse_report(r.out);
		ASSERT_TRUE(report.found) << r.out;
		EXPECT_GT(report.ms, 0);
		times.push_back(report.ms);
	}
	EXPECT_TRUE(std::any_of(times.begin(), times.end(), [](double ms) {
		return ms != std::floor(ms);
	})) << testing::PrintToString(times);
}

TEST(Sort, PrintsNonEmptyLinesInByteOrder)
{
	struct sorted {
		std::string content;
		std::string out;
	};
	const std::string x1023(1023, 'x');
	const sorted cases[] = {
		{"", ""},
		{"\n\n", ""},
		{"b\na\n\nc", "a\nb\nc\n"},
		{"b\na\nb\na\n", "a\na\nb\nb\n"},
		{"a\r\na\n\r\n", "\r\na\na\r\n"},
		{"\xe9\nz\nZ\n", "Z\nz\n\xe9\n"},
		{"ab\na\n", "a\nab\n"},
		{x1023 + "b\n" + "c\n", "b\nc\n" + x1023 + "\n"},
	};
	scratch_dir dir;
	for (const sorted& c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.content));
		run_result r = bitcount({"sort", dir.write("in.txt", c.content)});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, "");
	}
}

TEST(Generate, PrintsTheGeneratorsStringsOnePerLine)
{
	struct generated {
		std::vector<std::string> args;
		std::uint64_t n;
		std::uint32_t min, max;
	};
	const generated cases[] = {
		{{"0", "1", "5"}, 0, 1, 5},
		{{"10", "0", "0"}, 10, 0, 0},
		{{"50", "1", "30"}, 50, 1, 30},
		{{"3x", "4", "4"}, 3, 4, 4},
		{{"20", "1000", "1023"}, 20, 1000, 1023},
	};
	for (const generated& c : cases) {
		std::vector<std::string> args = {"generate"};
		args.insert(args.end(), c.args.begin(), c.args.end());
		SCOPED_TRACE(testing::PrintToString(args));
		run_result r = bitcount(args);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");

		// This process and the tool share the C library, so an unseeded
		// generator here makes what the tool printed.
		std::srand(1);
		char** list = random_strings(c.n, c.min, c.max);
		std::string expected;
		for (std::uint64_t i = 0; i < c.n; i++) {
			std::string s = list[i];
			EXPECT_GE(s.size(), c.min);
			EXPECT_LE(s.size(), c.max);
			expected += s + "\n";
		}
		EXPECT_EQ(r.out, expected);
		EXPECT_EQ(bitcount(args).out, r.out) << "a second run differs";
	}
}

TEST(Workflow, SortedAndUnsortedFilesCountTheSame)
{
	scratch_dir dir;
	std::string unsorted = generated_file(dir, "unsorted.txt", "2000", "1", "40");
	run_result sorted = bitcount({"sort", unsorted});
	ASSERT_EQ(sorted.status, 0);
	std::string sorted_path = dir.write("sorted.txt", sorted.out);
	EXPECT_EQ(bitcount({"sort", sorted_path}).out, sorted.out) << "sorting again changed it";

	run_result a = bitcount({"measure", unsorted});
	run_result b = bitcount({"measure", sorted_path});
	EXPECT_EQ(a.status, 0);
	EXPECT_EQ(b.status, 0);
	EXPECT_NE(counter_of(a.out), "none");
	EXPECT_EQ(counter_of(a.out), counter_of(b.out));
	EXPECT_EQ(counter_of(a.out), counter_of(bitcount({"measure", unsorted}).out));
}

TEST(Failures, ReportOnStandardErrorWithNothingOnStandardOutput)
{
	scratch_dir dir;
	std::string file = dir.write("in.txt", "some\nlines\n");
	std::string missing = dir.path() + "/missing";
	struct failure {
		std::vector<std::string> args;
		bool to_dev_full;
		int status;
		std::string err;
	};
	const failure cases[] = {
		{{"measure", missing},
		 false,
		 1,
		 "unable to open file: No such file or directory\n"},
		{{"sort", missing}, false, 1, "unable to open file: No such file or directory\n"},
		{{"measure", dir.path()}, false, 1, "unable to read file: Is a directory\n"},
		{{"sort", dir.path()}, false, 1, "unable to read file: Is a directory\n"},
		{{"measure", file}, true, 1, "write failed: No space left on device\n"},
		{{"sort", file}, true, 1, "write failed: No space left on device\n"},
		{{"generate", "100000", "1", "50"},
		 true,
		 1,
		 "write failed: No space left on device\n"},
		// Lines longer than stdio's buffer are written from within puts, so
		// the final flush has nothing left to fail on: only the stream's
		// error indicator knows.
		{{"generate", "2", "4095", "4095"},
		 true,
		 1,
		 "write failed: No space left on device\n"},
	};
	for (const failure& c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args) + (c.to_dev_full ? " >/dev/full" : ""));
		run_options o;
		o.stdout_to_dev_full = c.to_dev_full;
		run_result r = bitcount(c.args, o);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
	}
}

TEST_F(OutOfMemory, EndsWithStatus7AndNoPartialOutput)
{
	// The list of n + 1 slots, then a single string of 2^32 - 1 bytes.
	const std::vector<std::string> cases[] = {
		{"generate", "4294967295", "0", "0"},
		{"generate", "1", "4294967295", "4294967295"},
		{"generate", "100", "1", "4294967295"},
	};
	for (const auto& args : cases) {
		SCOPED_TRACE(testing::PrintToString(args));
		expect_status_7(bitcount(args, limited()));
	}
}

TEST(HostileInputs, LargeAndOddFilesReadAsPieces)
{
	scratch_dir dir;
	// One 10 MB line without a newline: 1,023-byte pieces and the rest.
	std::string long_line;
	for (int i = 0; i < 10 * 1000 * 1000; i++)
		long_line += static_cast<char>('a' + i % 26);
	std::vector<std::string> pieces;
	for (std::size_t pos = 0; pos < long_line.size(); pos += 1023)
		pieces.push_back(long_line.substr(pos, 1023));
	std::sort(pieces.begin(), pieces.end());
	std::string sorted_pieces;
	for (const std::string& p : pieces)
		sorted_pieces += p + "\n";
	std::uint64_t long_line_bits = 0;
	for (char c : long_line)
		long_line_bits += static_cast<std::uint64_t>(
			__builtin_popcount(static_cast<unsigned char>(c)));

	struct hostile {
		const char* name;
		std::string path;
		std::string counter;
		std::string sorted;
	};
	const hostile cases[] = {
		{"10 MB line", dir.write("long.txt", long_line), std::to_string(long_line_bits),
		 sorted_pieces},
		{"10 million empty lines",
		 dir.write("empty-lines.txt", std::string(10000000, '\n')), "0", ""},
		{"all NUL bytes", dir.write("nul.bin", std::string(1 << 20, '\0')), "0", ""},
		{"/dev/null", "/dev/null", "0", ""},
	};
	for (const hostile& c : cases) {
		SCOPED_TRACE(c.name);
		run_result m = bitcount({"measure", c.path});
		EXPECT_EQ(m.status, 0);
		EXPECT_EQ(counter_of(m.out), c.counter);
		EXPECT_EQ(m.err, "");
		run_result s = bitcount({"sort", c.path});
		EXPECT_EQ(s.status, 0);
		EXPECT_TRUE(s.out == c.sorted) << "sort printed " << s.out.size() << " bytes";
		EXPECT_EQ(s.err, "");
	}
}

TEST(HostileInputs, FifoIsReadToItsEnd)
{
	scratch_dir dir;
	std::string fifo = dir.path() + "/fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	for (const char* command : {"measure", "sort"}) {
		std::thread writer([&] {
			std::FILE* f = std::fopen(fifo.c_str(), "w");
			ASSERT_NE(f, nullptr);
			std::fputs("b\nA\n\na", f);
			std::fclose(f);
		});
		SCOPED_TRACE(command);
		run_result r = bitcount({command, fifo});
		writer.join();
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		if (std::string(command) == "sort")
			EXPECT_EQ(r.out, "A\na\nb\n");
		else
			EXPECT_EQ(counter_of(r.out), "8"); // b, A and a
	}
}

TEST(Sort, MatchesTheCLocalesSortOnGeneratedLines)
{
	scratch_dir dir;
	std::string path = generated_file(dir, "in.txt", "300000", "1", "50");
	run_result ours = bitcount({"sort", path});
	run_result theirs = run("/usr/bin/env", {"LC_ALL=C", "sort", "--parallel=1", path});
	ASSERT_EQ(theirs.status, 0) << theirs.err;
	EXPECT_EQ(ours.status, 0);
	EXPECT_TRUE(ours.out == theirs.out) << "bitcount sort and LC_ALL=C sort differ";
}

} // namespace
