#pragma once

#include <cstdint>
#include <cstdio>

#include "hardware_counters.hpp"

// The probe's report, one JSON object on one stream:
//
//   {"k": 4096, "min": 1, "max": 5, "pairs": 9, "sample_ms": 5,
//    "walks_per_sample": 800, "seed": 7, "counter": 46422,
//    "hardware_counters": "available" | "unavailable: <reason>",
//    "warmup": [
//     {"order": "generated", "ns_per_string": 12.3456, "bits": 37137600,
//      "branches_per_walk": 1234.50 | null, "misses_per_walk": 12.25 | null},
//     {"order": "sorted", ...}],
//    "samples": [
//     {"pair": 0, "order": "sorted" | "generated", "ns_per_string": 12.3456,
//      "bits": 37137600, "branches_per_walk": 1234.50 | null,
//      "misses_per_walk": 12.25 | null},
//     ...]}
//
// counter is the bits of one walk, as measure counts them; bits is what
// all of a sample's walks counted together, walks_per_sample times counter
// when each walk counts right. The warm-up, one sample of each order timed
// before the pairs, is reported apart and left out of them. Samples come
// in the order they were timed, two a pair; the per-walk counts are null
// wherever the hardware didn't count, never 0 in their place.

struct probe_settings {
	std::uint32_t k = 0;
	std::uint32_t min = 0;
	std::uint32_t max = 0;
	std::uint32_t pairs = 0;
	std::uint32_t seed = 0;
	std::uint32_t sample_ms = 0;
};

struct probe_sample {
	std::uint32_t pair = 0;
	bool sorted = false;
	double ns_per_string = 0; // processor time per string per walk
	std::uint64_t bits = 0;   // counted over all the sample's walks
	branch_counts counts;     // over all the sample's walks
};

struct probe_report {
	probe_settings settings;
	std::uint64_t walks_per_sample = 0;
	std::uint64_t counter = 0;
	const char* counters_unavailable = nullptr; // the reason; null: available
	const probe_sample* warmup = nullptr;       // timed first, left out of the pairs
	std::uint64_t warmup_count = 0;
	const probe_sample* samples = nullptr;
	std::uint64_t sample_count = 0;
};

// Writes text as a JSON string, quotes included.
void write_json_string(std::FILE* out, const char* text);

void write_report(std::FILE* out, const probe_report& report);
