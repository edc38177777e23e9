// The replay's predictor models: each one's predicted branches per second
// (items_per_second) over the branches string_bit_count runs for
// generated strings in a build with a branch per bit; and the building of
// that stream alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "branch_stream.hpp"
#include "branches_file.hpp"
#include "models.hpp"
#include "random_strings.hpp"

namespace {

// gcc's layout at -O2.
const char* const per_bit = "0x14d0 length check exit -\n"
			    "0x14e6 bit 0 clear 0\n0x14ee bit 1 clear 1\n0x14f6 bit 2 clear 2\n"
			    "0x14fe bit 3 clear 3\n0x1506 bit 4 clear 4\n0x150e bit 5 clear 5\n"
			    "0x1516 bit 6 clear 6\n0x151d bit 7 clear 7\n"
			    "0x1529 byte loop continue 8\n";

// Lengths of 1 to 30 average 15.5 bytes, so the list holds about 310,000 bytes; at eight bit tests
// and a loop branch a byte, plus a length check a string, that makes some 2.8 million events.
constexpr std::uint64_t string_count = 20000;

// Parses the fixed text above, so a failure can only mean that the text and the parser disagree;
// it aborts, as no figure would mean anything then.
branch_layout layout()
{
	branch_layout l;
	std::string error;
	if (!parse_branches(per_bit, &l, &error))
		std::abort();
	return l;
}

// Reseeds before generating, so that every benchmark here works on the same strings whatever ran
// before it.
char** strings()
{
	std::srand(1);
	return random_strings(string_count, 1, 30);
}

std::vector<branch_event> stream(const branch_layout& l, char** list)
{
	std::vector<branch_event> events;
	for (char** s = list; *s != nullptr; s++)
		append_string_events(l, reinterpret_cast<const unsigned char*>(*s), std::strlen(*s),
				     events);
	return events;
}

// Strings, events and model are all made before the loop, which leaves play as the only work
// timed.
void BM_model(benchmark::State& state, const char* name)
{
	branch_layout l = layout();
	std::vector<branch_event> events = stream(l, strings());
	// play receives a bare pointer, so the array must already have its full size here.
	std::vector<branch_tally> tallies(l.sites.size() + 1);
	std::unique_ptr<replay_model> model = make_model(name);
	for (auto _ : state)
		benchmark::DoNotOptimize(model->play(events.data(), events.size(), tallies.data()));
	state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
	state.SetLabel(model->configuration());
}

void BM_stream(benchmark::State& state)
{
	branch_layout l = layout();
	char** list = strings();
	// Lives outside the loop because clear keeps the capacity: later iterations append into memory
	// the first one obtained.
	std::vector<branch_event> events;
	std::int64_t branches = 0;
	for (auto _ : state) {
		events.clear();
		for (char** s = list; *s != nullptr; s++)
			append_string_events(l, reinterpret_cast<const unsigned char*>(*s),
					     std::strlen(*s), events);
		benchmark::DoNotOptimize(events.data());
		branches += static_cast<std::int64_t>(events.size());
	}
	state.SetItemsProcessed(branches);
}

} // namespace

// The second argument becomes part of the benchmark's name and must be an identifier, hence
// underscores; the string is what make_model receives. BM_model/gshare_8_12 thus runs
// "gshare-8-12".
BENCHMARK_CAPTURE(BM_model, valgrind, "valgrind")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_model, bimodal, "bimodal")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_model, gshare_8_12, "gshare-8-12")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_model, gshare_12_14, "gshare-12-14")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_model, gshare_16_16, "gshare-16-16")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_model, tage_8k, "tage-8k")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_model, tage_32k, "tage-32k")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_model, tage_64k, "tage-64k")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_model, tage_sc_l_32k, "tage-sc-l-32k")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_model, tage_sc_l_64k, "tage-sc-l-64k")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_model, perceptron, "perceptron")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_model, hashed_perceptron_32k, "hashed-perceptron-32k")
	->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_model, hashed_perceptron_64k, "hashed-perceptron-64k")
	->Unit(benchmark::kMillisecond);
// Captures no name, since building the stream involves no model.
BENCHMARK(BM_stream)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
