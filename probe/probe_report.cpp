#include "probe_report.hpp"

namespace {

void write_per_walk(std::FILE* out, const char* name, bool counted, std::uint64_t count,
		    std::uint64_t walks)
{
	std::fprintf(out, ", \"%s\": ", name);
	if (counted)
		std::fprintf(out, "%.2f", static_cast<double>(count) / static_cast<double>(walks));
	else
		std::fputs("null", out);
}

// Writes text escaped as the inside of a JSON string.
void write_json_chars(std::FILE* out, const char* text)
{
	for (const char* p = text; *p != '\0'; p++) {
		auto c = static_cast<unsigned char>(*p);
		if (c == '"' || c == '\\')
			std::fprintf(out, "\\%c", c);
		else if (c < 0x20)
			std::fprintf(out, "\\u%04x", c);
		else
			std::fputc(c, out);
	}
}

// Writes the sample as a JSON object; warm-up samples belong to no pair.
void write_sample(std::FILE* out, const probe_sample& sample, bool in_pair, std::uint64_t walks)
{
	std::fputc('{', out);
	if (in_pair)
		std::fprintf(out, "\"pair\": %u, ", sample.pair);
	std::fprintf(out, "\"order\": \"%s\", \"ns_per_string\": %.4f, \"bits\": %llu",
		     sample.sorted ? "sorted" : "generated", sample.ns_per_string,
		     static_cast<unsigned long long>(sample.bits));
	write_per_walk(out, "branches_per_walk", sample.counts.counted, sample.counts.branches,
		       walks);
	write_per_walk(out, "misses_per_walk", sample.counts.counted, sample.counts.misses, walks);
	std::fputc('}', out);
}

void write_samples(std::FILE* out, const char* name, const probe_sample* samples,
		   std::uint64_t count, bool in_pairs, std::uint64_t walks)
{
	std::fprintf(out, ", \"%s\": [", name);
	for (std::uint64_t i = 0; i < count; i++) {
		std::fputs(i == 0 ? "\n " : ",\n ", out);
		write_sample(out, samples[i], in_pairs, walks);
	}
	std::fputc(']', out);
}

} // namespace

void write_json_string(std::FILE* out, const char* text)
{
	std::fputc('"', out);
	write_json_chars(out, text);
	std::fputc('"', out);
}

void write_report(std::FILE* out, const probe_report& report)
{
	const probe_settings& s = report.settings;
	std::fprintf(out,
		     "{\"k\": %u, \"min\": %u, \"max\": %u, \"pairs\": %u, \"sample_ms\": %u, "
		     "\"walks_per_sample\": %llu, \"seed\": %u, \"counter\": %llu, "
		     "\"hardware_counters\": ",
		     s.k, s.min, s.max, s.pairs, s.sample_ms,
		     static_cast<unsigned long long>(report.walks_per_sample), s.seed,
		     static_cast<unsigned long long>(report.counter));
	if (report.counters_unavailable == nullptr) {
		write_json_string(out, "available");
	} else {
		std::fputs("\"unavailable: ", out);
		write_json_chars(out, report.counters_unavailable);
		std::fputc('"', out);
	}
	write_samples(out, "warmup", report.warmup, report.warmup_count, false,
		      report.walks_per_sample);
	write_samples(out, "samples", report.samples, report.sample_count, true,
		      report.walks_per_sample);
	std::fputs("}\n", out);
}
