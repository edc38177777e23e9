#pragma once

#include <cstdint>
#include <cstdio>

#include "hardware_counters.hpp"
#include "learning_curve.hpp"
#include "miss_cost.hpp"

// The probe's reports, one JSON object on one stream for each mode. Every
// one opens with the mode and the counting loop's form, and says how it
// was timed:
//
//   {"mode": "walk" | "curve" | "miss-cost",
//    "form": "branch per bit" | "branch-free", <the mode's settings>,
//    "clock": "CLOCK_MONOTONIC", "cpu": 3 | null,
//    "pinning": "pinned" | "failed: <reason>", ...
//
// cpu is the processor the process pinned itself to, null when pinning
// failed. Walk and miss-cost reports then say whether the processor's
// counters counted: "hardware_counters": "available" | "unavailable:
// <reason>"; their counts are null wherever the hardware didn't count,
// never 0 in their place.
//
// walk: "k", "min", "max", "pairs", "repeat", "copies", "seed",
// "counter" (the bits of one walk of the whole list, copies times the k
// strings), then the warm-up, one sample of each order timed before the
// pairs and left out of them, and the pairs' samples in the order they
// were timed, two a pair:
//
//    "warmup": [{"order": "generated", "ns_per_string": 12.3456,
//                "bits": 3435, "branches_per_walk": 5000 | null,
//                "misses_per_walk": 12 | null}, {"order": "sorted", ...}],
//    "samples": [{"pair": 0, "order": "sorted" | "generated", ...}, ...]}
//
// A sample's ns per string and counts are of its one timed walk, and bits
// what that walk counted, counter when it counts right.
//
// curve: "k", "min", "max", "seed", "max_walks", "max_strings", then per
// order the bits of one walk of its set, why its walks stopped and each
// walk's ns per string, in the order walked:
//
//    "orders": {"generated": {"bits": 3435, "stopped": "flat" |
//                "max_walks" | "max_strings", "walk_ns_per_string": [...]},
//               "sorted": {...}}}
//
// miss-cost: "bytes", "repetitions", "seed", then each buffer's time in
// the order timed, and the branch misses counted over it:
//
//    "samples": [{"repetition": 0, "buffer": "random" | "zeros" | "ones",
//                 "ns": 81234567, "ns_per_byte": 4.8420,
//                 "odd_bytes": 8388131, "misses": 8390000 | null}, ...]}

struct probe_environment {
	const char* form = "";                      // counting_loop_form()
	int cpu = -1;                               // pinned to; -1: not pinned
	const char* pinning_failed = "";            // why not, when not pinned
	const char* counters_unavailable = nullptr; // the reason; null: available
};

struct walk_settings {
	std::uint32_t k = 0;
	std::uint32_t min = 0;
	std::uint32_t max = 0;
	std::uint32_t pairs = 0;
	std::uint32_t seed = 0;
	std::uint32_t repeat = 64;
	std::uint32_t copies = 1;
};

struct probe_sample {
	std::uint32_t pair = 0;
	bool sorted = false;
	double ns_per_string = 0; // of the timed walk
	std::uint64_t bits = 0;   // counted by the timed walk
	branch_counts counts;     // over the timed walk
};

struct walk_report {
	walk_settings settings;
	probe_environment environment;
	std::uint64_t counter = 0;
	const probe_sample* warmup = nullptr; // timed first, left out of the pairs
	std::uint64_t warmup_count = 0;
	const probe_sample* samples = nullptr;
	std::uint64_t sample_count = 0;
};

struct curve_settings {
	std::uint32_t k = 0;
	std::uint32_t min = 0;
	std::uint32_t max = 0;
	std::uint32_t seed = 0;
	std::uint32_t max_walks = 4096;
	std::uint32_t max_strings = 50000000;
};

struct curve_order {
	std::uint64_t bits = 0; // of one walk of the order's set
	curve_stop stopped = curve_stop::go_on;
	const double* walk_ns_per_string = nullptr;
	std::uint64_t walks = 0;
};

struct curve_report {
	curve_settings settings;
	probe_environment environment;
	curve_order orders[2]; // generated, sorted
};

struct miss_cost_settings {
	std::uint32_t bytes = 16 * 1024 * 1024;
	std::uint32_t repetitions = 7;
	std::uint32_t seed = 1;
};

struct miss_sample {
	std::uint32_t repetition = 0;
	miss_buffer buffer = miss_buffer::random;
	byte_timing timing;
};

struct miss_cost_report {
	miss_cost_settings settings;
	probe_environment environment;
	const miss_sample* samples = nullptr;
	std::uint64_t sample_count = 0;
};

void write_walk_report(std::FILE* out, const walk_report& report);
void write_curve_report(std::FILE* out, const curve_report& report);
void write_miss_cost_report(std::FILE* out, const miss_cost_report& report);
