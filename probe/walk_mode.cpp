// walk: the first k strings that generate prints, for each of a few sizes
// k, walked as generated and as sorted, each timed walk after many untimed
// ones of the same list, and beside them the generated list walked by the
// branch-free reference: pair after pair, round the sizes, so that every
// size meets the host's changes of speed alike.
#include <cstdio>
#include <cstdlib>
#include <random>

#include "list_copies.hpp"
#include "measure.hpp"
#include "non_null_malloc.hpp"
#include "probe_modes.hpp"
#include "random_strings.hpp"
#include "reference_walk.hpp"
#include "walk_timer.hpp"

namespace {

// Every walk of each order must count the list's bits, the untimed ones
// as well as the timed one.
void check_walks(const walk_sample& w, std::uint32_t repeat, std::uint64_t counter, std::uint32_t k,
		 walk_order order)
{
	std::uint64_t untimed = std::uint64_t{repeat} * counter;
	if (w.bits == counter && w.untimed_bits == untimed)
		return;
	std::fprintf(stderr,
		     "walks of the %s order of %u strings miscounted: the timed walk counted %llu "
		     "bits, not %llu, and the %u before it %llu, not %llu\n",
		     walk_order_name(order), k, static_cast<unsigned long long>(w.bits),
		     static_cast<unsigned long long>(counter), repeat,
		     static_cast<unsigned long long>(w.untimed_bits),
		     static_cast<unsigned long long>(untimed));
	std::exit(1);
}

struct walk_lists {
	std::uint32_t k = 0;
	char** lists[2]; // generated, sorted
	std::uint64_t strings = 0;
	std::uint64_t counter = 0;
};

struct walk_context {
	const branch_counters* counters = nullptr;
	std::uint32_t repeat = 0;
};

probe_sample take_sample(const walk_lists& w, const walk_context& c, walk_order order)
{
	bool sorted = order == walk_order::sorted;
	list_walker walker =
		order == walk_order::branch_free ? reference_list_bit_count : list_bit_count;
	walk_sample timed = time_walk(w.lists[sorted ? 1 : 0], c.repeat, c.counters, walker);
	check_walks(timed, c.repeat, w.counter, w.k, order);
	probe_sample sample;
	sample.k = w.k;
	sample.order = order;
	sample.ns_per_string = static_cast<double>(timed.ns) / static_cast<double>(w.strings);
	sample.bits = timed.bits;
	sample.counts = timed.counts;
	return sample;
}

// The three orders in a sequence drawn from engine: a Fisher-Yates shuffle
// on the engine's own outputs, the same on every standard library.
void shuffle_orders(std::mt19937_64& engine, walk_order order[walk_orders])
{
	for (int i = 0; i < walk_orders; i++)
		order[i] = static_cast<walk_order>(i);
	for (int i = walk_orders - 1; i > 0; i--) {
		auto j = static_cast<int>(engine() % static_cast<std::uint64_t>(i + 1));
		walk_order t = order[i];
		order[i] = order[j];
		order[j] = t;
	}
}

// Each pair times the three orders of every size, in orders drawn from seed.
probe_sample* take_pairs(const walk_lists* sizes, std::uint32_t count, const walk_context& c,
			 std::uint32_t pairs, std::uint32_t seed)
{
	std::uint64_t total = std::uint64_t{pairs} * count * walk_orders;
	auto* samples = static_cast<probe_sample*>(non_null_malloc(total * sizeof(probe_sample)));
	std::mt19937_64 engine(seed);
	probe_sample* next = samples;
	for (std::uint32_t pair = 0; pair < pairs; pair++) {
		for (std::uint32_t i = 0; i < count; i++) {
			walk_order order[walk_orders];
			shuffle_orders(engine, order);
			for (walk_order o : order) {
				*next = take_sample(sizes[i], c, o);
				next++->pair = pair;
			}
		}
	}
	return samples;
}

walk_lists lists_of(const walk_settings& s, std::uint32_t k)
{
	// rand restarted on its unseeded sequence, so that these are the
	// strings generate prints.
	std::srand(1);
	char** generated = random_strings(k, s.min, s.max);
	walk_lists w;
	w.k = k;
	w.lists[0] = repeated_copies(generated, k, s.copies);
	w.lists[1] = repeated_copies(sorted_copy(generated, k), k, s.copies);
	w.strings = std::uint64_t{k} * s.copies;
	w.counter = list_bit_count(w.lists[0]);
	return w;
}

} // namespace

void run_walk(const walk_settings& s)
{
	cpu_pinning pinning = pin_to_current_cpu();
	walk_lists sizes[max_walk_sizes];
	std::uint64_t counters[max_walk_sizes];
	for (std::uint32_t i = 0; i < s.size_count; i++) {
		sizes[i] = lists_of(s, s.ks[i]);
		counters[i] = sizes[i].counter;
	}
	branch_counters hardware = open_branch_counters();
	walk_context c{.counters = &hardware, .repeat = s.repeat};

	// A warm-up of each order of each size: reported, and left out of the
	// pairs.
	auto* warmup = static_cast<probe_sample*>(
		non_null_malloc(std::uint64_t{s.size_count} * walk_orders * sizeof(probe_sample)));
	for (std::uint32_t i = 0; i < s.size_count; i++)
		for (int o = 0; o < walk_orders; o++)
			warmup[i * walk_orders + static_cast<std::uint32_t>(o)] =
				take_sample(sizes[i], c, static_cast<walk_order>(o));
	probe_sample* samples = take_pairs(sizes, s.size_count, c, s.pairs, s.seed);

	walk_report report;
	report.settings = s;
	report.environment = environment_of(pinning, &hardware);
	report.counters = counters;
	report.warmup = warmup;
	report.warmup_count = std::uint64_t{s.size_count} * walk_orders;
	report.samples = samples;
	report.sample_count = std::uint64_t{s.pairs} * s.size_count * walk_orders;
	write_walk_report(stdout, report);
	close_branch_counters(&hardware);
	check_written();
}
