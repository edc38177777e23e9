// Tests what the corrector and the loop predictor add to TAGE, one branch
// at a time on short streams worked out by hand: when the corrector
// overturns TAGE and when it may not, how its counters train, when the
// loop predictor takes over and when it gives up; and what the two sizes
// learn that TAGE alone can't.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tage_model.hpp"
#include "tage_sc_l_model.hpp"

namespace {

// Predicts and updates one branch and tells what happened, as
// "OUTCOME:PREDICTED PART tTAGE'S[w if weak] sSUM" and, while the loop
// predictor holds the branch, " lTRIP/ITERATIONS/CONFIDENCE" as update
// has left them: "N:T tage tT s3 l3/0/1".
std::string step(tage_sc_l_model& model, std::uint64_t address, bool taken)
{
	bool predicted = model.predict(address);
	const char* part = model.part() == tage_sc_l_part::tage        ? "tage"
			   : model.part() == tage_sc_l_part::corrector ? "corrector"
								       : "loop";
	std::string out = std::string(taken ? "T" : "N") + ":" + (predicted ? "T" : "N") + " " +
			  part + " t" + (model.tage_prediction() ? "T" : "N") +
			  (model.tage_weak() ? "w" : "") + " s" +
			  std::to_string(model.corrector_sum());
	model.update(address, taken);
	if (model.loop_hit())
		out += " l" + std::to_string(model.loop().trip) + "/" +
		       std::to_string(model.loop().iterations) + "/" +
		       std::to_string(model.loop().confidence);
	return out;
}

std::string steps(tage_sc_l_model& model, std::uint64_t address, const char* outcomes, int repeat)
{
	std::string out;
	for (int r = 0; r < repeat; r++)
		for (const char* p = outcomes; *p != '\0'; p++)
			out += step(model, address, *p == 'T') + "\n";
	return out;
}

// {{base_log, tables, table_log, tag_bits, min_history, max_history},
//  corrector tables, corrector_log, its shortest and longest history, loop_log}
// TAGE of one tagged table of history 4, as in TAGE's own tests; the
// corrector's bias table alone.
constexpr tage_sc_l_config one_table = {{4, 1, 6, 9, 4, 4}, 1, 4, 1, 1, 2};
// TAGE of its base alone, and a corrector of the bias table and one of
// history 2.
constexpr tage_sc_l_config base_alone = {{4, 0, 6, 9, 4, 4}, 2, 4, 2, 2, 2};

// A loop taken three times and then not, at one address. A branch TAGE
// mispredicts takes a free loop entry, looping the other way from the
// outcome that missed; the entry counts the trip from there, and once
// three trips in a row have had the count of the one before (confidence
// 3) the loop predictor predicts, ahead of TAGE, while its counter of
// wins (from 0) is at least 0. The corrector's sum here is its bias
// table's alone, 2c + 1, where TAGE is weak, and 0 where it isn't looked
// up.
TEST(TageScL, LoopPredictorTakesOverOnceSure)
{
	tage_sc_l_model model(one_table);
	EXPECT_EQ(steps(model, 0x40, "TTTN", 6),
		  "T:N tage tNw s1 l0/0/0\n" // TAGE misses: an entry, looping not taken
		  "T:T tage tTw s1\n"        // leaving at once: no loop, freed
		  "T:T tage tT s0\n"
		  "N:T tage tT s0 l0/0/0\n" // TAGE misses again: looping taken
		  "T:T tage tTw s3 l0/1/0\n"
		  "T:T tage tT s0 l0/2/0\n"
		  "T:T tage tT s0 l0/3/0\n"
		  "N:T tage tTw s5 l3/0/0\n" // the first trip counted: 3
		  "T:T tage tTw s3 l3/1/0\n"
		  "T:T tage tT s0 l3/2/0\n"
		  "T:T tage tT s0 l3/3/0\n"
		  "N:N tage tN s0 l3/0/1\n" // the same count again: confidence 1
		  "T:T tage tT s0 l3/1/1\n"
		  "T:T tage tT s0 l3/2/1\n"
		  "T:T tage tT s0 l3/3/1\n"
		  "N:N tage tN s0 l3/0/2\n" // and again: 2
		  "T:T tage tT s0 l3/1/2\n"
		  "T:T tage tT s0 l3/2/2\n"
		  "T:T tage tT s0 l3/3/2\n"
		  "N:N tage tN s0 l3/0/3\n" // three in a row: sure
		  "T:T loop tT s0 l3/1/3\n" // from here the loop predictor predicts
		  "T:T loop tT s0 l3/2/3\n"
		  "T:T loop tT s0 l3/3/3\n"
		  "N:N loop tN s0 l3/0/3\n");   // and foresees the exit
	EXPECT_EQ(model.use_loop_counter(), 0); // it never disagreed with TAGE
}

// A loop of five TAGE's history of four can't see the end of: the loop
// predictor, sure, foresees the exit where TAGE (weak) doesn't, and its
// counter of wins grows. A trip of six makes it wrong at the sixth: it
// loses its confidence and its count starts again, and the counter loses
// one; TAGE predicts until the loop predictor is sure again.
TEST(TageScL, LoopPredictorGivesUpWhenTheTripChanges)
{
	tage_sc_l_model model(one_table);
	steps(model, 0x40, "TTTTTN", 9);
	EXPECT_EQ(model.use_loop_counter(), 4); // one a trip since it was sure
	EXPECT_EQ(steps(model, 0x40, "TTTTTN", 1),
		  "T:T loop tTw s3 l5/1/3\n"
		  "T:T loop tT s0 l5/2/3\n"
		  "T:T loop tT s0 l5/3/3\n"
		  "T:T loop tT s0 l5/4/3\n"
		  "T:T loop tTw s5 l5/5/3\n"
		  "N:N loop tTw s5 l5/0/3\n"); // TAGE would have missed
	EXPECT_EQ(model.use_loop_counter(), 5);
	EXPECT_EQ(steps(model, 0x40, "TTTTTTN", 1),
		  "T:T loop tTw s3 l5/1/3\n"
		  "T:T loop tT s0 l5/2/3\n"
		  "T:T loop tT s0 l5/3/3\n"
		  "T:T loop tT s0 l5/4/3\n"
		  "T:T loop tTw s5 l5/5/3\n"
		  "T:N loop tTw s5 l0/6/0\n" // past its trip: counted again
		  "N:T tage tT s0 l6/0/0\n");
	EXPECT_EQ(model.use_loop_counter(), 4); // one a trip since it was sure
	EXPECT_EQ(steps(model, 0x40, "TTTTTN", 1), "T:T tage tTw s5 l6/1/0\n"
						   "T:T tage tT s0 l6/2/0\n"
						   "T:T tage tT s0 l6/3/0\n"
						   "T:T tage tT s0 l6/4/0\n"
						   "T:T tage tTw s5 l6/5/0\n"
						   "N:T tage tT s0 l5/0/0\n");
}

// TAGE of its base alone misses three outcomes of every TTNN at one
// address, its counter going 1, 2, 3, 2: weak at the first, second and
// fourth. The corrector, looked up and trained at those alone, the bias
// table (indexed by the address and TAGE's prediction) and a table of the
// last two outcomes, each counter counting 2c + 1, sums to at least its
// threshold of 6 against TAGE at the first T of the second TTNN, and from
// the fifth on at both places where TAGE is weak and wrong; the strong
// prediction of the first N stays TAGE's, and its miss.
TEST(TageScL, CorrectorOverturnsOnlyWeakPredictions)
{
	tage_sc_l_model model(base_alone);
	EXPECT_EQ(model.corrector_threshold(), 6);
	EXPECT_EQ(steps(model, 0x40, "TTNN", 2),
		  // The sum 2 (counters from 0) agrees with T, but is short
		  // of the threshold: TAGE predicts, and the counters train.
		  "T:N tage tNw s2 l0/0/0\n"
		  "T:T tage tTw s2\n"
		  "N:T tage tT s0 l0/0/0\n" // strong: the corrector not looked up
		  "N:T tage tTw s4\n"
		  // The bias counter of N and the one of history NN, each
		  // trained towards T once, at the first step: 3 + 3.
		  "T:T corrector tNw s6 l0/0/0\n"
		  "T:T tage tTw s4\n"
		  "N:T tage tT s0 l0/0/0\n"
		  "N:T tage tTw s2\n");
	steps(model, 0x40, "TTNN", 2);
	EXPECT_EQ(steps(model, 0x40, "TTNN", 2),
		  "T:T corrector tNw s6 l0/0/0\n"
		  "T:T tage tTw s6\n"
		  "N:T tage tT s0 l0/0/0\n" // strong: TAGE's miss
		  "N:N corrector tTw s-8\n"
		  "T:T corrector tNw s6 l0/0/0\n"
		  "T:T tage tTw s6\n"
		  "N:T tage tT s0 l0/0/0\n"
		  "N:N corrector tTw s-8\n");
}

int misses(tage_sc_l_model& model, const std::vector<bool>& outcomes)
{
	int missed = 0;
	for (bool taken : outcomes) {
		missed += model.predict(0x40) != taken ? 1 : 0;
		model.update(0x40, taken);
	}
	return missed;
}

std::vector<bool> loop_of(int trip, int repeat)
{
	std::vector<bool> outcomes;
	for (int r = 0; r < repeat; r++) {
		outcomes.insert(outcomes.end(), static_cast<std::size_t>(trip), true);
		outcomes.push_back(false);
	}
	return outcomes;
}

// A loop of a fixed trip far past the longest history: TAGE alone misses
// every exit, the loop predictor none once sure.
TEST(TageScL, LearnsLoopsPastItsHistories)
{
	for (const tage_sc_l_config* config : {&tage_sc_l_64k, &tage_sc_l_32k}) {
		tage_sc_l_model model(*config);
		tage_model tage(config->tage);
		misses(model, loop_of(2000, 10));
		EXPECT_EQ(misses(model, loop_of(2000, 20)), 0);
		int tage_misses = 0;
		for (bool taken : loop_of(2000, 30)) {
			tage_misses += tage.predict(0x40) != taken ? 1 : 0;
			tage.update(0x40, taken);
		}
		EXPECT_GE(tage_misses, 30);
	}
}

// The TAGE inside predicts as a TAGE of its configuration alone would,
// whatever the corrector and the loop predictor make of it.
TEST(TageScL, TagePredictsAsItWouldAlone)
{
	tage_sc_l_model model(tage_sc_l_32k);
	tage_model alone(tage_sc_l_32k.tage);
	std::uint32_t random = 99;
	int differ = 0;
	for (int i = 0; i < 50000; i++) {
		random = random * 1103515245 + 12345;
		std::uint64_t address = 0x1000 + ((random >> 8) & 0xf) * 6;
		bool taken = ((random >> 20) & 3) != 0 || (i % 7 == 0);
		bool final_prediction = model.predict(address);
		ASSERT_EQ(model.tage_prediction(), alone.predict(address)) << "step " << i;
		differ += final_prediction != model.tage_prediction() ? 1 : 0;
		model.update(address, taken);
		alone.update(address, taken);
	}
	EXPECT_GT(differ, 0); // the other parts did have their say
}

TEST(TageScL, SizesAndHistories)
{
	struct size_case {
		const char* name;
		const tage_sc_l_config& config;
		std::vector<unsigned> tage_lengths, corrector_lengths;
		double kib;
	};
	const size_case cases[] = {
		// 1 KiB of base, 9 * 4,096 * 13 bits of TAGE, 4 * 1,024 * 6 bits
		// of corrector, 64 * 44 bits of loops.
		{"tage-sc-l-64k",
		 tage_sc_l_64k,
		 {4, 8, 14, 27, 51, 95, 180, 339, 640},
		 {3, 7, 16},
		 62.84375},
		{"tage-sc-l-32k",
		 tage_sc_l_32k,
		 {4, 7, 12, 21, 36, 62, 107, 185, 320},
		 {3, 7, 16},
		 31.59375},
	};
	for (const size_case& c : cases) {
		SCOPED_TRACE(c.name);
		tage_sc_l_model model(c.config);
		EXPECT_EQ(model.tage().history_lengths(), c.tage_lengths);
		EXPECT_EQ(model.corrector_lengths(), c.corrector_lengths);
		EXPECT_DOUBLE_EQ(static_cast<double>(model.storage_bits()) / 8192, c.kib);
	}
}

} // namespace
