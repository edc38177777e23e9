#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The sizes of a TAGE predictor.
struct tage_config {
	unsigned base_log;    // 2^base_log two-bit counters in the base predictor
	unsigned tables;      // tagged tables, at most tage_max_tables
	unsigned table_log;   // 2^table_log entries in each
	unsigned tag_bits;    // at most 15
	unsigned min_history; // the first table's history length
	unsigned max_history; // the last's; those between grow geometrically
};

constexpr unsigned tage_max_tables = 16;

// count history lengths from shortest to longest, in geometric steps
// (rounded to the nearest whole outcome); one count is the shortest alone.
std::vector<unsigned> geometric_lengths(unsigned shortest, unsigned longest, unsigned count);

// The size of a circular history that holds `longest` outcomes and the one
// leaving it: the power of two above longest.
std::size_t history_ring_size(unsigned longest);

// The outcomes of an outcome_ring as they stand, held by value: the loops
// that update the folds read it without reloading it after each store.
struct outcome_view {
	const std::uint8_t* bits;
	unsigned head;
	unsigned mask;

	// The outcome `back` places before the newest.
	unsigned before(unsigned back) const { return bits[(head - back) & mask]; }
};

// The outcomes so far, the newest last, in a circular buffer of a power of
// two (history_ring_size) that also holds the one leaving the longest
// window.
struct outcome_ring {
	explicit outcome_ring(std::size_t size)
	    : bits(size, 0), mask(static_cast<unsigned>(size - 1))
	{
	}

	std::vector<std::uint8_t> bits;
	unsigned mask;
	unsigned head = 0; // bits[head] is the newest

	// The outcome as 0 or 1, now the newest.
	unsigned push(bool taken)
	{
		head = (head + 1) & mask;
		unsigned newest = taken ? 1U : 0U;
		bits[head] = static_cast<std::uint8_t>(newest);
		return newest;
	}

	outcome_view view() const { return {bits.data(), head, mask}; }
};

// The last `length` outcomes XORed together in chunks of `width` bits
// (the newest in bit 0), kept up to date one outcome at a time.
struct folded_history {
	folded_history(unsigned history_length, unsigned folded_width)
	    : length(history_length), width(folded_width), out_point(history_length % folded_width),
	      mask((1U << folded_width) - 1)
	{
	}

	unsigned length;
	unsigned width;
	unsigned out_point; // where the outcome leaving the window lies
	std::uint32_t mask;
	std::uint32_t value = 0;

	// newest comes in; leaving is the outcome `length` places back, which
	// drops out of the window.
	void push(unsigned newest, unsigned leaving)
	{
		value = (value << 1) | newest;
		value ^= leaving << out_point;
		value ^= value >> width;
		value &= mask;
	}
};

// A tagged table's history, folded to its index's width and to two widths
// for its tag.
struct table_history {
	table_history(unsigned history_length, unsigned index_bits, unsigned tag_bits)
	    : length(history_length), index(history_length, index_bits),
	      tag(history_length, tag_bits), tag_shifted(history_length, tag_bits - 1)
	{
	}

	unsigned length;
	folded_history index, tag, tag_shifted;
};

struct tage_entry {
	std::int8_t counter; // 3 bits, -4 to 3: taken when at least 0
	std::uint8_t useful; // 2 bits
	std::uint16_t tag;
};

// Seznec and Michaud's TAGE (2006): a bimodal base and tagged tables
// indexed by the address and ever longer global histories. The longest
// matching table predicts, unless its entry is new and new entries have
// been doing worse than the next match; a misprediction allocates an entry
// in a longer table whose useful counter is 0, or ages them all.
// update must follow predict for the same branch.
class tage_model {
      public:
	explicit tage_model(const tage_config& config);

	bool predict(std::uint64_t address);
	void update(std::uint64_t address, bool taken);
	std::string configuration() const;
	const std::vector<unsigned>& history_lengths() const { return lengths; }
	std::size_t storage_bits() const;

	// What the last predict looked up, as update has left it, for tests:
	// the tables that provided and gave the alternate (-1 for none), each
	// table's entry there and whether it now holds the branch's tag, the
	// base's counter, and the counter that chooses between a new entry and
	// the alternate.
	int provider_table() const { return provider; }
	int alternate_table() const { return alternate; }
	const tage_entry& looked_up(unsigned table) const { return entries[slot[table]]; }
	bool matches(unsigned table) const { return entries[slot[table]].tag == tags[table]; }
	std::uint8_t base_counter() const { return base[base_slot]; }
	int use_alternate_counter() const { return use_alternate; }
	// The provider's counter as predict found it (0 without a provider).
	int provider_counter() const { return provider_counter_value; }

      private:
	tage_entry& entry(int table) { return entries[slot[table]]; }
	void train_provider(bool taken);
	void allocate(bool taken);
	void push_history(bool taken);
	void age_useful();
	unsigned next_random();

	tage_config config;
	std::vector<std::uint8_t> base;
	std::vector<tage_entry> entries; // table t's entries from t << table_log
	std::vector<unsigned> lengths;
	std::vector<table_history> folds;
	outcome_ring history;
	int use_alternate = 0; // 4 bits, -8 to 7: new entries defer when at least 0
	std::uint64_t updates = 0;
	std::uint32_t random_state = 0x2545f491;

	// What predict found, for update.
	std::uint32_t slot[tage_max_tables] = {};
	std::uint16_t tags[tage_max_tables] = {};
	std::uint32_t base_slot = 0;
	int provider = -1;
	int alternate = -1;
	int provider_counter_value = 0;
	bool provider_taken = false;
	bool alternate_taken = false;
	bool predicted = false;
};

// The configurations of about 8, 32 and 64 KiB.
extern const tage_config tage_8k;
extern const tage_config tage_32k;
extern const tage_config tage_64k;
