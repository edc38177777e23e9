// miss-cost: one branch per byte timed over random, all-zero and all-one
// bytes, interleaved, for what one mispredicted branch costs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "miss_cost.hpp"
#include "non_null_malloc.hpp"
#include "probe_modes.hpp"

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
		shuffle_buffers(engine, order);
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

} // namespace

void run_miss_cost(const miss_cost_settings& s)
{
	cpu_pinning pinning = pin_to_current_cpu();
	miss_buffers buffers = make_buffers(s.bytes);
	branch_counters counters = open_branch_counters();
	miss_sample* samples = time_repetitions(buffers, s, counters);

	miss_cost_report report;
	report.settings = s;
	report.environment = environment_of(pinning, &counters);
	report.samples = samples;
	report.sample_count = std::uint64_t{s.repetitions} * miss_buffer_kinds;
	write_miss_cost_report(stdout, report);
	close_branch_counters(&counters);
	check_written();
}
