// miss-cost: one branch per byte timed over random, all-zero and all-one
// bytes, interleaved, for what one mispredicted branch costs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "measure.hpp"
#include "miss_cost.hpp"
#include "non_null_malloc.hpp"
#include "probe_modes.hpp"
#include "shuffle.hpp"
#include "walk_timer.hpp"

namespace {

struct miss_buffers {
	unsigned char* bytes[miss_buffer_kinds]; // by miss_buffer
	std::uint64_t size = 0;
};

miss_buffers make_buffers(std::uint64_t size)
{
	miss_buffers b;
	b.size = size;
	for (unsigned char*& bytes : b.bytes)
		bytes = static_cast<unsigned char*>(non_null_malloc(size));
	// Written through, so that no page is first touched while timed.
	fill_random(b.bytes[static_cast<int>(miss_buffer::random)], size);
	std::memset(b.bytes[static_cast<int>(miss_buffer::zeros)], 0, size);
	std::memset(b.bytes[static_cast<int>(miss_buffer::ones)], 0xff, size);
	return b;
}

// The predictable buffers' counts are known; the random one's is whatever
// the kernel gave.
void check_odd_bytes(const miss_sample& sample, std::uint64_t size)
{
	std::uint64_t odd = sample.timing.odd_bytes;
	if (sample.buffer == miss_buffer::random ||
	    odd == (sample.buffer == miss_buffer::ones ? size : 0))
		return;
	std::fprintf(stderr, "the loop counted %llu odd bytes in the %s buffer of %llu\n",
		     static_cast<unsigned long long>(odd), miss_buffer_name(sample.buffer),
		     static_cast<unsigned long long>(size));
	std::exit(1);
}

// Every repetition times the three buffers once, in an order drawn from
// seed.
miss_sample* time_repetitions(const miss_buffers& buffers, const miss_cost_settings& s,
			      const branch_counters& counters)
{
	std::uint64_t count = std::uint64_t{s.repetitions} * miss_buffer_kinds;
	auto* samples = static_cast<miss_sample*>(non_null_malloc(count * sizeof(miss_sample)));
	std::mt19937_64 engine(s.seed);
	miss_sample* next = samples;
	for (std::uint32_t repetition = 0; repetition < s.repetitions; repetition++) {
		miss_buffer order[miss_buffer_kinds];
		shuffle_kinds(engine, order);
		for (miss_buffer buffer : order) {
			const unsigned char* bytes = buffers.bytes[static_cast<int>(buffer)];
			*next = {.repetition = repetition,
				 .buffer = buffer,
				 .timing = time_odd_bytes(bytes, buffers.size, &counters)};
			check_odd_bytes(*next++, buffers.size);
		}
	}
	return samples;
}

// The counting sets' strings, each an allocation of its own as a file's
// would be, closed by a null pointer; made once, refilled each repetition.
char** counting_list(std::uint64_t count, counting_set set)
{
	auto** list = static_cast<char**>(non_null_malloc((count + 1) * sizeof(char*)));
	for (std::uint64_t i = 0; i < count; i++)
		list[i] = static_cast<char*>(non_null_malloc(counting_set_length(set) + 1));
	list[count] = nullptr;
	return list;
}

// The bits each set must count: '@' has one, and each random bit adds
// what it adds; only the constant sets' are known.
void check_counting(const counting_sample& sample, std::uint64_t count)
{
	std::uint64_t want = count * counting_set_length(sample.set);
	bool constant = sample.set == counting_set::sparse_constant ||
			sample.set == counting_set::dense_constant;
	if (!constant || sample.bits == want)
		return;
	std::fprintf(stderr, "the %s set counted %llu bits, not %llu\n",
		     counting_set_name(sample.set), static_cast<unsigned long long>(sample.bits),
		     static_cast<unsigned long long>(want));
	std::exit(1);
}

// Each repetition draws the random sets afresh, untimed, so that no
// predictor learns them across repetitions, then walks the four once each
// in an order drawn from the seed.
counting_sample* time_counting(const miss_cost_settings& s, const branch_counters& counters)
{
	std::uint64_t count = std::uint64_t{s.repetitions} * counting_set_kinds;
	auto* samples =
		static_cast<counting_sample*>(non_null_malloc(count * sizeof(counting_sample)));
	char** lists[counting_set_kinds];
	for (int i = 0; i < counting_set_kinds; i++)
		lists[i] = counting_list(s.strings, static_cast<counting_set>(i));
	std::mt19937_64 engine(std::uint64_t{s.seed} + 1);
	counting_sample* next = samples;
	for (std::uint32_t repetition = 0; repetition < s.repetitions; repetition++) {
		for (int i = 0; i < counting_set_kinds; i++)
			fill_counting_set(lists[i], s.strings, static_cast<counting_set>(i));
		counting_set order[counting_set_kinds];
		shuffle_kinds(engine, order);
		for (counting_set set : order) {
			char** list = lists[static_cast<int>(set)];
			// A walk untimed first, so that the timed one finds the strings
			// in the caches, as the probe's walks do.
			list_bit_count(list);
			walk_sample w = time_walk(list, 0, &counters);
			*next = {.repetition = repetition,
				 .set = set,
				 .ns = w.ns,
				 .bits = w.bits,
				 .counts = w.counts};
			check_counting(*next++, s.strings);
		}
	}
	return samples;
}

} // namespace

void run_miss_cost(const miss_cost_settings& s)
{
	cpu_pinning pinning = pin_to_current_cpu();
	miss_buffers buffers = make_buffers(s.bytes);
	branch_counters counters = open_branch_counters();
	miss_sample* samples = time_repetitions(buffers, s, counters);
	counting_sample* counting = time_counting(s, counters);

	miss_cost_report report;
	report.settings = s;
	report.environment = environment_of(pinning, &counters);
	report.samples = samples;
	report.sample_count = std::uint64_t{s.repetitions} * miss_buffer_kinds;
	report.counting = counting;
	report.counting_count = std::uint64_t{s.repetitions} * counting_set_kinds;
	write_miss_cost_report(stdout, report);
	close_branch_counters(&counters);
	check_written();
}
