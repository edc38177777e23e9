// walk: the k strings that generate prints, walked as generated and as
// sorted, each timed walk after many untimed ones of the same list.
#include <cstdio>
#include <cstdlib>
#include <random>

#include "list_copies.hpp"
#include "measure.hpp"
#include "non_null_malloc.hpp"
#include "probe_modes.hpp"
#include "random_strings.hpp"
#include "walk_timer.hpp"

namespace {

// Every walk of either order must count the list's bits, the untimed ones
// as well as the timed one.
void check_walks(const walk_sample& w, std::uint32_t repeat, std::uint64_t counter,
		 const char* order)
{
	std::uint64_t untimed = std::uint64_t{repeat} * counter;
	if (w.bits == counter && w.untimed_bits == untimed)
		return;
	std::fprintf(stderr,
		     "walks of the %s order miscounted: the timed walk counted %llu bits, not "
		     "%llu, and the %u before it %llu, not %llu\n",
		     order, static_cast<unsigned long long>(w.bits),
		     static_cast<unsigned long long>(counter), repeat,
		     static_cast<unsigned long long>(w.untimed_bits),
		     static_cast<unsigned long long>(untimed));
	std::exit(1);
}

struct walk_lists {
	char** lists[2]; // generated, sorted
	std::uint64_t strings = 0;
	std::uint64_t counter = 0;
	const branch_counters* counters = nullptr;
	std::uint32_t repeat = 0;
};

probe_sample take_sample(const walk_lists& w, int order)
{
	bool sorted = order == 1;
	walk_sample timed = time_walk(w.lists[order], w.repeat, w.counters);
	check_walks(timed, w.repeat, w.counter, sorted ? "sorted" : "generated");
	probe_sample sample;
	sample.sorted = sorted;
	sample.ns_per_string = static_cast<double>(timed.ns) / static_cast<double>(w.strings);
	sample.bits = timed.bits;
	sample.counts = timed.counts;
	return sample;
}

// Both orders once a pair, which first drawn from seed.
probe_sample* take_pairs(const walk_lists& w, std::uint32_t pairs, std::uint32_t seed)
{
	auto* samples = static_cast<probe_sample*>(
		non_null_malloc(std::uint64_t{pairs} * 2 * sizeof(probe_sample)));
	std::mt19937_64 coin(seed);
	for (std::uint32_t pair = 0; pair < pairs; pair++) {
		// The top bit of the engine's output, the same on every standard
		// library, unlike its distributions.
		int first = static_cast<int>(coin() >> 63);
		for (int i = 0; i < 2; i++) {
			probe_sample& sample = samples[pair * 2 + static_cast<std::uint32_t>(i)];
			sample = take_sample(w, i == 0 ? first : 1 - first);
			sample.pair = pair;
		}
	}
	return samples;
}

} // namespace

void run_walk(const walk_settings& s)
{
	cpu_pinning pinning = pin_to_current_cpu();
	// Never seeded, so these are the strings generate prints.
	char** generated = random_strings(s.k, s.min, s.max);
	walk_lists w;
	w.lists[0] = repeated_copies(generated, s.k, s.copies);
	w.lists[1] = repeated_copies(sorted_copy(generated, s.k), s.k, s.copies);
	w.strings = std::uint64_t{s.k} * s.copies;
	w.counter = list_bit_count(w.lists[0]);
	w.repeat = s.repeat;
	branch_counters counters = open_branch_counters();
	w.counters = &counters;

	// A warm-up of each order: reported, and left out of the pairs.
	probe_sample warmup[2] = {take_sample(w, 0), take_sample(w, 1)};
	probe_sample* samples = take_pairs(w, s.pairs, s.seed);

	walk_report report;
	report.settings = s;
	report.environment = environment_of(pinning, &counters);
	report.counter = w.counter;
	report.warmup = warmup;
	report.warmup_count = 2;
	report.samples = samples;
	report.sample_count = std::uint64_t{s.pairs} * 2;
	write_walk_report(stdout, report);
	close_branch_counters(&counters);
	check_written();
}
