#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tage_model.hpp"

// The sizes of a hashed perceptron.
struct hashed_perceptron_config {
	unsigned tables;      // at most hashed_perceptron_max_tables; table 0 has no history
	unsigned table_log;   // 2^table_log eight-bit weights in each
	unsigned min_history; // table 1's history length
	unsigned max_history; // the last's; those between grow geometrically
};

constexpr unsigned hashed_perceptron_max_tables = 32;

// A hashed perceptron, after Tarjan and Skadron (2005) and Seznec's
// O-GEHL (2005): each table holds small signed weights, table 0 indexed by
// the address alone and table t by the address hashed with the last
// lengths[t] outcomes, folded to the index's width and, shifted up a bit,
// to one bit less (so that sparse histories seldom collide); the branch is
// predicted taken when the weights read come to at least 0. A wrong
// prediction, or a sum no further from 0 than the threshold, moves every
// weight read one step towards the outcome (saturating at -128 and 127).
// The threshold adapts: each misprediction adds 1 to a 7-bit counter and
// each training of a right prediction takes 1 away; when the counter
// reaches 63 the threshold goes up by 1, at -64 down by 1, and the counter
// starts again from 0. update must follow predict for the same branch.
class hashed_perceptron_model {
      public:
	explicit hashed_perceptron_model(const hashed_perceptron_config& config);

	bool predict(std::uint64_t address);
	void update(std::uint64_t address, bool taken);
	std::string configuration() const;
	// Every table's, table 0's 0 among them.
	const std::vector<unsigned>& history_lengths() const { return lengths; }
	std::size_t storage_bits() const;

	// What the last predict read, as update has left it, for tests: each
	// table's index and weight there, the sum, the threshold and its
	// counter.
	std::uint32_t index(unsigned table) const { return slot[table] & index_mask; }
	int weight(unsigned table) const { return weights[slot[table]]; }
	int output() const { return sum; }
	int threshold() const { return theta; }
	int threshold_counter() const { return theta_counter; }

	static constexpr int initial_threshold(unsigned tables)
	{
		return static_cast<int>(2 * tables + 14);
	}

      private:
	void push_history(bool taken);

	hashed_perceptron_config config;
	std::uint32_t index_mask;
	std::vector<std::int8_t> weights; // table t's from t << table_log
	std::vector<unsigned> lengths;
	// Tables 1 on, table t's at t - 1: the history folded to the index's
	// width and to one bit less, so that sparse histories seldom collide.
	std::vector<folded_history> folds, folds_shifted;
	outcome_ring history;
	int theta;
	int theta_counter = 0;

	// What predict found, for update.
	std::uint32_t slot[hashed_perceptron_max_tables] = {};
	int sum = 0;
};

// 16 tables of 4,096 weights (64 KiB) and of 2,048 (32 KiB).
extern const hashed_perceptron_config hashed_perceptron_64k;
extern const hashed_perceptron_config hashed_perceptron_32k;
