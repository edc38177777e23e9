// Helpers shared by the tests: scratch files and running the built tool.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace bitcount_test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class scratch_dir {
      public:
	scratch_dir();
	~scratch_dir();
	scratch_dir(const scratch_dir&) = delete;
	scratch_dir& operator=(const scratch_dir&) = delete;

	const std::string& path() const { return path_; }
	// Writes content, bytes as they are, to the file name in this directory
	// and returns its full path.
	std::string write(const std::string& name, const std::string& content) const;

      private:
	std::string path_;
};

struct run_options {
	std::string cwd;                 // empty: the test's own
	std::uint64_t address_space = 0; // RLIMIT_AS in bytes; 0: no limit
	bool stdout_to_dev_full = false;
};

struct run_result {
	int status = -1; // exit status, or -1 when the process didn't exit
	std::string out;
	std::string err;
	double cpu_ms = 0; // the child's own processor time, user and system
};

// Runs program with args (not including the program's own name) and
// collects its standard output, standard error, exit status and processor
// time.
run_result run(const std::string& program, const std::vector<std::string>& args,
	       const run_options& options = {});

// Sets RLIMIT_AS of the calling process; for death-test children.
void limit_address_space(std::uint64_t bytes);

// True when built with AddressSanitizer, which can't run under a small
// address-space limit.
constexpr bool under_asan =
#if defined(__SANITIZE_ADDRESS__)
	true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
	true;
#else
	false;
#endif
#else
	false;
#endif

// For tests that run out of memory on purpose, in a death-test child or in
// the built tool: the address space is limited, which AddressSanitizer's
// own reservations can't live under, so these tests skip themselves there.
class OutOfMemoryTest : public ::testing::Test {
      protected:
	void SetUp() override;

	// What non_null_malloc prints before it ends the process with status 7.
	static constexpr const char* message = "non_malloc_failed: Cannot allocate memory\n";
	static constexpr std::uint64_t address_space = 256ULL << 20;

	// Options that run the tool in the limited address space.
	static run_options limited();

	// Expects the tool to have ended with status 7, the message and no output.
	static void expect_status_7(const run_result& r);

	// Runs statement in a death-test child in the limited address space and
	// expects it to end with status 7 and the message alone.
	template <typename Statement> static void expect_status_7(Statement statement)
	{
		EXPECT_EXIT(
			{
				limit_address_space(address_space);
				statement();
			},
			::testing::ExitedWithCode(7),
			::testing::Matcher<const std::string&>(message));
	}
};

// What write(FILE*) writes, as a string: a writer's output checked whole.
template <typename Write> std::string written(Write write)
{
	char* buffer = nullptr;
	std::size_t size = 0;
	std::FILE* out = open_memstream(&buffer, &size);
	write(out);
	std::fclose(out);
	std::string text(buffer, size);
	std::free(buffer);
	return text;
}

} // namespace bitcount_test
