#include "probe_command_line.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "generate.hpp"
#include "hardware_counters.hpp"
#include "measure.hpp"
#include "non_null_malloc.hpp"
#include "probe_report.hpp"
#include "random_strings.hpp"
#include "sorted_copy.hpp"
#include "walk_timer.hpp"

namespace {

constexpr std::uint32_t default_sample_ms = 5;

probe_settings parse_arguments(int argc, char** argv)
{
	probe_settings s;
	s.sample_ms = default_sample_ms;
	int first = 1;
	if (argc >= 3 && std::strcmp(argv[1], "--sample-ms") == 0) {
		if (!parse_u32_argument(argv[2], &s.sample_ms))
			probe_usage_and_exit();
		first = 3;
	}
	if (argc - first != 5)
		probe_usage_and_exit();
	char** a = argv + first;
	if (!parse_u32_argument(a[0], &s.k) || !parse_u32_argument(a[1], &s.min) ||
	    !parse_u32_argument(a[2], &s.max) || !parse_u32_argument(a[3], &s.pairs) ||
	    !parse_u32_argument(a[4], &s.seed))
		probe_usage_and_exit();
	if (s.k == 0 || s.min > s.max || s.pairs == 0 || s.sample_ms == 0)
		probe_usage_and_exit();
	return s;
}

// Every walk of either order must count the generated strings' bits.
void check_total(const walk_sample& sample, std::uint64_t walks, std::uint64_t counter,
		 const char* order)
{
	std::uint64_t expected = walks * counter;
	if (sample.total == expected)
		return;
	std::fprintf(stderr,
		     "walk totals differ between orders: %llu walks of the %s order counted %llu, "
		     "not %llu\n",
		     static_cast<unsigned long long>(walks), order,
		     static_cast<unsigned long long>(sample.total),
		     static_cast<unsigned long long>(expected));
	std::exit(1);
}

// One sample of walks walks of list, its total checked.
probe_sample take_sample(char** list, std::uint64_t walks, const branch_counters& counters,
			 std::uint64_t counter, bool sorted, double strings_walked)
{
	walk_sample w = time_walks(list, walks, &counters);
	check_total(w, walks, counter, sorted ? "sorted" : "generated");
	probe_sample sample;
	sample.sorted = sorted;
	sample.ns_per_string = w.seconds * 1e9 / strings_walked;
	sample.bits = w.total;
	sample.counts = w.counts;
	return sample;
}

} // namespace

void probe_usage_and_exit()
{
	std::puts("usage");
	std::puts("<prog> [--sample-ms <ms>] <k> <min> <max> <pairs> <seed>");
	std::puts("");
	std::puts("Times list_bit_count over the <k> strings that `bitcount generate <k> <min> "
		  "<max>`");
	std::puts(
		"prints, walked as generated and sorted. Each sample is the same number of walks,");
	std::puts("chosen once so that a sample takes at least <ms> ms of processor time (default "
		  "5).");
	std::puts(
		"After a discarded warm-up of each order, each of <pairs> pairs times both orders");
	std::puts("once, in an order drawn from <seed>. <k> and <pairs> must be at least 1.");
	std::puts("");
	std::puts("Prints one JSON object, its samples in the order they ran:");
	std::puts("{\"k\": K, \"min\": MIN, \"max\": MAX, \"pairs\": PAIRS, \"sample_ms\": MS,");
	std::puts(" \"walks_per_sample\": W, \"seed\": SEED, \"counter\": <bits in one walk>,");
	std::puts(" \"hardware_counters\": \"available\" | \"unavailable: <reason>\",");
	std::puts(" \"warmup\": [<a sample of each order without its pair, discarded>],");
	std::puts(" \"samples\": [{\"pair\": P, \"order\": \"generated\" | \"sorted\",");
	std::puts("   \"ns_per_string\": <processor ns per string per walk>,");
	std::puts("   \"bits\": <bits counted by all the sample's walks together>,");
	std::puts("   \"branches_per_walk\": N | null, \"misses_per_walk\": N | null}, ...]}");
	std::exit(1);
}

int probe_main(int argc, char** argv)
{
	probe_settings s = parse_arguments(argc, argv);

	// Never seeded, so these are the strings generate prints.
	char** generated = random_strings(s.k, s.min, s.max);
	char** sorted = sorted_copy(generated, s.k);
	char** lists[] = {generated, sorted};

	branch_counters counters = open_branch_counters();
	std::uint64_t counter = list_bit_count(generated);

	// The faster order sets the count, so that every sample lasts at least
	// the target.
	double target = s.sample_ms / 1000.0;
	std::uint64_t walks = 0;
	for (char** list : lists) {
		std::uint64_t w = calibrate_walks(list, target);
		if (w > walks)
			walks = w;
	}
	double strings_walked = static_cast<double>(walks) * s.k;
	// A warm-up of each order: reported, and left out of the pairs.
	probe_sample warmup[2];
	for (int order = 0; order < 2; order++)
		warmup[order] = take_sample(lists[order], walks, counters, counter, order == 1,
					    strings_walked);

	std::uint64_t count = std::uint64_t{s.pairs} * 2;
	auto* samples = static_cast<probe_sample*>(non_null_malloc(count * sizeof(probe_sample)));
	std::mt19937_64 coin(s.seed);
	for (std::uint32_t pair = 0; pair < s.pairs; pair++) {
		// The top bit of the engine's output, the same on every standard
		// library, unlike its distributions.
		int first = static_cast<int>(coin() >> 63);
		for (int i = 0; i < 2; i++) {
			int order = i == 0 ? first : 1 - first;
			probe_sample& sample = samples[pair * 2 + static_cast<std::uint32_t>(i)];
			sample = take_sample(lists[order], walks, counters, counter, order == 1,
					     strings_walked);
			sample.pair = pair;
		}
	}

	probe_report report;
	report.settings = s;
	report.walks_per_sample = walks;
	report.counter = counter;
	report.counters_unavailable = counters_available(counters) ? nullptr : counters.unavailable;
	report.warmup = warmup;
	report.warmup_count = 2;
	report.samples = samples;
	report.sample_count = count;
	write_report(stdout, report);
	close_branch_counters(&counters);

	if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
		std::perror("write failed");
		std::exit(1);
	}
	return 0;
}
