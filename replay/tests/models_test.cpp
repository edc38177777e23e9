// Tests each predictor model on sequences whose mispredictions can be
// worked out by hand, or bounded by what the model can remember.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

TEST(ModelNames, ParsesTheNamesItLists)
{
	const char* known[] = {"valgrind",        "bimodal",          "bimodal-1",    "bimodal-28",
			       "gshare-8-12",     "gshare-12-14",     "gshare-16-16", "gshare-1-1",
			       "tage-8k",         "tage-32k",         "tage-64k",     "perceptron",
			       "perceptron-32-9", "perceptron-128-16"};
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
				 " valgrind"};
	for (const char* name : known)
		EXPECT_NE(make_model(name), nullptr) << name;
	for (const char* name : unknown)
		EXPECT_EQ(make_model(name), nullptr) << name;
}

} // namespace
