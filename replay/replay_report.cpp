/*
 * Prints a finished replay as JSON text straight to a stream, building nothing in memory first.
 * write_report puts out the header fields and then each model, whose object holds either the
 * counts of its one run or, for a walk, an array of runs by order. The helpers for counts write
 * bare members without the enclosing braces, so the caller opens the object, joins the pieces in
 * order and closes it.
 */
#include "replay_report.hpp"

#include "json_string.hpp"

namespace {

void write_tally(std::FILE* out, const branch_tally& t)
{
	std::fprintf(out, "\"branches\": %llu, \"taken\": %llu, \"mispredictions\": %llu",
		     static_cast<unsigned long long>(t.branches),
		     static_cast<unsigned long long>(t.taken),
		     static_cast<unsigned long long>(t.mispredictions));
}

// The tallies run parallel to layout.sites, with the around events' tally last, so the counts must
// come from a replay of this same layout.
void write_sites(std::FILE* out, const replay_counts& counts, const branch_layout& layout)
{
	std::fputs(", \"sites\": [", out);
	for (std::size_t i = 0; i < layout.sites.size(); i++) {
		const branch_site& s = layout.sites[i];
		// The address is a quoted string because JSON numbers have no hexadecimal form.
		std::fprintf(out, "%s{\"site\": \"%s\", \"address\": \"0x%llx\", ",
			     i == 0 ? "\n   " : ",\n   ", site_name(s).c_str(),
			     static_cast<unsigned long long>(s.address));
		write_tally(out, counts.tallies[i]);
		std::fputc('}', out);
	}
	std::fputs("], \"around\": {", out);
	write_tally(out, counts.tallies.back());
	std::fputc('}', out);
}

void write_string_misses(std::FILE* out, const replay_counts& counts)
{
	branch_tally total = function_total(counts);
	auto n = static_cast<double>(counts.string_misses.size());
	// With no strings the mean is written as 0, since 0 / 0 would give a NaN, which JSON can't
	// hold; 3 mispredictions over 2 strings give 1.5000.
	std::fprintf(out, ", \"misses_per_string\": %.4f, \"string_misses\": [",
		     n == 0 ? 0.0 : static_cast<double>(total.mispredictions) / n);
	for (std::size_t i = 0; i < counts.string_misses.size(); i++)
		std::fprintf(out, "%s%llu", i == 0 ? "" : ", ",
			     static_cast<unsigned long long>(counts.string_misses[i]));
	std::fputc(']', out);
}

void write_counts(std::FILE* out, const replay_counts& counts, const branch_layout& layout)
{
	write_tally(out, function_total(counts));
	write_sites(out, counts, layout);
}

void write_model(std::FILE* out, const model_run& m, bool walk, const branch_layout& layout)
{
	std::fputs("{\"name\": ", out);
	write_json_string(out, m.name.c_str());
	std::fputs(", \"configuration\": ", out);
	write_json_string(out, m.configuration.c_str());
	std::fputs(", ", out);
	// Without a walk only the first order is read, so orders must not be empty, and its misses per
	// string are left out.
	if (!walk) {
		write_counts(out, m.orders[0].counts, layout);
		std::fputc('}', out);
		return;
	}
	std::fputs("\"orders\": [", out);
	for (std::size_t i = 0; i < m.orders.size(); i++) {
		std::fprintf(out, "%s{\"order\": \"%s\", ", i == 0 ? "\n  " : ",\n  ",
			     m.orders[i].order);
		write_counts(out, m.orders[i].counts, layout);
		write_string_misses(out, m.orders[i].counts);
		std::fputc('}', out);
	}
	std::fputs("]}", out);
}

} // namespace

void write_report(std::FILE* out, const replay_report& report, const branch_layout& layout)
{
	std::fputs("{\"branches_file\": ", out);
	write_json_string(out, report.branches_path);
	std::fputs(", \"strings_file\": ", out);
	write_json_string(out, report.strings_path);
	std::fprintf(out, ", \"strings\": %llu",
		     static_cast<unsigned long long>(report.string_count));
	if (report.walk)
		std::fprintf(out, ", \"walk\": %llu, \"repeat\": %llu",
			     static_cast<unsigned long long>(report.walk_strings),
			     static_cast<unsigned long long>(report.repeat));
	std::fputs(", \"models\": [", out);
	for (std::size_t i = 0; i < report.models.size(); i++) {
		std::fputs(i == 0 ? "\n " : ",\n ", out);
		write_model(out, report.models[i], report.walk, layout);
	}
	std::fputs("]}\n", out);
}
