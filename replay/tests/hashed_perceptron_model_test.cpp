// Tests the hashed perceptron one branch at a time: which weight each
// table reads (the address hashed with that table's own length of
// history), how the weights train, how the threshold adapts, and what
// its histories let it learn.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hashed_perceptron_model.hpp"
#include "tage_model.hpp"

namespace {

// Three tables of 16 weights, of histories 0, 1 and 2.
// {tables, table_log, min_history, max_history}
constexpr hashed_perceptron_config three_tables = {3, 4, 1, 2};

// Address 0x5 hashes to 0x5 (0x5 ^ 0x5 >> 4), and a table's history h,
// folded to 4 bits and to 3, to h ^ h << 1 while it is shorter than 3.
// Each step gives the index and the weight each table reads, the sum, and
// after the update the weights at those indices and the threshold's
// counter. A sum of 0 predicts taken; the threshold is 2 * 3 + 14 = 20, so
// every step trains.
TEST(HashedPerceptron, ReadsAndTrainsStepByStep)
{
	struct step {
		bool taken;
		std::vector<unsigned> indices;
		int sum;
		std::vector<int> after; // the weights read, once trained
		int counter;
	};
	const step steps[] = {
		// History 00: every table at 0x5, from 0; T predicted, wrong.
		{false, {0x5, 0x5, 0x5}, 0, {-1, -1, -1}, 1},
		// The history is still 00; N predicted, wrong.
		{true, {0x5, 0x5, 0x5}, -3, {0, 0, 0}, 2},
		// History ...T: tables 1 and 2 see 1, 0x5 ^ 0x3; a right T trains.
		{true, {0x5, 0x6, 0x6}, 0, {1, 1, 1}, 1},
		// TT: table 1 still 1, table 2 11, 0x5 ^ 0x5, a weight of its own.
		{false, {0x5, 0x6, 0x0}, 2, {0, 0, -1}, 2},
		// TTN: table 1 0, table 2 10, 0x5 ^ 0x6.
		{false, {0x5, 0x5, 0x3}, 0, {-1, -1, -1}, 3},
	};
	hashed_perceptron_model model(three_tables);
	EXPECT_EQ(model.history_lengths(), (std::vector<unsigned>{0, 1, 2}));
	EXPECT_EQ(model.threshold(), 20);
	for (std::size_t i = 0; i < std::size(steps); i++) {
		const step& s = steps[i];
		SCOPED_TRACE("step " + std::to_string(i));
		bool predicted = model.predict(0x5);
		EXPECT_EQ(predicted, s.sum >= 0);
		std::vector<unsigned> indices;
		for (unsigned t = 0; t < 3; t++)
			indices.push_back(model.index(t));
		EXPECT_EQ(indices, s.indices);
		EXPECT_EQ(model.output(), s.sum);
		model.update(0x5, s.taken);
		std::vector<int> after;
		for (unsigned t = 0; t < 3; t++)
			after.push_back(model.weight(t));
		EXPECT_EQ(after, s.after);
		EXPECT_EQ(model.threshold_counter(), s.counter);
	}
}

// Every table's index is the address's hash XORed with its own window of
// history folded to the index's width w and, shifted up a bit, to w - 1:
// the outcome i places back at bit i % w and at 1 + i % (w - 1), for i
// below the table's length. Over a random stream, for every table of
// both sizes.
TEST(HashedPerceptron, EachTableHashesItsOwnLengthOfHistory)
{
	for (const hashed_perceptron_config* config :
	     {&hashed_perceptron_64k, &hashed_perceptron_32k}) {
		hashed_perceptron_model model(*config);
		const std::vector<unsigned>& lengths = model.history_lengths();
		ASSERT_EQ(lengths.size(), config->tables);
		unsigned width = config->table_log;
		std::uint32_t mask = (1U << width) - 1;
		std::vector<unsigned> outcomes; // the newest last
		std::mt19937 random(3);
		for (int i = 0; i < 3000; i++) {
			std::uint32_t pc = 0x1400 + (random() & 0x3f);
			model.predict(pc);
			std::uint32_t hashed = pc ^ (pc >> width);
			for (unsigned t = 0; t < lengths.size(); t++) {
				std::uint32_t folded = 0;
				for (unsigned back = 0; back < lengths[t] && back < outcomes.size();
				     back++) {
					unsigned o = outcomes[outcomes.size() - 1 - back];
					folded ^= o << (back % width);
					folded ^= o << (1 + back % (width - 1));
				}
				ASSERT_EQ(model.index(t), (hashed ^ folded) & mask)
					<< "table " << t << " (history " << lengths[t] << "), step "
					<< i;
			}
			bool taken = (random() & 1) != 0;
			model.update(pc, taken);
			outcomes.push_back(taken ? 1U : 0U);
		}
	}
}

TEST(HashedPerceptron, SizesAndHistories)
{
	struct size_case {
		const char* name;
		const hashed_perceptron_config& config;
		std::vector<unsigned> lengths;
		double kib;
	};
	const size_case cases[] = {
		{"hashed-perceptron-64k",
		 hashed_perceptron_64k,
		 {0, 3, 4, 6, 9, 14, 20, 30, 44, 64, 94, 138, 203, 297, 436, 640},
		 64},
		{"hashed-perceptron-32k",
		 hashed_perceptron_32k,
		 {0, 3, 4, 6, 8, 11, 16, 22, 31, 43, 60, 84, 118, 164, 229, 320},
		 32},
	};
	for (const size_case& c : cases) {
		SCOPED_TRACE(c.name);
		hashed_perceptron_model model(c.config);
		EXPECT_EQ(model.history_lengths(), c.lengths);
		EXPECT_DOUBLE_EQ(static_cast<double>(model.storage_bits()) / 8192, c.kib);
	}
}

// The threshold's counter goes up by one at each misprediction and down
// by one at each training of a right prediction, and is left alone
// otherwise; at 63 the threshold rises by one, at -64 it falls, and the
// counter starts again from 0. Held at every step of a stream that mixes
// random branches (mispredicted half the time: the threshold rises) with
// branches always taken (trained while their sums are small: it falls).
TEST(HashedPerceptron, ThresholdAdaptsToMissesAgainstTrainings)
{
	hashed_perceptron_model model(three_tables);
	std::mt19937 random(11);
	int rises = 0, falls = 0;
	for (int i = 0; i < 40000; i++) {
		bool random_phase = (i / 5000) % 2 == 0;
		std::uint64_t pc = random() & 0xf;
		bool taken = random_phase ? (random() & 1) != 0 : true;
		int threshold = model.threshold(), counter = model.threshold_counter();
		bool predicted = model.predict(pc);
		int sum = model.output();
		model.update(pc, taken);
		bool trains = predicted != taken || std::abs(sum) <= threshold;
		int step = !trains ? 0 : predicted != taken ? 1 : -1;
		SCOPED_TRACE("step " + std::to_string(i));
		if (counter + step == 63) {
			ASSERT_EQ(model.threshold(), threshold + 1);
			ASSERT_EQ(model.threshold_counter(), 0);
			rises++;
		} else if (counter + step == -64) {
			ASSERT_EQ(model.threshold(), threshold - 1);
			ASSERT_EQ(model.threshold_counter(), 0);
			falls++;
		} else {
			ASSERT_EQ(model.threshold(), threshold);
			ASSERT_EQ(model.threshold_counter(), counter + step);
		}
	}
	EXPECT_GE(rises, 10);
	EXPECT_GE(falls, 1);
}

// Weights stop at 127 and -128. Address 1, its outcome always the other
// way from its prediction, is mispredicted at every step, and the
// threshold rises by one every 63; then address 2, always the same way,
// trains at every step while its weight is within the threshold, which
// falls by one every 64.
TEST(HashedPerceptron, WeightsSaturate)
{
	for (bool taken : {true, false}) {
		hashed_perceptron_model model({1, 4, 1, 1});
		for (int i = 0; i < 63 * 140; i++) {
			bool predicted = model.predict(1);
			model.update(1, !predicted);
		}
		ASSERT_EQ(model.threshold(), 16 + 140);
		std::vector<int> seen;
		for (int i = 0; i < 300; i++) {
			model.predict(2);
			model.update(2, taken);
			seen.push_back(model.weight(0));
		}
		EXPECT_EQ(seen[126], taken ? 127 : -127) << taken;
		EXPECT_EQ(seen[127], taken ? 127 : -128) << taken;
		EXPECT_EQ(seen.back(), taken ? 127 : -128) << taken;
		EXPECT_EQ(model.threshold(), 16 + 140 - 4); // 300 trainings
	}
}

// One branch taken once every `period` times.
std::vector<bool> loop_exit(int period, int repeat)
{
	std::vector<bool> outcomes;
	for (int r = 0; r < repeat; r++)
		for (int i = 0; i < period; i++)
			outcomes.push_back(i == period - 1);
	return outcomes;
}

template <class Model> int misses(Model& model, const std::vector<bool>& outcomes)
{
	int missed = 0;
	for (bool taken : outcomes) {
		missed += model.predict(0x40) != taken ? 1 : 0;
		model.update(0x40, taken);
	}
	return missed;
}

// A loop's exit is foreseen from a history that reaches back to the one
// before: while enough of its tables reach back, never past the longest.
TEST(HashedPerceptron, LearnsPeriodsWithinItsLongestHistory)
{
	struct period_case {
		const char* name;
		const hashed_perceptron_config& config;
		int period;
		bool learns;
	};
	const period_case cases[] = {
		{"hashed-perceptron-64k", hashed_perceptron_64k, 40, true},
		{"hashed-perceptron-64k", hashed_perceptron_64k, 300, true},
		{"hashed-perceptron-64k", hashed_perceptron_64k, 700, false},
		{"hashed-perceptron-32k", hashed_perceptron_32k, 200, true},
		{"hashed-perceptron-32k", hashed_perceptron_32k, 400, false},
	};
	for (const period_case& c : cases) {
		SCOPED_TRACE(std::string(c.name) + ", period " + std::to_string(c.period));
		hashed_perceptron_model model(c.config);
		misses(model, loop_exit(c.period, 300));
		int late = misses(model, loop_exit(c.period, 20));
		if (c.learns)
			EXPECT_EQ(late, 0);
		else
			EXPECT_GE(late, 20);
	}
}

} // namespace
