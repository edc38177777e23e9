// Tests the probe's JSON report.
#include "probe_report.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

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

TEST(WriteJsonString, EscapesWhatJsonRequires)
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
		{"tab\there\nnewline", "\"tab\\u0009here\\u000anewline\""},
		{"\x01\x1f ", "\"\\u0001\\u001f \""},
		{"\xc3\xa9", "\"\xc3\xa9\""}, // UTF-8 passes as it is
	};
	for (const escape_case& c : cases)
		EXPECT_EQ(written([&](std::FILE* out) { write_json_string(out, c.text); }), c.json)
			<< c.text;
}

probe_report two_samples(const probe_sample* samples)
{
	probe_report r;
	r.settings = {.k = 4096, .min = 1, .max = 5, .pairs = 1, .seed = 7, .sample_ms = 5};
	r.walks_per_sample = 800;
	r.counter = 46422;
	r.samples = samples;
	r.sample_count = 2;
	return r;
}

TEST(WriteReport, GivesCountsPerWalkOrNullNeverZero)
{
	probe_sample samples[2];
	samples[0] = {.pair = 0,
		      .sorted = true,
		      .ns_per_string = 12.3,
		      .bits = 37137600,
		      .counts = {.counted = true, .branches = 8000, .misses = 10}};
	samples[1] = {.pair = 0, .sorted = false, .ns_per_string = 31.25, .bits = 7, .counts = {}};
	probe_report r = two_samples(samples);
	EXPECT_EQ(written([&](std::FILE* out) { write_report(out, r); }),
		  "{\"k\": 4096, \"min\": 1, \"max\": 5, \"pairs\": 1, \"sample_ms\": 5, "
		  "\"walks_per_sample\": 800, \"seed\": 7, \"counter\": 46422, "
		  "\"hardware_counters\": \"available\", \"warmup\": [], \"samples\": [\n"
		  " {\"pair\": 0, \"order\": \"sorted\", \"ns_per_string\": 12.3000, "
		  "\"bits\": 37137600, \"branches_per_walk\": 10.00, \"misses_per_walk\": 0.01},\n"
		  " {\"pair\": 0, \"order\": \"generated\", \"ns_per_string\": 31.2500, "
		  "\"bits\": 7, \"branches_per_walk\": null, \"misses_per_walk\": null}]}\n");
}

TEST(WriteReport, GivesTheWarmUpApartFromThePairs)
{
	probe_sample warmup[2];
	warmup[0] = {.sorted = false, .ns_per_string = 40, .bits = 100, .counts = {}};
	warmup[1] = {.sorted = true, .ns_per_string = 20, .bits = 100, .counts = {}};
	probe_sample samples[2];
	samples[0] = {.pair = 0, .sorted = false, .ns_per_string = 30, .bits = 100, .counts = {}};
	samples[1] = {.pair = 0, .sorted = true, .ns_per_string = 10, .bits = 100, .counts = {}};
	probe_report r = two_samples(samples);
	r.warmup = warmup;
	r.warmup_count = 2;
	std::string text = written([&](std::FILE* out) { write_report(out, r); });
	EXPECT_NE(
		text.find(
			"\"warmup\": [\n"
			" {\"order\": \"generated\", \"ns_per_string\": 40.0000, \"bits\": 100, "
			"\"branches_per_walk\": null, \"misses_per_walk\": null},\n"
			" {\"order\": \"sorted\", \"ns_per_string\": 20.0000, \"bits\": 100, "
			"\"branches_per_walk\": null, \"misses_per_walk\": null}], \"samples\": [\n"
			" {\"pair\": 0, \"order\": \"generated\", \"ns_per_string\": 30.0000, "),
		std::string::npos)
		<< text;
}

TEST(WriteReport, CarriesTheReasonCountersAreUnavailable)
{
	probe_sample samples[2];
	probe_report r = two_samples(samples);
	r.counters_unavailable = "perf_event_open (branch instructions): \"No\" such thing";
	std::string text = written([&](std::FILE* out) { write_report(out, r); });
	EXPECT_NE(text.find("\"hardware_counters\": \"unavailable: perf_event_open (branch "
			    "instructions): \\\"No\\\" such thing\", "),
		  std::string::npos)
		<< text;
	EXPECT_EQ(text.find("_walk\": 0"), std::string::npos) << text;
}

} // namespace
