// Tests each predictor model on sequences whose mispredictions can be
// worked out by hand, or bounded by what the model can remember.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "bimodal_model.hpp"
#include "gshare_model.hpp"
#include "models.hpp"
#include "perceptron_model.hpp"
#include "tage_model.hpp"
#include "valgrind_model.hpp"

namespace {

struct outcome {
	std::uint64_t address;
	bool taken;
};

template <class Model> int misses_of(Model& model, const std::vector<outcome>& stream)
{
	int misses = 0;
	for (const outcome& o : stream) {
		if (model.predict(o.address) != o.taken)
			misses++;
		model.update(o.address, o.taken);
	}
	return misses;
}

// "TTN" as outcomes at one address, repeated.
std::vector<outcome> pattern(const char* outcomes, int repeat, std::uint64_t address = 0x40)
{
	std::vector<outcome> stream;
	for (int r = 0; r < repeat; r++)
		for (const char* p = outcomes; *p != '\0'; p++)
			stream.push_back({address, *p == 'T'});
	return stream;
}

TEST(Bimodal, CountsMissesPerAddress)
{
	struct bimodal_case {
		const char* what;
		std::vector<outcome> stream;
		int misses;
	};
	std::vector<outcome> two_addresses, aliased;
	for (int i = 0; i < 10; i++) {
		two_addresses.push_back({0x10, true});
		two_addresses.push_back({0x11, false});
		aliased.push_back({0x10, true});
		aliased.push_back({0x10 + 0x4000, false});
	}
	const bimodal_case cases[] = {
		// From weakly not taken: the first T misses, then every N.
		{"a taken-taken-not-taken loop", pattern("TTN", 10), 1 + 10},
		// Saturated at 3, two Ns turn it.
		{"a long run then a change", pattern("TTTTTTNNN", 1), 1 + 2},
		{"two addresses, a counter each", two_addresses, 1},
		{"addresses 2^14 apart share a counter", aliased, 20},
	};
	for (const bimodal_case& c : cases) {
		SCOPED_TRACE(c.what);
		bimodal_model model(14);
		EXPECT_EQ(misses_of(model, c.stream), c.misses);
	}
}

// Every one of the 2^N counters is used: addresses that differ only in
// bit N - 1 keep apart, and those 2^N apart share.
TEST(Bimodal, UsesEachOfItsCounters)
{
	for (unsigned n : {1U, 4U, 14U, 20U}) {
		SCOPED_TRACE("bimodal-" + std::to_string(n));
		bimodal_model model(n);
		std::uint64_t top = std::uint64_t{1} << (n - 1), size = std::uint64_t{1} << n;
		model.update(top, true); // 1 to 2
		EXPECT_TRUE(model.predict(top));
		EXPECT_FALSE(model.predict(0));
		EXPECT_TRUE(model.predict(size + top));
		EXPECT_FALSE(model.predict(size));
	}
}

// The index: the last H outcomes, the newest lowest, shifted to the top
// of the N bits and XORed with the address. gshare-2-4: two outcomes at
// bits 2 and 3.
TEST(Gshare, IndexHasTheLastOutcomesAtItsTop)
{
	gshare_model model(2, 4);
	struct index_case {
		bool outcome;
		std::uint64_t index; // of addresses 0x5 and 0x35 after it
	};
	const index_case cases[] = {
		{true, 0x5 ^ 0x4},  // history 01, the newest lowest
		{false, 0x5 ^ 0x8}, // 10
		{true, 0x5 ^ 0x4},  // 01: the first outcome has left
		{true, 0x5 ^ 0xc},  // 11
		{false, 0x5 ^ 0x8}, // 10
		{false, 0x5},       // 00
	};
	EXPECT_EQ(model.index(0x5), 0x5U);
	for (const index_case& c : cases) {
		model.update(0x77, c.outcome);
		EXPECT_EQ(model.index(0x5), c.index);
		EXPECT_EQ(model.index(0x35), c.index);
	}
}

// Alternation at one address: every prediction of a bimodal counter from
// weakly not taken is wrong. gshare-8-12 meets a new history, and so a
// counter at 1, at each of the first eight steps and on the ninth its
// first full history: the Ts at steps 0, 2, 4, 6 and 8 miss, and then
// nothing more.
TEST(Gshare, LearnsAlternationBimodalCannot)
{
	std::vector<outcome> stream = pattern("TN", 100);
	bimodal_model bimodal(12);
	gshare_model gshare(8, 12);
	EXPECT_EQ(misses_of(bimodal, stream), 200);
	EXPECT_EQ(misses_of(gshare, stream), 5);
}

// One branch taken once every period times: the one taken follows
// period - 1 not taken, so it can only be foreseen from a history that
// reaches back to the previous one.
std::vector<outcome> loop_exit(int period, int repeat)
{
	std::string text(static_cast<std::size_t>(period - 1), 'N');
	text += 'T';
	return pattern(text.c_str(), repeat);
}

// Mispredictions over the last 20 periods, after warm_periods more.
template <class Model> int late_misses(Model& model, int period, int warm_periods)
{
	misses_of(model, loop_exit(period, warm_periods));
	return misses_of(model, loop_exit(period, 20));
}

// Learnt within the longest history, never past it. Within it the
// periods are picked clear of those at which the folded histories put the
// taken branch's context on the entry of a not-taken one's (folding a
// sparse history gives few distinct indices), where TAGE fails too.
TEST(Tage, LearnsPeriodsWithinItsLongestHistory)
{
	struct tage_case {
		const char* name;
		const tage_config& config;
		int period;
		bool learns;
	};
	const tage_case cases[] = {
		{"tage-8k", tage_8k, 40, true}, // longest history 64
		{"tage-8k", tage_8k, 65, true},     {"tage-8k", tage_8k, 66, false},
		{"tage-8k", tage_8k, 100, false},   {"tage-32k", tage_32k, 150, true}, // 256
		{"tage-32k", tage_32k, 300, false}, {"tage-64k", tage_64k, 500, true}, // 640
		{"tage-64k", tage_64k, 700, false},
	};
	for (const tage_case& c : cases) {
		SCOPED_TRACE(std::string(c.name) + ", period " + std::to_string(c.period));
		tage_model model(c.config);
		int misses = late_misses(model, c.period, 300);
		if (c.learns)
			EXPECT_EQ(misses, 0);
		else
			EXPECT_GE(misses, 20);
	}
}

TEST(Tage, BeatsGshareWhereItsHistoryEnds)
{
	gshare_model gshare(16, 16);
	tage_model tage(tage_8k);
	EXPECT_GE(late_misses(gshare, 40, 300), 20);
	EXPECT_EQ(late_misses(tage, 40, 300), 0);
}

TEST(Tage, SizesAndHistories)
{
	struct size_case {
		const char* name;
		const tage_config& config;
		std::vector<unsigned> lengths;
		double kib;
	};
	const size_case cases[] = {
		{"tage-8k", tage_8k, {4, 10, 25, 64}, 7.5},
		{"tage-32k", tage_32k, {4, 7, 13, 24, 43, 78, 141, 256}, 30},
		{"tage-64k", tage_64k, {4, 8, 17, 35, 73, 150, 310, 640}, 66},
	};
	for (const size_case& c : cases) {
		SCOPED_TRACE(c.name);
		tage_model model(c.config);
		EXPECT_EQ(model.history_lengths(), c.lengths);
		EXPECT_DOUBLE_EQ(static_cast<double>(model.storage_bits()) / 8192, c.kib);
	}
}

// The folded value is the XOR of the window's outcomes, the one i places
// back at bit i % width.
TEST(FoldedHistory, MatchesFoldingTheWindow)
{
	const unsigned shapes[][2] = {{4, 10}, {10, 10}, {25, 8}, {64, 10}, {640, 12}, {7, 3}};
	for (const auto& shape : shapes) {
		SCOPED_TRACE("length " + std::to_string(shape[0]) + ", width " +
			     std::to_string(shape[1]));
		folded_history fold(shape[0], shape[1]);
		std::vector<unsigned> history(2000, 0); // history[t]: outcome t
		std::srand(7);
		for (std::size_t t = 1000; t < history.size(); t++) {
			history[t] = static_cast<unsigned>(std::rand() & 1);
			fold.push(history[t], history[t - fold.length]);
			std::uint32_t expected = 0;
			for (unsigned i = 0; i < fold.length; i++)
				expected ^= history[t - i] << (i % fold.width);
			ASSERT_EQ(fold.value, expected) << "length " << shape[0] << ", width "
							<< shape[1] << ", step " << t;
		}
	}
}

TEST(Perceptron, LearnsPeriodsWithinItsHistory)
{
	perceptron_model long_history(32, 9);
	perceptron_model short_history(8, 9);
	EXPECT_EQ(late_misses(long_history, 20, 100), 0);
	EXPECT_GE(late_misses(short_history, 20, 100), 20);
}

// perceptron-2-1 step by step: weights from 0, the history from all not
// taken (-1), the newest first; a sum of 0 predicts taken; the threshold
// is 17, so every step here trains: the bias by the outcome (+1 or -1),
// each weight by the outcome times its history's.
TEST(Perceptron, PredictsAndTrainsStepByStep)
{
	struct step {
		std::uint64_t address;
		bool taken;
		int output;
		std::vector<int> weights; // of the address's perceptron, after
	};
	const step steps[] = {
		{0, false, 0, {-1, 1, 1}},  // history --: 0 is taken, wrong
		{0, false, -3, {-2, 2, 2}}, // --: right, within the threshold
		{0, true, -6, {-1, 1, 1}},  // --
		{1, true, 0, {1, 1, -1}},   // +-: the other perceptron, from 0
		{0, true, 1, {0, 2, 2}},    // ++
		{3, false, 1, {0, 0, -2}},  // ++: perceptron 1 again, at 1 + 1 - 1, wrong
	};
	perceptron_model model(2, 1);
	EXPECT_EQ(model.threshold, 17);
	for (std::size_t i = 0; i < std::size(steps); i++) {
		const step& s = steps[i];
		SCOPED_TRACE("step " + std::to_string(i));
		EXPECT_EQ(model.predict(s.address), s.output >= 0);
		EXPECT_EQ(model.output, s.output);
		model.update(s.address, s.taken);
		std::size_t row = (s.address & 1) * 3;
		EXPECT_EQ(std::vector<int>(model.weights.begin() + static_cast<long>(row),
					   model.weights.begin() + static_cast<long>(row) + 3),
			  s.weights);
	}
}

// Right predictions train while the sum is at most the threshold (33 for
// ten outcomes), and stop once it is past: over a branch always taken
// the sum dips while the history fills with taken, then grows by 11 a
// step, and trains at 33 once more, to 44.
TEST(Perceptron, TrainsUpToItsThreshold)
{
	perceptron_model model(10, 1);
	EXPECT_EQ(model.threshold, 33);
	std::vector<int> outputs;
	for (int i = 0; i < 16; i++) {
		model.predict(0);
		outputs.push_back(model.output);
		model.update(0, true);
	}
	EXPECT_EQ(outputs,
		  (std::vector<int>{0, 9, 16, 21, 24, 25, 24, 21, 16, 9, 0, 11, 22, 33, 44, 44}));
}

// Weights reach -128 and 127 and stop there. Set so that the sum is 0
// (the history starts not taken), a branch taken trains the bias up and
// the history's weight down; one not taken, the other way.
TEST(Perceptron, WeightsSaturate)
{
	struct saturate_case {
		std::int8_t bias, weight;
		bool taken;
		std::vector<int> after;
	};
	const saturate_case cases[] = {
		{126, 126, true, {127, 125}},
		{127, 127, true, {127, 126}},
		{-127, -127, false, {-128, -126}},
		{-128, -128, false, {-128, -127}},
	};
	for (const saturate_case& c : cases) {
		perceptron_model model(1, 1);
		model.weights[0] = c.bias;
		model.weights[1] = c.weight;
		model.predict(0);
		ASSERT_EQ(model.output, 0);
		model.update(0, c.taken);
		EXPECT_EQ(std::vector<int>(model.weights.begin(), model.weights.begin() + 2),
			  c.after)
			<< "from " << static_cast<int>(c.bias);
	}
}

// Each step says what the model must predict before it learns the
// outcome: the index is the last seven outcomes (newest lowest) above the
// address's lowest seven bits, and counters start at 0 and predict taken
// from 2.
TEST(Valgrind, IndexAndCountersOnAHandBuiltStream)
{
	struct step {
		std::uint64_t address;
		bool taken;
		bool predicts_taken;
	};
	std::vector<step> steps;
	auto add = [&](std::uint64_t address, bool taken, bool predicted, int times) {
		for (int i = 0; i < times; i++)
			steps.push_back({address, taken, predicted});
	};
	add(0x40, false, false, 8); // history 0, counter (0, 0x40) stays 0
	add(0x40, true, false, 1);  // and goes to 1; history 1
	add(0x41, false, false, 7); // history 1, 2, 4 ... 64, then 128: index history 0
	add(0x40, true, false, 1);  // counter (0, 0x40) at 1: still not taken; to 2
	add(0x41, false, false, 7); // the same counters of 0x41 as before
	add(0x40, true, true, 1);   // at 2: taken; to 3
	add(0x41, false, false, 7);
	add(0x40 + 0x80, false, true, 1); // only the lowest seven address bits count
	add(0x40, false, true, 1);        // the same counter, now at 2
	valgrind_model model;
	for (std::size_t i = 0; i < steps.size(); i++) {
		EXPECT_EQ(model.predict(steps[i].address), steps[i].predicts_taken) << "step " << i;
		model.update(steps[i].address, steps[i].taken);
	}
	EXPECT_EQ(model.counters[0x40], 1);
}

TEST(Valgrind, IndexesByTheLastSevenOutcomesNewestLowest)
{
	valgrind_model model;
	const bool outcomes[] = {true, false, true, true, false, true, true}; // oldest first
	for (bool taken : outcomes)
		model.update(0x99, taken);
	EXPECT_EQ(model.index(0x1234), (0x5bU << 7) | 0x34);
	model.update(0x99, false); // the oldest drops out
	EXPECT_EQ(model.index(0x1234), (0x36U << 7) | 0x34);
}

// No model can foresee outcomes drawn afresh: over a stream of
// independent outcomes, each taken with probability p, the fewest misses
// expected are n min(p, 1 - p), give or take sqrt(n p (1 - p)). Every
// model, played as a replay plays it, misses at least that floor less
// five of its deviations, at each bias, over a few addresses (as the
// counting loop's bit tests are) and at one.
TEST(ModelNames, NoModelBeatsTheFloorOfAStreamNeverRepeated)
{
	const char* names[] = {"valgrind",
			       "bimodal",
			       "gshare-12-14",
			       "perceptron",
			       "tage-8k",
			       "tage-64k",
			       "tage-sc-l-32k",
			       "tage-sc-l-64k",
			       "hashed-perceptron-32k",
			       "hashed-perceptron-64k"};
	const int n = 40000;
	for (double p : {0.5, 0.8, 0.95}) {
		for (unsigned addresses : {1U, 10U}) {
			std::mt19937_64 random(17);
			std::bernoulli_distribution taken(p);
			std::vector<branch_event> events;
			for (int i = 0; i < n; i++)
				events.push_back(
					{0x14e6 + 8 * static_cast<std::uint64_t>(
							      i % static_cast<int>(addresses)),
					 0, taken(random)});
			double floor = n * std::min(p, 1 - p) - 5 * std::sqrt(n * p * (1 - p));
			for (const char* name : names) {
				auto model = make_model(name);
				ASSERT_NE(model, nullptr) << name;
				branch_tally tally;
				std::uint64_t misses =
					model->play(events.data(), events.size(), &tally);
				EXPECT_GE(static_cast<double>(misses), floor)
					<< name << ", p " << p << ", " << addresses << " addresses";
				EXPECT_EQ(tally.mispredictions, misses) << name;
			}
		}
	}
}

TEST(ModelNames, ParsesTheNamesItLists)
{
	const char* known[] = {"valgrind",
			       "bimodal",
			       "bimodal-1",
			       "bimodal-28",
			       "gshare-8-12",
			       "gshare-12-14",
			       "gshare-16-16",
			       "gshare-1-1",
			       "tage-8k",
			       "tage-32k",
			       "tage-64k",
			       "perceptron",
			       "perceptron-32-9",
			       "perceptron-128-16",
			       "tage-sc-l-32k",
			       "tage-sc-l-64k",
			       "hashed-perceptron-32k",
			       "hashed-perceptron-64k"};
	const char* unknown[] = {"",
				 "Valgrind",
				 "bimodal-0",
				 "bimodal-29",
				 "bimodal-",
				 "bimodal-x",
				 "bimodal--3",
				 "gshare",
				 "gshare-12",
				 "gshare-14-12",
				 "gshare-12-14x",
				 "gshare-12-14-2",
				 "gshare-0-4",
				 "gshare-12-29",
				 "tage",
				 "tage-16k",
				 "perceptron-0-9",
				 "perceptron-129-9",
				 "perceptron-32-17",
				 "perceptron-32-0",
				 "tage-sc-l",
				 "tage-sc-l-16k",
				 "tage-sc-64k",
				 "hashed-perceptron",
				 "hashed-perceptron-16k",
				 "hashed-perceptron-64-12",
				 " valgrind"};
	for (const char* name : known)
		EXPECT_NE(make_model(name), nullptr) << name;
	for (const char* name : unknown)
		EXPECT_EQ(make_model(name), nullptr) << name;
}

// Each name makes the model it says, at the sizes it says.
TEST(ModelNames, MakeTheModelsTheyName)
{
	struct named {
		const char* name;
		const char* configuration;
	};
	const named cases[] = {
		{"valgrind",
		 "callgrind's simulator: 16384 two-bit counters from 0, index = 7 outcomes "
		 "<< 7 | address & 0x7f"},
		{"bimodal", "16384 two-bit counters from 1, index = address & 0x3fff, no history"},
		{"bimodal-4", "16 two-bit counters from 1, index = address & 0xf, no history"},
		{"gshare-2-4",
		 "16 two-bit counters from 1, index = (address ^ last 2 outcomes << 2) "
		 "& 0xf"},
		{"gshare-12-14",
		 "16384 two-bit counters from 1, index = (address ^ last 12 outcomes "
		 "<< 2) & 0x3fff"},
		{"perceptron", "512 perceptrons of 33 eight-bit weights, index = address & 0x1ff, "
			       "threshold 75; 16.5 KiB"},
		{"perceptron-10-2", "4 perceptrons of 11 eight-bit weights, index = address & 0x3, "
				    "threshold 33; 0.0 KiB"},
		{"tage-8k", "base 4096 two-bit counters; 4 tagged tables of 1024 entries (3-bit "
			    "counter, 2-bit useful, 8-bit tag); histories 4 10 25 64; 7.5 KiB"},
		{"tage-32k",
		 "base 8192 two-bit counters; 8 tagged tables of 2048 entries (3-bit "
		 "counter, 2-bit useful, 9-bit tag); histories 4 7 13 24 43 78 141 256; "
		 "30.0 KiB"},
		{"tage-64k",
		 "base 8192 two-bit counters; 8 tagged tables of 4096 entries (3-bit "
		 "counter, 2-bit useful, 11-bit tag); histories 4 8 17 35 73 150 310 640; "
		 "66.0 KiB"},
		{"tage-sc-l-64k",
		 "TAGE: base 4096 two-bit counters; 9 tagged tables of 4096 entries (3-bit "
		 "counter, "
		 "2-bit useful, 8-bit tag); histories 4 8 14 27 51 95 180 339 640; corrector: 4 "
		 "tables of 1024 six-bit counters, threshold from 10, adapting; histories 0 3 7 "
		 "16; "
		 "loops: 64 entries; 62.8 KiB"},
		{"tage-sc-l-32k",
		 "TAGE: base 2048 two-bit counters; 9 tagged tables of 2048 entries (3-bit "
		 "counter, "
		 "2-bit useful, 8-bit tag); histories 4 7 12 21 36 62 107 185 320; corrector: 4 "
		 "tables of 512 six-bit counters, threshold from 10, adapting; histories 0 3 7 16; "
		 "loops: 64 entries; 31.6 KiB"},
		{"hashed-perceptron-64k",
		 "16 tables of 4096 eight-bit weights, index = (address ^ address >> 12 ^ folded "
		 "history) & 0xfff, threshold from 46, adapting; histories 0 3 4 6 9 14 20 30 44 "
		 "64 94 138 203 297 436 640; 64.0 KiB"},
		{"hashed-perceptron-32k",
		 "16 tables of 2048 eight-bit weights, index = (address ^ address >> 11 ^ folded "
		 "history) & 0x7ff, threshold from 46, adapting; histories 0 3 4 6 8 11 16 22 31 "
		 "43 60 84 118 164 229 320; 32.0 KiB"},
	};
	for (const named& c : cases) {
		auto model = make_model(c.name);
		ASSERT_NE(model, nullptr) << c.name;
		EXPECT_EQ(model->configuration(), c.configuration) << c.name;
	}
}

} // namespace
