// Tests TAGE's rules one branch at a time, on short streams whose every
// step is worked out by hand: which table provides and which gives the
// alternate, when a new entry defers to the alternate, which counters
// train, which entry a miss takes, and when the useful bits age.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tage_model.hpp"

namespace {

// Predicts and updates one branch and tells what happened, as
// "OUTCOME:PREDICTED p PROVIDER a ALTERNATE" (tables from 0, "-" for none,
// the base then), each table whose entry now holds the branch's tag as
// "tN COUNTER/USEFUL", and the base's counter and use_alternate:
// "N:T p1 a0 t0 1/0 t1 -2/1 b3 ua0".
std::string step(tage_model& model, std::uint64_t address, bool taken)
{
	bool predicted = model.predict(address);
	int provider = model.provider_table(), alternate = model.alternate_table();
	model.update(address, taken);
	auto table = [](int t) { return t < 0 ? std::string("-") : std::to_string(t); };
	std::string out = std::string(taken ? "T" : "N") + ":" + (predicted ? "T" : "N") + " p" +
			  table(provider) + " a" + table(alternate);
	for (unsigned t = 0; t < model.history_lengths().size(); t++)
		if (model.matches(t))
			out += " t" + std::to_string(t) + " " +
			       std::to_string(model.looked_up(t).counter) + "/" +
			       std::to_string(model.looked_up(t).useful);
	return out + " b" + std::to_string(model.base_counter()) + " ua" +
	       std::to_string(model.use_alternate_counter());
}

// The steps of a loop's outcomes at one address, repeated, a line each.
std::string steps(tage_model& model, std::uint64_t address, const char* outcomes, int repeat)
{
	std::string out;
	for (int r = 0; r < repeat; r++)
		for (const char* p = outcomes; *p != '\0'; p++)
			out += step(model, address, *p == 'T') + "\n";
	return out;
}

// Small enough to follow: a base of 16 counters, tables of 64 entries.
// One tagged table of history 4, so that each allocation has one place
// to go; or two, of histories 1 and 4.
// {base_log, tables, table_log, tag_bits, min_history, max_history}
constexpr tage_config one_table = {4, 1, 6, 9, 4, 4};
constexpr tage_config two_tables = {4, 2, 6, 9, 1, 4};

// A loop taken three times and then not, at one address, with one
// table. The history starts all not taken, so the context of step 3 (the
// last four outcomes TTT and the N before any) is the loop exit's every
// time.
TEST(Tage, OneTableLearnsALoopExit)
{
	tage_model model(one_table);
	EXPECT_EQ(steps(model, 0x40, "TTTN", 5),
		  // No entry matches: the base (from 1) predicts; its miss
		  // allocates an entry weakly toward the outcome (0 for taken),
		  // and the base trains.
		  "T:N p- a- t0 0/0 b2 ua0\n"
		  "T:T p- a- b3 ua0\n"
		  "T:T p- a- b3 ua0\n"
		  "N:T p- a- t0 -1/0 b2 ua0\n" // -1 for not taken
		  "T:T p- a- b3 ua0\n"         // a right prediction allocates nothing
		  "T:T p- a- b3 ua0\n"
		  "T:T p- a- b3 ua0\n"
		  // The exit's entry provides, but it is new (useful 0, counter
		  // -1) and use_alternate is at 0: it defers to the base, which
		  // is wrong. The provider was right: no allocation;
		  // use_alternate learns that the alternate was wrong; the
		  // provider's counter and useful bits train, and beside an
		  // entry that was not useful the base trains too.
		  "N:T p0 a- t0 -2/1 b2 ua-1\n"
		  "T:T p- a- b3 ua-1\n"
		  "T:T p- a- b3 ua-1\n"
		  "T:T p- a- b3 ua-1\n"
		  // No longer new, the entry predicts; right where the base
		  // would not be, it grows more useful, and the base is left
		  // alone.
		  "N:N p0 a- t0 -3/2 b3 ua-1\n"
		  "T:T p- a- b3 ua-1\n"
		  "T:T p- a- b3 ua-1\n"
		  "T:T p- a- b3 ua-1\n"
		  "N:N p0 a- t0 -4/3 b3 ua-1\n"
		  "T:T p- a- b3 ua-1\n"
		  "T:T p- a- b3 ua-1\n"
		  "T:T p- a- b3 ua-1\n"
		  "N:N p0 a- t0 -4/3 b3 ua-1\n"); // both saturated
}

// The same loop with two tables, of histories 1 and 4: the short one's
// context (the last outcome) is T both before the loop's second and third
// taken and before its exit, so only the long one can tell the exit
// apart. Of two free tables the allocator takes the shorter two times in
// three, by draws from a fixed seed: the first draw takes the longer
// (step 0), the second the shorter (step 3).
TEST(Tage, TwoTablesProvideAndAlternate)
{
	tage_model model(two_tables);
	EXPECT_EQ(steps(model, 0x40, "TTTN", 5),
		  "T:N p- a- t1 0/0 b2 ua0\n"
		  "T:T p- a- b3 ua0\n"
		  "T:T p- a- b3 ua0\n"
		  "N:T p- a- t0 -1/0 b2 ua0\n" // t0 for context T; t1's for TTTN stays free
		  "T:T p- a- b3 ua0\n"
		  // t0's new entry defers to the base, which is right:
		  // use_alternate goes up. The provider trains, and the base
		  // beside it.
		  "T:T p0 a- t0 0/0 b3 ua1\n"
		  "T:T p0 a- t0 1/0 b3 ua1\n" // at 0 it is still new, but both agree
		  // t0 predicts taken and is wrong: the miss allocates past the
		  // provider, in t1, the one table there.
		  "N:T p0 a- t0 0/0 t1 -1/0 b2 ua1\n"
		  "T:T p- a- b3 ua1\n"
		  "T:T p0 a- t0 1/0 b3 ua1\n"
		  "T:T p0 a- t0 2/0 b3 ua1\n"
		  // Both match: the longer provides, the shorter is the
		  // alternate. The provider is new and defers to t0, which is
		  // wrong: no allocation, use_alternate down; the provider
		  // trains and grows useful, and beside it, not yet useful, the
		  // alternate trains too.
		  "N:T p1 a0 t0 1/0 t1 -2/1 b3 ua0\n"
		  "T:T p- a- b3 ua0\n"
		  "T:T p0 a- t0 2/0 b3 ua0\n"
		  "T:T p0 a- t0 3/0 b3 ua0\n"
		  // Useful now, the provider trains alone: t0 stays at 3.
		  "N:N p1 a0 t0 3/0 t1 -3/2 b3 ua0\n"
		  "T:T p- a- b3 ua0\n"
		  "T:T p0 a- t0 3/0 b3 ua0\n"
		  "T:T p0 a- t0 3/0 b3 ua0\n"
		  "N:N p1 a0 t0 3/0 t1 -4/3 b3 ua0\n");
}

// The base: a two-bit counter per address, from 1, indexed by the
// address's lowest base_log bits.
TEST(Tage, BaseHasACounterForEachOfItsAddresses)
{
	tage_model model(one_table);
	EXPECT_EQ(step(model, 0x40, true), "T:N p- a- t0 0/0 b2 ua0");
	EXPECT_EQ(step(model, 0x48, true), "T:N p- a- t0 0/0 b2 ua0"); // its own, from 1
	EXPECT_EQ(step(model, 0x50, true), "T:T p- a- b3 ua0");        // 0x40's
}

// A miss that finds no entry free past the provider takes none and ages
// the one it would have taken. Addresses a and a ^ 1 ^ 2^table_log, seen
// after the same history, look up the same entry under different tags.
TEST(Tage, AMissWithNoEntryFreeAgesTheEntryInstead)
{
	tage_model model(one_table);
	const std::uint64_t a = 0x40, b = a ^ 1 ^ 64;
	steps(model, a, "TTTN", 4);
	steps(model, a, "TTT", 1);
	ASSERT_EQ(step(model, a, false), "N:N p0 a- t0 -4/3 b3 ua-1"); // as above
	const tage_entry* exit_entry = &model.looked_up(0);
	steps(model, a, "TTT", 1); // the exit's context again
	// b's base counter is its own, at 1: a miss.
	EXPECT_EQ(step(model, b, true), "T:N p- a- b2 ua-1");
	EXPECT_EQ(&model.looked_up(0), exit_entry);
	EXPECT_EQ(model.looked_up(0).useful, 2);
	EXPECT_EQ(model.looked_up(0).counter, -4);
}

// Every 2^18 updates the useful bits lose one bit, the high one first,
// then the low one, in turn. The loop's exit's entry, useful 3 from the
// 16th step on, is looked up at every fourth update, 2^18 among them.
TEST(Tage, UsefulBitsAgeTheHighBitThenTheLow)
{
	tage_model model(one_table);
	const int loops = (1 << 18) / 4;
	steps(model, 0x40, "TTTN", loops - 1);
	EXPECT_EQ(steps(model, 0x40, "TTTN", 2),
		  "T:T p- a- b3 ua-1\n"
		  "T:T p- a- b3 ua-1\n"
		  "T:T p- a- b3 ua-1\n"
		  "N:N p0 a- t0 -4/1 b3 ua-1\n" // update 2^18: 3 to 1
		  "T:T p- a- b3 ua-1\n"
		  "T:T p- a- b3 ua-1\n"
		  "T:T p- a- b3 ua-1\n"
		  "N:N p0 a- t0 -4/2 b3 ua-1\n"); // and it grows again
	steps(model, 0x40, "TTTN", loops - 3);
	steps(model, 0x40, "TTT", 1);
	EXPECT_EQ(step(model, 0x40, false), "N:N p0 a- t0 -4/3 b3 ua-1");
	steps(model, 0x40, "TTT", 1);
	EXPECT_EQ(step(model, 0x40, false), "N:N p0 a- t0 -4/2 b3 ua-1"); // 2^19: 3 to 2
}

// Over a random stream, every miss that the provider (or the base) got
// wrong allocates in exactly one table past the provider: of the entries
// there that are not useful, the first, or one time in three the second.
// Right predictions, and a new entry's deferring to a wrong alternate,
// allocate nothing.
TEST(Tage, AllocatesInTheFirstFreeTableTwiceAsOftenAsTheSecond)
{
	tage_model model(tage_8k);
	const unsigned tables = 4;
	std::uint32_t random = 12345;
	int first = 0, second = 0, only = 0;
	for (int i = 0; i < 20000; i++) {
		random = random * 1103515245 + 12345;
		std::uint64_t address = 0x1000 + ((random >> 8) & 0x7);
		bool taken = ((random >> 20) & 7) != 0;
		bool predicted = model.predict(address);
		int provider = model.provider_table();
		bool provider_taken =
			provider >= 0
				? model.looked_up(static_cast<unsigned>(provider)).counter >= 0
				: predicted;
		std::vector<int> free;
		for (unsigned t = static_cast<unsigned>(provider + 1); t < tables; t++)
			if (model.looked_up(t).useful == 0)
				free.push_back(static_cast<int>(t));
		model.update(address, taken);
		std::vector<int> taken_now;
		for (unsigned t = static_cast<unsigned>(provider + 1); t < tables; t++)
			if (model.matches(t))
				taken_now.push_back(static_cast<int>(t));
		SCOPED_TRACE("step " + std::to_string(i));
		if (predicted == taken || provider_taken == taken || free.empty()) {
			ASSERT_TRUE(taken_now.empty());
			continue;
		}
		ASSERT_EQ(taken_now.size(), 1U);
		if (free.size() == 1) {
			ASSERT_EQ(taken_now[0], free[0]);
			only++;
		} else if (taken_now[0] == free[0]) {
			first++;
		} else {
			ASSERT_EQ(taken_now[0], free[1]);
			second++;
		}
	}
	ASSERT_GE(first + second, 1000);
	EXPECT_GE(only, 100);
	double share = static_cast<double>(first) / (first + second);
	EXPECT_GT(share, 0.6);
	EXPECT_LT(share, 0.73);
}

} // namespace
