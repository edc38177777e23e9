#pragma once

// Keeps the process on one processor while it times, so that the
// predictor and caches it trains stay the ones its walks meet, and the
// scheduler can't move it halfway through a curve.

struct cpu_pinning {
	int cpu = -1;          // the processor pinned to; -1 when not pinned
	char failed[160] = ""; // why not, when pinning failed
};

// Pins the calling process to the processor it is running on.
cpu_pinning pin_to_current_cpu();
