// Tests the probe's JSON report.
#include "probe_report.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using bitcount_test::written;

// The environment the tests start from: pinned, with a reason for having no counters. Tests of
// other cases overwrite single fields.
probe_environment pinned_without_counters()
{
	return {.form = "branch per bit",
		.cpu = 3,
		.pinning_failed = "",
		.counters_unavailable = "perf_event_open (branch instructions): No such file"};
}

// Kept at namespace scope because the report stores only a pointer, which has to stay valid after
// two_samples returns.
const std::uint64_t two_counters[] = {6870, 13700};

// Builds a walk report around the caller's two samples. Only the pointer is kept, so the array
// must hold two entries and outlive the report.
walk_report two_samples(const probe_sample* samples)
{
	walk_report r;
	r.settings.ks[0] = 300;
	r.settings.ks[1] = 600;
	// Both ks and two_counters are read up to this count, so the three have to change together.
	r.settings.size_count = 2;
	r.settings.min = 1;
	r.settings.max = 5;
	r.settings.pairs = 1;
	r.settings.seed = 7;
	r.settings.copies = 2;
	r.environment = pinned_without_counters();
	r.counters = two_counters;
	r.samples = samples;
	r.sample_count = 2;
	return r;
}

// Compares the whole text, so the order of the keys, the spacing, the line breaks and the number
// of decimals are all held fixed.
TEST(WriteWalkReport, GivesCountsOfTheTimedWalkOrNullNeverZero)
{
	probe_sample samples[2];
	// Counted with 0 misses: this zero was measured and has to appear as 0, not as null.
	samples[0] = {.k = 300,
		      .pair = 0,
		      .order = walk_order::sorted,
		      .ns_per_string = 12.3,
		      .bits = 6870,
		      .counts = {.counted = true, .branches = 8000, .misses = 0}};
	// Empty counts aren't counted, so both count keys must be null. The 7 bits differ from this
	// size's counter, 13700, and are still written as they are: the writer compares nothing.
	samples[1] = {.k = 600,
		      .pair = 0,
		      .order = walk_order::never_seen,
		      .ns_per_string = 31.25,
		      .bits = 7,
		      .counts = {}};
	walk_report r = two_samples(samples);
	r.settings.clean_strings = 500;
	// A null reason is what turns the text to "available".
	r.environment.counters_unavailable = nullptr;
	// The 64 for repeat and the 3 for clean_walks are set nowhere in these tests: they are the
	// defaults of walk_settings, and changing those changes this text. The warm-up, also left
	// unset, must come out as an empty list.
	EXPECT_EQ(written([&](std::FILE* out) { write_walk_report(out, r); }),
		  "{\"mode\": \"walk\", \"form\": \"branch per bit\", \"ks\": [300, 600], "
		  "\"min\": 1, \"max\": 5, \"pairs\": 1, \"repeat\": 64, \"copies\": 2, "
		  "\"seed\": 7, \"clean_strings\": 500, \"clean_walks\": 3, \"counters\": [6870, "
		  "13700], "
		  "\"clock\": \"CLOCK_MONOTONIC\", "
		  "\"cpu\": 3, "
		  "\"pinning\": \"pinned\", \"hardware_counters\": \"available\", "
		  "\"warmup\": [], \"samples\": [\n"
		  " {\"k\": 300, \"pair\": 0, \"order\": \"sorted\", \"ns_per_string\": 12.3000, "
		  "\"bits\": 6870, \"branches_per_walk\": 8000, \"misses_per_walk\": 0},\n"
		  " {\"k\": 600, \"pair\": 0, \"order\": \"never-seen\", \"ns_per_string\": "
		  "31.2500, "
		  "\"bits\": 7, \"branches_per_walk\": null, \"misses_per_walk\": null}]}\n");
}

TEST(WriteWalkReport, GivesTheWarmUpApartFromThePairs)
{
	probe_sample warmup[2];
	// No pair is given, as a warm-up sample has none; the text must not show the default in its
	// place.
	warmup[0] = {.k = 300,
		     .order = walk_order::generated,
		     .ns_per_string = 40,
		     .bits = 100,
		     .counts = {}};
	warmup[1] = {.k = 300,
		     .order = walk_order::sorted,
		     .ns_per_string = 20,
		     .bits = 100,
		     .counts = {}};
	probe_sample samples[2];
	samples[0] = {.k = 300,
		      .pair = 0,
		      .order = walk_order::generated,
		      .ns_per_string = 30,
		      .bits = 100,
		      .counts = {}};
	samples[1] = {.k = 300,
		      .pair = 0,
		      .order = walk_order::sorted,
		      .ns_per_string = 10,
		      .bits = 100,
		      .counts = {}};
	walk_report r = two_samples(samples);
	r.warmup = warmup;
	r.warmup_count = 2;
	std::string text = written([&](std::FILE* out) { write_walk_report(out, r); });
	// The text searched for runs from the start of the warm-up into the first sample, so it shows
	// in one match that the warm-up has no "pair", that its list is closed, and that the samples
	// follow with theirs.
	EXPECT_NE(
		text.find(
			"\"warmup\": [\n"
			" {\"k\": 300, \"order\": \"generated\", \"ns_per_string\": 40.0000, "
			"\"bits\": 100, \"branches_per_walk\": null, \"misses_per_walk\": null},\n"
			" {\"k\": 300, \"order\": \"sorted\", \"ns_per_string\": 20.0000, "
			"\"bits\": 100, \"branches_per_walk\": null, \"misses_per_walk\": null}], "
			"\"samples\": [\n"
			" {\"k\": 300, \"pair\": 0, \"order\": \"generated\", \"ns_per_string\": "
			"30.0000, "),
		std::string::npos)
		<< text;
}

TEST(WriteWalkReport, SaysWhyCountersOrPinningAreMissing)
{
	// Left at their defaults, these samples have no counts, which the last check of this test
	// relies on.
	probe_sample samples[2];
	walk_report r = two_samples(samples);
	r.environment.form = "branch-free";
	// The quotes inside the reason would end the JSON string early if they weren't escaped.
	r.environment.counters_unavailable =
		"perf_event_open (branch instructions): \"No\" such thing";
	// The reason for the failed pinning is written only when cpu is negative, so both fields are
	// set.
	r.environment.cpu = -1;
	r.environment.pinning_failed = "sched_setaffinity: Invalid\targument";
	std::string text = written([&](std::FILE* out) { write_walk_report(out, r); });
	// Searching backwards from position 0 can match only at the start, so this tests the report's
	// opening.
	EXPECT_EQ(text.rfind("{\"mode\": \"walk\", \"form\": \"branch-free\", ", 0), 0U) << text;
	EXPECT_NE(text.find("\"cpu\": null, \"pinning\": \"failed: sched_setaffinity: "
			    "Invalid\\u0009argument\", \"hardware_counters\": \"unavailable: "
			    "perf_event_open (branch instructions): \\\"No\\\" such thing\", "),
		  std::string::npos)
		<< text;
	// Both count keys end in _walk, so this one search rules out a zero in place of null for
	// either.
	EXPECT_EQ(text.find("_walk\": 0"), std::string::npos) << text;
}

TEST(WriteCurveReport, GivesEveryWalkOfEachOrderAndWhyEachStopped)
{
	// The three orders have 3, 1 and 2 walks, so a length or a list taken from the wrong order
	// would show. The single walk also checks that no separator is written after a lone value.
	const double generated[] = {64.5, 28.25, 10.125};
	const double sorted[] = {58};
	const double branch_free[] = {9.5, 8};
	curve_report r;
	r.settings = {
		.k = 300, .min = 1, .max = 5, .seed = 7, .max_walks = 3, .max_strings = 50000000};
	r.environment = pinned_without_counters();
	// The entries go in by the numeric value of their walk_order, since the report names them by
	// index.
	r.orders[0] = {.bits = 3664,
		       .stopped = curve_stop::max_walks,
		       .walk_ns_per_string = generated,
		       .walks = 3};
	r.orders[1] = {.bits = 3508,
		       .stopped = curve_stop::max_strings,
		       .walk_ns_per_string = sorted,
		       .walks = 1};
	r.orders[2] = {.bits = 3600,
		       .stopped = curve_stop::max_walks,
		       .walk_ns_per_string = branch_free,
		       .walks = 2};
	// No counters are read, so none are reported on.
	EXPECT_EQ(written([&](std::FILE* out) { write_curve_report(out, r); }),
		  "{\"mode\": \"curve\", \"form\": \"branch per bit\", \"k\": 300, \"min\": 1, "
		  "\"max\": 5, \"seed\": 7, \"max_walks\": 3, \"max_strings\": 50000000, "
		  "\"clock\": \"CLOCK_MONOTONIC\", \"cpu\": 3, \"pinning\": \"pinned\", "
		  "\"orders\": {\n"
		  " \"generated\": {\"bits\": 3664, \"stopped\": \"max_walks\", "
		  "\"walk_ns_per_string\": [64.5000, 28.2500, 10.1250]},\n"
		  " \"sorted\": {\"bits\": 3508, \"stopped\": \"max_strings\", "
		  "\"walk_ns_per_string\": [58.0000]},\n"
		  " \"branch-free\": {\"bits\": 3600, \"stopped\": \"max_walks\", "
		  "\"walk_ns_per_string\": [9.5000, 8.0000]}}}\n");
	// Changes only the reason for stopping, so a search for that part of the text is enough.
	r.orders[1].stopped = curve_stop::flat;
	EXPECT_NE(written([&](std::FILE* out) {
			  write_curve_report(out, r);
		  }).find("\"sorted\": {\"bits\": 3508, \"stopped\": \"flat\", "),
		  std::string::npos);
}

TEST(WriteMissCostReport, GivesEachBuffersAndCountingSetsTimeAndItsMisses)
{
	miss_sample samples[3];
	// Has 0 odd bytes but no counts: the first must be written as 0 and the misses as null.
	samples[0] = {.repetition = 0,
		      .buffer = miss_buffer::zeros,
		      .timing = {.ns = 500, .odd_bytes = 0, .counts = {}}};
	samples[1] = {.repetition = 0,
		      .buffer = miss_buffer::random,
		      .timing = {.ns = 3300,
				 .odd_bytes = 498,
				 .counts = {.counted = true, .branches = 2000, .misses = 501}}};
	// The counterpart of the first sample: these misses were counted and are 0, so 0 is expected.
	samples[2] = {.repetition = 0,
		      .buffer = miss_buffer::ones,
		      .timing = {.ns = 250,
				 .odd_bytes = 1000,
				 .counts = {.counted = true, .branches = 2000, .misses = 0}}};
	miss_cost_report r;
	counting_sample counting[2];
	// The 900 branches don't appear in the expected text, as this mode reports only the misses.
	counting[0] = {.repetition = 0,
		       .set = counting_set::dense_random,
		       .ns = 740,
		       .bits = 160,
		       .counts = {.counted = true, .branches = 900, .misses = 80}};
	counting[1] = {.repetition = 0,
		       .set = counting_set::sparse_constant,
		       .ns = 40,
		       .bits = 10,
		       .counts = {}};
	// The two divisors differ, so mixing them up would show: 740 ns is 74.0000 for each of 10
	// strings, but would be 0.7400 over 1000 bytes.
	r.settings = {.bytes = 1000, .repetitions = 1, .seed = 5, .strings = 10};
	// This environment calls the counters unavailable while some samples hold counts. The writer
	// doesn't reconcile them: each sample's own counted flag decides between number and null.
	r.environment = pinned_without_counters();
	r.samples = samples;
	r.sample_count = 3;
	r.counting = counting;
	r.counting_count = 2;
	// The samples are expected in the order of the array, zeros before random before ones, because
	// the writer keeps the order it is given.
	EXPECT_EQ(
		written([&](std::FILE* out) { write_miss_cost_report(out, r); }),
		"{\"mode\": \"miss-cost\", \"form\": \"branch per bit\", \"bytes\": 1000, "
		"\"repetitions\": 1, \"seed\": 5, \"strings\": 10, \"clock\": \"CLOCK_MONOTONIC\", "
		"\"cpu\": 3, \"pinning\": \"pinned\", \"hardware_counters\": \"unavailable: "
		"perf_event_open (branch instructions): No such file\", \"samples\": [\n"
		" {\"repetition\": 0, \"buffer\": \"zeros\", \"ns\": 500, "
		"\"ns_per_byte\": 0.5000, \"odd_bytes\": 0, \"misses\": null},\n"
		" {\"repetition\": 0, \"buffer\": \"random\", \"ns\": 3300, "
		"\"ns_per_byte\": 3.3000, \"odd_bytes\": 498, \"misses\": 501},\n"
		" {\"repetition\": 0, \"buffer\": \"ones\", \"ns\": 250, "
		"\"ns_per_byte\": 0.2500, \"odd_bytes\": 1000, \"misses\": 0}], \"counting\": [\n"
		" {\"repetition\": 0, \"set\": \"dense-random\", \"ns\": 740, "
		"\"ns_per_string\": 74.0000, \"bits\": 160, \"misses\": 80},\n"
		" {\"repetition\": 0, \"set\": \"sparse-constant\", \"ns\": 40, "
		"\"ns_per_string\": 4.0000, \"bits\": 10, \"misses\": null}]}\n");
}

} // namespace
