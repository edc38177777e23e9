/*
 * Predicts a branch from the tagged table with the longest matching history, or from a two-bit
 * base counter when none matches, and learns from the outcome. predict leaves the places it looked
 * up, the provider and the alternate in members, and update works from those rather than from the
 * address. Within update, allocate touches just the tables past the provider, and train_provider
 * the provider and what lies below it, so neither disturbs the other. The outcome then enters the
 * folded histories, which shape the next lookup.
 */
#include "tage_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "two_bit_counter.hpp"

const tage_config tage_8k = {12, 4, 10, 8, 4, 64};
const tage_config tage_32k = {13, 8, 11, 9, 4, 256};
const tage_config tage_64k = {13, 8, 12, 11, 4, 640};

namespace {

// Tags no computed tag equals: an empty entry matches nothing.
constexpr std::uint16_t no_tag = 0xffff;
// Useful counters lose a bit, the high and the low in turn, this often.
constexpr std::uint64_t aging_period = std::uint64_t{1} << 18;

// These are the values allocate writes; an older entry that has drifted back to them counts as new
// too.
bool newly_allocated(const tage_entry& e)
{
	return e.useful == 0 && (e.counter == 0 || e.counter == -1);
}

// Stops at the bounds instead of wrapping. From 3, four outcomes not taken (2, 1, 0, -1) turn the
// prediction.
void train_signed(std::int8_t& counter, bool taken, int low, int high)
{
	if (taken && counter < high)
		counter++;
	else if (!taken && counter > low)
		counter--;
}

} // namespace

std::vector<unsigned> geometric_lengths(unsigned shortest, unsigned longest, unsigned count)
{
	std::vector<unsigned> lengths;
	double ratio = static_cast<double>(longest) / shortest;
	for (unsigned t = 0; t < count; t++) {
		// A count of 1 would divide by 0. For 4 to 64 in four steps the ratio is 16, giving 4, 10,
		// 25 and 64.
		double step = count == 1 ? 0 : static_cast<double>(t) / (count - 1);
		lengths.push_back(
			static_cast<unsigned>(std::lround(shortest * std::pow(ratio, step))));
	}
	return lengths;
}

// For 64 this gives 128: in a ring of 64, the place 64 back would be the newest outcome's own.
std::size_t history_ring_size(unsigned longest)
{
	std::size_t size = 1;
	while (size <= longest)
		size *= 2;
	return size;
}

tage_model::tage_model(const tage_config& c)
    : config(c), base(std::size_t{1} << c.base_log, 1),
      entries(std::size_t{c.tables} << c.table_log, tage_entry{0, 0, no_tag}),
      lengths(geometric_lengths(c.min_history, c.max_history, c.tables)),
      history(history_ring_size(c.max_history))
{
	for (unsigned length : lengths)
		folds.emplace_back(length, c.table_log, c.tag_bits);
}

bool tage_model::predict(std::uint64_t address)
{
	auto pc = static_cast<std::uint32_t>(address);
	std::uint32_t index_mask = (1U << config.table_log) - 1;
	std::uint32_t tag_mask = (1U << config.tag_bits) - 1;
	provider = alternate = -1;
	// Every table looked up, and no branch on the matches, so that the
	// loads overlap: the last match found provides, the one before it is
	// the alternate.
	for (unsigned t = 0; t < config.tables; t++) {
		std::uint32_t index =
			(pc ^ (pc >> config.table_log) ^ folds[t].index.value) & index_mask;
		// An index into all of entries: with table_log 10, entry 5 of table 2 is 2053.
		slot[t] = (t << config.table_log) | index;
		tags[t] = static_cast<std::uint16_t>(
			(pc ^ folds[t].tag.value ^ (folds[t].tag_shifted.value << 1)) & tag_mask);
		bool hit = entries[slot[t]].tag == tags[t];
		// Must come before provider changes: hits in tables 0, 2 and 3 leave 3 as provider and 2
		// as alternate.
		alternate = hit ? provider : alternate;
		provider = hit ? static_cast<int>(t) : provider;
	}
	base_slot = pc & ((1U << config.base_log) - 1);
	bool base_taken = counter_predicts_taken(base[base_slot]);
	alternate_taken = alternate >= 0 ? entry(alternate).counter >= 0 : base_taken;
	if (provider < 0) {
		provider_counter_value = 0;
		provider_taken = predicted = base_taken;
		return predicted;
	}
	provider_counter_value = entry(provider).counter;
	provider_taken = provider_counter_value >= 0;
	bool defer = newly_allocated(entry(provider)) && use_alternate >= 0;
	predicted = defer ? alternate_taken : provider_taken;
	return predicted;
}

void tage_model::update(std::uint64_t, bool taken)
{
	// A wrong prediction asks for a longer history, unless the longest
	// match had it right and a new entry merely deferred to the next.
	if (predicted != taken && !(provider >= 0 && provider_taken == taken))
		allocate(taken);
	if (provider >= 0)
		train_provider(taken);
	else
		counter_train(base[base_slot], taken);
	push_history(taken);
	age_useful();
}

void tage_model::train_provider(bool taken)
{
	tage_entry& e = entry(provider);
	bool differs = provider_taken != alternate_taken;
	// Tested before e.counter is trained below, which can make the entry stop looking new. Where
	// both agree, the outcome doesn't tell which is better.
	if (newly_allocated(e) && differs) {
		int step = alternate_taken == taken ? 1 : -1;
		use_alternate = std::min(7, std::max(-8, use_alternate + step));
	}
	// An entry not yet useful leaves the alternate trained too.
	if (e.useful == 0) {
		if (alternate >= 0)
			train_signed(entry(alternate).counter, taken, -4, 3);
		else
			counter_train(base[base_slot], taken);
	}
	train_signed(e.counter, taken, -4, 3);
	// The entry earns or loses usefulness just where its prediction differed from the alternate's.
	if (differs) {
		if (provider_taken == taken && e.useful < 3)
			e.useful++;
		else if (provider_taken != taken && e.useful > 0)
			e.useful--;
	}
}

// Starts at table 0 when there is no provider; with the last table providing, both loops are empty
// and nothing changes.
void tage_model::allocate(bool taken)
{
	int first_free = -1, second_free = -1;
	for (int t = provider + 1; t < static_cast<int>(config.tables); t++) {
		if (entry(t).useful != 0)
			continue;
		if (first_free < 0) {
			first_free = t;
		} else {
			second_free = t;
			break;
		}
	}
	if (first_free < 0) {
		// Here each of these entries has useful at 1 or more, so the decrement can't wrap.
		for (int t = provider + 1; t < static_cast<int>(config.tables); t++)
			entry(t).useful--;
		return;
	}
	// The shorter history is chosen twice as often as the longer.
	int chosen = second_free >= 0 && next_random() % 3 == 0 ? second_free : first_free;
	// Starts at the weakest counter for the outcome, under the tag predict computed for this
	// branch and history.
	entry(chosen) = tage_entry{static_cast<std::int8_t>(taken ? 0 : -1), 0,
				   tags[static_cast<std::size_t>(chosen)]};
}

void tage_model::push_history(bool taken)
{
	unsigned newest = history.push(taken);
	const outcome_view ring = history.view();
	for (table_history& t : folds) {
		// The new outcome is already in, at 0 back, so a window of 4 now covers 0 to 3 and the one
		// leaving it is 4 back.
		unsigned leaving = ring.before(t.length);
		t.index.push(newest, leaving);
		t.tag.push(newest, leaving);
		t.tag_shifted.push(newest, leaving);
	}
}

void tage_model::age_useful()
{
	updates++;
	if (updates % aging_period != 0)
		return;
	// The first period keeps the low bit (3 becomes 1), the second the high one (3 becomes 2), and
	// so on in turn.
	std::uint8_t keep = (updates / aging_period) % 2 == 1 ? 1 : 2;
	for (tage_entry& e : entries)
		e.useful &= keep;
}

// random_state must not be 0, which these shifts would never leave.
unsigned tage_model::next_random()
{
	// xorshift32: a fixed seed, so that every replay is the same.
	random_state ^= random_state << 13;
	random_state ^= random_state >> 17;
	random_state ^= random_state << 5;
	return random_state;
}

std::size_t tage_model::storage_bits() const
{
	// For tage_8k: 4096 * 2 + 4096 * 13 = 61440 bits, or 7.5 KiB.
	std::size_t entry_bits = 3 + 2 + config.tag_bits;
	return base.size() * 2 + entries.size() * entry_bits;
}

std::string tage_model::configuration() const
{
	char text[256];
	int n = std::snprintf(text, sizeof text,
			      "base %zu two-bit counters; %u tagged tables of %u entries (3-bit "
			      "counter, 2-bit useful, %u-bit tag); histories",
			      base.size(), config.tables, 1U << config.table_log, config.tag_bits);
	for (unsigned length : lengths)
		n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " %u",
				   length);
	// The size must stay the last part after a ';': tage_sc_l_model cuts this text at its last one
	// to put in its own total.
	std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "; %.1f KiB",
		      static_cast<double>(storage_bits()) / 8192.0);
	return text;
}
