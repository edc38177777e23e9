// walk: the first k strings that generate prints, for each of a few sizes
// k, walked as generated and as sorted, each timed walk after many untimed
// ones of the same list, and beside them the generated list walked by the
// branch-free reference and k strings never walked before: pair after
// pair, round the sizes, so that every size meets the host's changes of
// speed alike. Every walk of the counting loop's lists starts from the same
// state: a predictor that has just walked strings it never saw before and
// will never see again, not whatever order of the same strings came before.
#include <cstdio>
#include <cstdlib>
#include <random>

#include "fresh_strings.hpp"
#include "known_bits.hpp"
#include "list_copies.hpp"
#include "measure.hpp"
#include "non_null_malloc.hpp"
#include "probe_modes.hpp"
#include "random_strings.hpp"
#include "reference_walk.hpp"
#include "shuffle.hpp"
#include "walk_timer.hpp"

namespace {

// Every walk of each order must count the list's bits as they were known
// when its strings were made, the untimed ones as well as the timed one: a
// walk that miscounts, or was skipped, ends the run.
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
	std::uint64_t counter = 0; // the set bits of one walk of either list
	fresh_strings never_seen;  // k of them, drawn afresh for each pair
};

struct walk_context {
	const branch_counters* counters = nullptr;
	std::uint32_t repeat = 0;
	std::uint32_t clean_walks = 0;
	fresh_strings* clean = nullptr; // walked before each list's untimed walks
	std::mt19937_64* fresh = nullptr;
};

// The stated start: the clean strings drawn afresh and walked by the
// counting loop, so that what earlier walks taught the predictor is
// displaced by what it will never see again. Each walk must count the
// strings' bits, as the lists' walks must.
void walk_clean(const walk_context& c)
{
	if (c.clean->count == 0 || c.clean_walks == 0)
		return;
	refill_fresh_strings(*c.clean, *c.fresh);
	for (std::uint32_t i = 0; i < c.clean_walks; i++) {
		std::uint64_t bits = list_bit_count(c.clean->list);
		if (bits == c.clean->bits)
			continue;
		std::fprintf(stderr,
			     "clean walk %u of %llu strings miscounted: it counted %llu bits, not "
			     "%llu\n",
			     i + 1, static_cast<unsigned long long>(c.clean->count),
			     static_cast<unsigned long long>(bits),
			     static_cast<unsigned long long>(c.clean->bits));
		std::exit(1);
	}
}

// k strings drawn for this pair and walked once, timed: the predictor has
// never seen them.
probe_sample take_never_seen(walk_lists& w, const walk_context& c)
{
	refill_fresh_strings(w.never_seen, *c.fresh);
	walk_sample timed = time_walk(w.never_seen.list, 0, c.counters);
	check_walks(timed, 0, w.never_seen.bits, w.k, walk_order::never_seen);
	probe_sample sample;
	sample.k = w.k;
	sample.order = walk_order::never_seen;
	sample.ns_per_string = static_cast<double>(timed.ns) / static_cast<double>(w.k);
	sample.bits = timed.bits;
	sample.counts = timed.counts;
	return sample;
}

probe_sample take_sample(walk_lists& w, const walk_context& c, walk_order order)
{
	if (order == walk_order::never_seen)
		return take_never_seen(w, c);
	bool sorted = order == walk_order::sorted;
	bool branch_free = order == walk_order::branch_free;
	list_walker walker = branch_free ? reference_list_bit_count : list_bit_count;
	// The branch-free walk has no branch on the bits to learn, nor a start
	// to state.
	if (!branch_free)
		walk_clean(c);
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

// Each pair times the four walks of every size, in orders drawn from seed.
probe_sample* take_pairs(walk_lists* sizes, std::uint32_t count, const walk_context& c,
			 std::uint32_t pairs, std::uint32_t seed)
{
	std::uint64_t total = std::uint64_t{pairs} * count * pair_walks;
	auto* samples = static_cast<probe_sample*>(non_null_malloc(total * sizeof(probe_sample)));
	std::mt19937_64 engine(seed);
	probe_sample* next = samples;
	for (std::uint32_t pair = 0; pair < pairs; pair++) {
		for (std::uint32_t i = 0; i < count; i++) {
			walk_order order[pair_walks];
			shuffle_kinds(engine, order);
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
	w.counter = known_bits(generated, k) * s.copies;
	w.never_seen = make_fresh_strings(k, s.min, s.max);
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
	fresh_strings clean = make_fresh_strings(s.clean_strings, s.min, s.max);
	// Fresh strings from an engine of their own, so that the pairs' orders
	// are the seed's whatever the clean walks draw.
	std::mt19937_64 fresh(std::uint64_t{s.seed} ^ 0x9e3779b97f4a7c15U);
	walk_context c{.counters = &hardware,
		       .repeat = s.repeat,
		       .clean_walks = s.clean_walks,
		       .clean = &clean,
		       .fresh = &fresh};

	// A warm-up of each order of each size: reported, and left out of the
	// pairs.
	auto* warmup = static_cast<probe_sample*>(
		non_null_malloc(std::uint64_t{s.size_count} * pair_walks * sizeof(probe_sample)));
	for (std::uint32_t i = 0; i < s.size_count; i++)
		for (int o = 0; o < pair_walks; o++)
			warmup[i * pair_walks + static_cast<std::uint32_t>(o)] =
				take_sample(sizes[i], c, static_cast<walk_order>(o));
	probe_sample* samples = take_pairs(sizes, s.size_count, c, s.pairs, s.seed);

	walk_report report;
	report.settings = s;
	report.environment = environment_of(pinning, &hardware);
	report.counters = counters;
	report.warmup = warmup;
	report.warmup_count = std::uint64_t{s.size_count} * pair_walks;
	report.samples = samples;
	report.sample_count = std::uint64_t{s.pairs} * s.size_count * pair_walks;
	write_walk_report(stdout, report);
	close_branch_counters(&hardware);
	check_written();
}
