// curve: for each order, a fresh set of k strings walked again and again,
// each walk timed, until the walks' times go flat or a limit is reached;
// and a set walked by the branch-free reference, which has nothing to
// learn, for the part of the curve that is the caches warming.
#include <cstdio>
#include <cstdlib>

#include "known_bits.hpp"
#include "learning_curve.hpp"
#include "list_copies.hpp"
#include "measure.hpp"
#include "non_null_malloc.hpp"
#include "probe_modes.hpp"
#include "random_strings.hpp"
#include "reference_walk.hpp"
#include "walk_timer.hpp"

namespace {

// A set of strings that nothing has walked: neither walk mode's (rand
// seeded apart from its unseeded sequence) nor another order's. The
// sorted order's is the sorted copy of a set made for it alone.
char** fresh_set(const curve_settings& s, int order)
{
	std::srand(curve_srand_seed(s.seed, order));
	char** set = random_strings(s.k, s.min, s.max);
	return order == static_cast<int>(walk_order::sorted) ? sorted_copy(set, s.k) : set;
}

// Every walk must have counted the set's bits as they were known when it
// was made, and so must the reference walk that warmed the strings.
void check_curve(const curve_order& order, std::uint64_t total, std::uint64_t warmed,
		 const char* name)
{
	if (total == order.walks * order.bits && warmed == order.bits)
		return;
	std::fprintf(stderr,
		     "the %s curve's %llu walks counted %llu bits, not %llu, and its warming "
		     "walk %llu\n",
		     name, static_cast<unsigned long long>(order.walks),
		     static_cast<unsigned long long>(total),
		     static_cast<unsigned long long>(order.walks * order.bits),
		     static_cast<unsigned long long>(warmed));
	std::exit(1);
}

curve_order walk_curve(char** set, const curve_limits& limits, walk_order which)
{
	curve_order order;
	order.bits = known_bits(set, limits.strings_per_walk);
	const char* name = walk_order_name(which);
	list_walker walker =
		which == walk_order::branch_free ? reference_list_bit_count : list_bit_count;
	auto* ns = static_cast<double*>(non_null_malloc(curve_capacity(limits) * sizeof(double)));
	// The strings' memory warmed, untimed, by the reference loop, whose only
	// branch on the data is its loop exit: the first walks then time the
	// predictor, not caches filling.
	std::uint64_t warmed = reference_list_bit_count(set);
	std::uint64_t total = 0;
	do {
		walk_sample w = time_walk(set, 0, nullptr, walker);
		ns[order.walks++] =
			static_cast<double>(w.ns) / static_cast<double>(limits.strings_per_walk);
		total += w.bits;
		order.stopped = curve_stop_after(ns, order.walks, limits);
	} while (order.stopped == curve_stop::go_on);
	order.walk_ns_per_string = ns;
	check_curve(order, total, warmed, name);
	return order;
}

} // namespace

void run_curve(const curve_settings& s)
{
	cpu_pinning pinning = pin_to_current_cpu();
	curve_limits limits{
		.max_walks = s.max_walks, .max_strings = s.max_strings, .strings_per_walk = s.k};
	curve_report report;
	report.settings = s;
	report.environment = environment_of(pinning, nullptr);
	// Each set is made just before its curve, so that all meet caches
	// alike.
	for (int order = 0; order < walk_orders; order++)
		report.orders[order] =
			walk_curve(fresh_set(s, order), limits, static_cast<walk_order>(order));
	write_curve_report(stdout, report);
	check_written();
}
