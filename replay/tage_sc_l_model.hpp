#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tage_model.hpp"

// The sizes of a TAGE with a statistical corrector and a loop predictor.
struct tage_sc_l_config {
	tage_config tage;
	unsigned corrector_tables; // the bias table and those with a history, at most 8
	unsigned corrector_log;    // 2^corrector_log six-bit counters in each, at least 8
	unsigned corrector_min_history;
	unsigned corrector_max_history; // at most corrector_longest_history
	unsigned loop_log;              // 2^loop_log loop entries
};

constexpr unsigned corrector_max_tables = 8;
constexpr unsigned corrector_longest_history = 32;

// A loop entry: a branch that goes one way `trip` times and then the other
// once. direction is the way it goes while it loops.
struct loop_entry {
	std::uint16_t tag;        // 10 bits
	std::uint16_t trip;       // 14 bits; 0 while the first trip is counted
	std::uint16_t iterations; // 14 bits: the loop's way since it last left
	std::uint8_t confidence;  // 2 bits: trips in a row of the same count
	std::uint8_t age;         // 3 bits
	bool direction;
};

// Which part gave the last prediction.
enum class tage_sc_l_part { tage, corrector, loop };

// Seznec's TAGE-SC-L (2016), in its outline: the project's TAGE predicts;
// where it is weak (the counter that provided its prediction at one of its
// two middle values) a statistical corrector, a perceptron-like sum of
// six-bit counters c, each counting 2c + 1 (a bias table indexed by the
// address and TAGE's prediction, and tables indexed by the address and
// short global histories), overturns it when it disagrees by at least its
// threshold. The corrector is looked up and trained only there, where it
// can act: trained when its own sign was wrong or its sum within the
// threshold, which adapts as the hashed perceptron's does (a 6-bit
// counter, at 31 up, at -32 down). A loop predictor gives a branch TAGE
// got wrong an entry, once the one there has aged out, and counts its trip
// the other way from that outcome; once three trips in a row have had the
// count of the one before it predicts the branch, its exit included, ahead
// of TAGE and the corrector, while a counter of its wins over them where
// they differ is at least 0. update must follow predict for the same
// branch.
class tage_sc_l_model {
      public:
	explicit tage_sc_l_model(const tage_sc_l_config& config);

	bool predict(std::uint64_t address);
	void update(std::uint64_t address, bool taken);
	std::string configuration() const;
	std::size_t storage_bits() const;
	const std::vector<unsigned>& corrector_lengths() const { return lengths; }
	const tage_model& tage() const { return tagged; }

	// What the last predict found, as update has left it, for tests.
	tage_sc_l_part part() const { return used; }
	bool tage_prediction() const { return tage_taken; }
	bool tage_weak() const { return weak; }
	int corrector_sum() const { return sum; } // 0 where TAGE isn't weak
	int corrector_threshold() const { return theta; }
	int corrector_counter(unsigned table) const { return counters[slot[table]]; }
	const loop_entry& loop() const { return loops[loop_slot]; }
	bool loop_hit() const { return loops[loop_slot].tag == loop_tag; }
	int use_loop_counter() const { return use_loop; }

	static constexpr unsigned loop_confident = 3;
	static constexpr int initial_threshold(unsigned tables)
	{
		return static_cast<int>(2 * tables + 2);
	}

      private:
	void train_corrector(bool taken);
	void train_loop(bool taken);

	tage_sc_l_config config;
	tage_model tagged;
	std::uint32_t corrector_mask;
	std::vector<std::int8_t> counters;  // table t's from t << corrector_log
	std::vector<unsigned> lengths;      // of tables 1 on; 0 for the bias table
	std::vector<std::uint32_t> windows; // each one's length of history as a mask
	// The last 32 outcomes, the newest in bit 0: the corrector's histories
	// are short enough to fold afresh at each prediction.
	std::uint32_t history = 0;
	int theta;
	int theta_counter = 0;
	std::vector<loop_entry> loops;
	int use_loop = 0; // 7 bits, -64 to 63

	// What predict found, for update.
	std::uint32_t slot[corrector_max_tables] = {};
	std::uint32_t loop_slot = 0;
	std::uint16_t loop_tag = 0;
	int sum = 0;
	bool tage_taken = false;
	bool weak = false;
	bool corrected = false; // the prediction after the corrector
	bool loop_valid = false;
	bool loop_taken = false;
	bool predicted = false;
	tage_sc_l_part used = tage_sc_l_part::tage;
};

// About 64 and 32 KiB.
extern const tage_sc_l_config tage_sc_l_64k;
extern const tage_sc_l_config tage_sc_l_32k;
