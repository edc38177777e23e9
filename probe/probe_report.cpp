/*
 * Writes a finished report as one JSON object, piece by piece on a stdio stream, with no copy of
 * the text built in memory. Each report writer opens the object with write_head, adds its mode's
 * settings and the environment, then its results, and closes the braces itself. The helpers that
 * add a key to an already opened object write the comma before it, so the order of the calls is
 * the order of the keys. Results of the stdio calls aren't looked at here, so a caller learns of a
 * failed write from the stream itself.
 */
#include "probe_report.hpp"

#include "json_string.hpp"

namespace {

using ull = unsigned long long;

// Writes "prefix: text" as a JSON string.
void write_prefixed_string(std::FILE* out, const char* prefix, const char* text)
{
	// The prefix goes out unescaped, so it must hold nothing that JSON would escape; only text
	// passes through the escaping writer.
	std::fprintf(out, "\"%s: ", prefix);
	write_json_chars(out, text);
	std::fputc('"', out);
}

void write_head(std::FILE* out, const char* mode, const probe_environment& environment)
{
	// Leaves the object open after the form's value, so whatever is written next has to begin with
	// a comma.
	std::fprintf(out, "{\"mode\": \"%s\", \"form\": ", mode);
	write_json_string(out, environment.form);
}

// The clock, the processor and, where the mode counts, the counters.
void write_environment(std::FILE* out, const probe_environment& environment, bool counted)
{
	std::fputs(", \"clock\": \"CLOCK_MONOTONIC\", \"cpu\": ", out);
	// Processor 0 is a valid one, so only a negative number means not pinned. With cpu 3 the text
	// is "cpu": 3, "pinning": "pinned"; with -1 it is null and the reason.
	if (environment.cpu >= 0) {
		std::fprintf(out, "%d, \"pinning\": \"pinned\"", environment.cpu);
	} else {
		std::fputs("null, \"pinning\": ", out);
		write_prefixed_string(out, "failed", environment.pinning_failed);
	}
	// A mode that reads no counters leaves the key out altogether, instead of calling the counters
	// unavailable.
	if (!counted)
		return;
	std::fputs(", \"hardware_counters\": ", out);
	// Only the null pointer means available; an empty reason would still be written as
	// unavailable.
	if (environment.counters_unavailable == nullptr)
		write_json_string(out, "available");
	else
		write_prefixed_string(out, "unavailable", environment.counters_unavailable);
}

// Keeps a measured 0 apart from no measurement: when counted is false, count is ignored and null
// is written.
void write_count(std::FILE* out, const char* name, bool counted, std::uint64_t count)
{
	std::fprintf(out, ", \"%s\": ", name);
	if (counted)
		std::fprintf(out, "%llu", static_cast<ull>(count));
	else
		std::fputs("null", out);
}

// Writes the sample as a JSON object; warm-up samples belong to no pair.
void write_sample(std::FILE* out, const probe_sample& sample, bool in_pair)
{
	std::fprintf(out, "{\"k\": %u, ", sample.k);
	// An unset pair is 0 and would read as the first pair, so a warm-up sample goes without the
	// key.
	if (in_pair)
		std::fprintf(out, "\"pair\": %u, ", sample.pair);
	// The casts to unsigned long long match %llu, as std::uint64_t is a different type on some
	// platforms.
	std::fprintf(out, "\"order\": \"%s\", \"ns_per_string\": %.4f, \"bits\": %llu",
		     walk_order_name(sample.order), sample.ns_per_string,
		     static_cast<ull>(sample.bits));
	write_count(out, "branches_per_walk", sample.counts.counted, sample.counts.branches);
	write_count(out, "misses_per_walk", sample.counts.counted, sample.counts.misses);
	std::fputc('}', out);
}

// Writes ", "name": [item, ...]", each item on a line of its own by
// write_item: every list of samples a report holds.
template <typename item, typename writer>
void write_list(std::FILE* out, const char* name, const item* items, std::uint64_t count,
		writer write_item)
{
	std::fprintf(out, ", \"%s\": [", name);
	// The separator goes before each item but the first, so no comma trails. With a count of 0 the
	// list is [] and items isn't read, so it may be null.
	for (std::uint64_t i = 0; i < count; i++) {
		std::fputs(i == 0 ? "\n " : ",\n ", out);
		write_item(items[i]);
	}
	std::fputc(']', out);
}

// Writes no comma of its own before the name; the caller's loop separates the orders.
void write_curve_order(std::FILE* out, const char* name, const curve_order& order)
{
	std::fprintf(out, "\"%s\": {\"bits\": %llu, \"stopped\": \"%s\", \"walk_ns_per_string\": [",
		     name, static_cast<ull>(order.bits), curve_stop_name(order.stopped));
	for (std::uint64_t i = 0; i < order.walks; i++)
		std::fprintf(out, i == 0 ? "%.4f" : ", %.4f", order.walk_ns_per_string[i]);
	std::fputs("]}", out);
}

void write_miss_sample(std::FILE* out, const miss_sample& sample, std::uint32_t bytes)
{
	const byte_timing& t = sample.timing;
	// The sample doesn't hold its buffer's size, so bytes comes from the settings: 3300 ns over
	// 1000 bytes gives 3.3000. It must not be 0, since the quotient would be infinite or not a
	// number, which JSON can't express.
	std::fprintf(
		out,
		"{\"repetition\": %u, \"buffer\": \"%s\", \"ns\": %llu, \"ns_per_byte\": %.4f, "
		"\"odd_bytes\": %llu",
		sample.repetition, miss_buffer_name(sample.buffer), static_cast<ull>(t.ns),
		static_cast<double>(t.ns) / bytes, static_cast<ull>(t.odd_bytes));
	write_count(out, "misses", t.counts.counted, t.counts.misses);
	std::fputc('}', out);
}

// Writes ", "name": [v, ...]" of count numbers.
template <typename number>
void write_numbers(std::FILE* out, const char* name, const number* values, std::uint32_t count)
{
	std::fprintf(out, ", \"%s\": [", name);
	// Widening each value lets one format serve both the 32-bit sizes and the 64-bit counters.
	for (std::uint32_t i = 0; i < count; i++)
		std::fprintf(out, i == 0 ? "%llu" : ", %llu", static_cast<ull>(values[i]));
	std::fputc(']', out);
}

void write_counting_sample(std::FILE* out, const counting_sample& sample, std::uint32_t strings)
{
	// As with bytes above, strings is the divisor and must not be 0: 740 ns over 10 strings gives
	// 74.0000.
	std::fprintf(out,
		     "{\"repetition\": %u, \"set\": \"%s\", \"ns\": %llu, \"ns_per_string\": %.4f, "
		     "\"bits\": %llu",
		     sample.repetition, counting_set_name(sample.set), static_cast<ull>(sample.ns),
		     static_cast<double>(sample.ns) / strings, static_cast<ull>(sample.bits));
	write_count(out, "misses", sample.counts.counted, sample.counts.misses);
	std::fputc('}', out);
}

} // namespace

const char* walk_order_name(walk_order order)
{
	// Without a default, compilers that check switches can point out an enumerator that has no
	// case. The last case breaks out to the final return, so every path returns a name.
	switch (order) {
	case walk_order::generated:
		return "generated";
	case walk_order::sorted:
		return "sorted";
	case walk_order::branch_free:
		return "branch-free";
	case walk_order::never_seen:
		break;
	}
	return "never-seen";
}

void write_walk_report(std::FILE* out, const walk_report& report)
{
	const walk_settings& s = report.settings;
	write_head(out, "walk", report.environment);
	write_numbers(out, "ks", s.ks, s.size_count);
	std::fprintf(out,
		     ", \"min\": %u, \"max\": %u, \"pairs\": %u, \"repeat\": %u, "
		     "\"copies\": %u, \"seed\": %u, \"clean_strings\": %u, \"clean_walks\": %u",
		     s.min, s.max, s.pairs, s.repeat, s.copies, s.seed, s.clean_strings,
		     s.clean_walks);
	// Entry i belongs to entry i of ks, so report.counters must hold at least size_count values.
	write_numbers(out, "counters", report.counters, s.size_count);
	write_environment(out, report.environment, true);
	write_list(out, "warmup", report.warmup, report.warmup_count,
		   [out](const probe_sample& x) { write_sample(out, x, false); });
	write_list(out, "samples", report.samples, report.sample_count,
		   [out](const probe_sample& x) { write_sample(out, x, true); });
	std::fputs("}\n", out);
}

void write_curve_report(std::FILE* out, const curve_report& report)
{
	const curve_settings& s = report.settings;
	write_head(out, "curve", report.environment);
	std::fprintf(out,
		     ", \"k\": %u, \"min\": %u, \"max\": %u, \"seed\": %u, \"max_walks\": %u, "
		     "\"max_strings\": %u",
		     s.k, s.min, s.max, s.seed, s.max_walks, s.max_strings);
	write_environment(out, report.environment, false);
	std::fputs(", \"orders\": {", out);
	// The index is turned into the enumerator that names the entry, so report.orders must be
	// filled in the enumeration's numeric order.
	for (int i = 0; i < walk_orders; i++) {
		std::fputs(i == 0 ? "\n " : ",\n ", out);
		write_curve_order(out, walk_order_name(static_cast<walk_order>(i)),
				  report.orders[i]);
	}
	// The first brace closes the orders, the second the report.
	std::fputs("}}\n", out);
}

void write_miss_cost_report(std::FILE* out, const miss_cost_report& report)
{
	const miss_cost_settings& s = report.settings;
	write_head(out, "miss-cost", report.environment);
	std::fprintf(out, ", \"bytes\": %u, \"repetitions\": %u, \"seed\": %u, \"strings\": %u",
		     s.bytes, s.repetitions, s.seed, s.strings);
	write_environment(out, report.environment, true);
	// Capturing by reference is enough here, because write_list has finished with the lambda when
	// it returns.
	write_list(out, "samples", report.samples, report.sample_count,
		   [&](const miss_sample& x) { write_miss_sample(out, x, s.bytes); });
	write_list(out, "counting", report.counting, report.counting_count,
		   [&](const counting_sample& x) { write_counting_sample(out, x, s.strings); });
	std::fputs("}\n", out);
}
