// Tests the replay's command line where memory runs out: the tool's status 7.
#include "replay_command_line.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

class ReplayCommandLine : public bitcount_test::OutOfMemoryTest {};

// BRANCHES read from a file with no end: the text it is read into grows
// until the limited address space has no room for it.
TEST_F(ReplayCommandLine, MemoryRunningOutIsStatus7WithTheToolsMessage)
{
	expect_status_7([] {
		char prog[] = "bitcount-replay";
		char branches[] = "/dev/zero";
		char strings[] = "/dev/null";
		char* argv[] = {prog, branches, strings, nullptr};
		replay_main(3, argv);
	});
}

} // namespace
