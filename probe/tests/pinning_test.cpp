// Tests that the probe pins itself to the processor it runs on.
#include "pinning.hpp"

#include <sched.h>

#include <gtest/gtest.h>

namespace {

TEST(PinToCurrentCpu, LeavesTheProcessOnOneProcessorItRunsOn)
{
	cpu_pinning pinning = pin_to_current_cpu();
	ASSERT_GE(pinning.cpu, 0) << pinning.failed;
	EXPECT_STREQ(pinning.failed, "");
	cpu_set_t set;
	ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
	EXPECT_EQ(CPU_COUNT(&set), 1);
	EXPECT_TRUE(CPU_ISSET(static_cast<unsigned>(pinning.cpu), &set));
	EXPECT_EQ(sched_getcpu(), pinning.cpu);
}

} // namespace
