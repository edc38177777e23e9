#include "tage_sc_l_model.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// {{base_log, tables, table_log, tag_bits, min_history, max_history},
//  corrector tables, corrector_log, its shortest and longest history, loop_log}
const tage_sc_l_config tage_sc_l_64k = {{12, 9, 12, 8, 4, 640}, 4, 10, 3, 16, 6};
const tage_sc_l_config tage_sc_l_32k = {{11, 9, 11, 8, 4, 320}, 4, 9, 3, 16, 6};

namespace {

// A tag no computed tag equals: an empty loop entry matches nothing.
constexpr std::uint16_t no_loop_tag = 0xffff;
constexpr unsigned loop_tag_bits = 10;
constexpr std::uint16_t most_iterations = (1U << 14) - 1;
constexpr std::uint8_t oldest = 7;
constexpr std::size_t loop_entry_bits = 10 + 14 + 14 + 2 + 3 + 1;

// The last `length` outcomes of history (at most 32) XORed together in
// chunks of `width` bits (at least 8, so that four chunks hold them all),
// as folded_history keeps them; the bits past the length are masked off.
std::uint32_t fold(std::uint32_t history, std::uint32_t window_mask, unsigned width)
{
	std::uint32_t window = history & window_mask;
	std::uint32_t folded =
		window ^ (window >> width) ^ (window >> (2 * width)) ^ (window >> (3 * width));
	return folded & ((1U << width) - 1);
}

} // namespace

tage_sc_l_model::tage_sc_l_model(const tage_sc_l_config& c)
    : config(c), tagged(c.tage), corrector_mask((1U << c.corrector_log) - 1),
      counters(std::size_t{c.corrector_tables} << c.corrector_log, 0),
      theta(initial_threshold(c.corrector_tables)),
      loops(std::size_t{1} << c.loop_log, loop_entry{no_loop_tag, 0, 0, 0, 0, false})
{
	if (c.corrector_tables > 1)
		lengths = geometric_lengths(c.corrector_min_history, c.corrector_max_history,
					    c.corrector_tables - 1);
	for (unsigned length : lengths)
		windows.push_back(length >= 32 ? ~0U : (1U << length) - 1);
}

bool tage_sc_l_model::predict(std::uint64_t address)
{
	auto pc = static_cast<std::uint32_t>(address);
	tage_taken = tagged.predict(address);
	// Weak: the provider's counter at 0 or -1, or, with none, the base's
	// at 1 or 2. Worked out without a branch on the outcome-driven values,
	// which the host would mispredict.
	bool provider_weak = static_cast<unsigned>(tagged.provider_counter() + 1) <= 1U;
	bool base_weak = static_cast<unsigned>(tagged.base_counter() - 1) <= 1U;
	weak = tagged.provider_table() >= 0 ? provider_weak : base_weak;

	// The corrector, looked up only where TAGE is weak, the predictions it
	// may overturn: each counter c counts as 2c + 1, so that none is 0.
	corrected = tage_taken;
	used = tage_sc_l_part::tage;
	sum = 0;
	if (weak) {
		std::uint32_t hashed = pc ^ (pc >> config.corrector_log);
		slot[0] = ((hashed << 1) | (tage_taken ? 1U : 0U)) & corrector_mask;
		int s = 2 * counters[slot[0]] + 1;
		for (unsigned t = 1; t < config.corrector_tables; t++) {
			slot[t] = (t << config.corrector_log) |
				  ((hashed ^ fold(history, windows[t - 1], config.corrector_log)) &
				   corrector_mask);
			s += 2 * counters[slot[t]] + 1;
		}
		sum = s;
		bool overturn = ((s >= 0) != tage_taken) & (std::abs(s) >= theta);
		corrected = overturn ? !tage_taken : tage_taken;
		used = overturn ? tage_sc_l_part::corrector : tage_sc_l_part::tage;
	}

	// The loop predictor: the way it loops, but the last time round.
	loop_slot = (pc ^ (pc >> config.loop_log)) & ((1U << config.loop_log) - 1);
	loop_tag =
		static_cast<std::uint16_t>((pc >> config.loop_log) & ((1U << loop_tag_bits) - 1));
	const loop_entry& e = loops[loop_slot];
	loop_valid = (e.tag == loop_tag) & (e.trip != 0) & (e.confidence == loop_confident);
	loop_taken = (e.iterations == e.trip) != e.direction;
	bool take_over = loop_valid & (use_loop >= 0);
	predicted = take_over ? loop_taken : corrected;
	if (take_over)
		used = tage_sc_l_part::loop;
	return predicted;
}

void tage_sc_l_model::update(std::uint64_t address, bool taken)
{
	if (loop_valid && loop_taken != corrected)
		use_loop = std::clamp(use_loop + (loop_taken == taken ? 1 : -1), -64, 63);
	train_loop(taken);
	if (weak)
		train_corrector(taken);
	tagged.update(address, taken);
	history = (history << 1) | (taken ? 1U : 0U);
}

void tage_sc_l_model::train_loop(bool taken)
{
	// Every case worked out and the entry's fields chosen without
	// branching on them: the outcomes of a branch the loop predictor can't
	// hold are ones the host can't foresee either.
	loop_entry& e = loops[loop_slot];
	bool hit = e.tag == loop_tag;
	if (!hit) {
		// A branch TAGE got wrong takes the entry once it has aged out,
		// as if it had just left its loop.
		if (tage_taken == taken)
			return;
		bool takes = e.age == 0;
		loop_entry aged = e;
		aged.age = static_cast<std::uint8_t>(e.age - (takes ? 0 : 1));
		e = takes ? loop_entry{loop_tag, 0, 0, 0, oldest, !taken} : aged;
		return;
	}
	bool goes_on = taken == e.direction;
	auto next = static_cast<std::uint16_t>(e.iterations + 1);
	// Going on past its trip, it is counted again from here; leaving after
	// the trip it had, it is surer, and after another, that is its trip.
	bool past_trip = goes_on & (e.trip != 0) & (next > e.trip);
	bool same_trip = e.trip == e.iterations;
	// Leaving without looping is no loop (or the wrong way round), and a
	// trip too long to count is none either: the entry is freed.
	bool frees = goes_on ? next == most_iterations : e.iterations == 0;
	bool right = loop_valid & (loop_taken == taken);
	auto surer =
		static_cast<std::uint8_t>(e.confidence + (e.confidence < loop_confident ? 1 : 0));
	loop_entry after;
	after.tag = e.tag;
	after.direction = e.direction;
	after.iterations = goes_on ? next : 0;
	after.trip = goes_on ? (past_trip ? 0 : e.trip) : e.iterations;
	after.confidence = goes_on ? (past_trip ? 0 : e.confidence) : (same_trip ? surer : 0);
	after.age = static_cast<std::uint8_t>(e.age + ((right & (e.age < oldest)) ? 1 : 0));
	e = frees ? loop_entry{no_loop_tag, 0, 0, 0, 0, false} : after;
}

void tage_sc_l_model::train_corrector(bool taken)
{
	// Without a branch on whether it trains, which the host can't foresee:
	// a step of 0 leaves the counters as they are.
	bool wrong = (sum >= 0) != taken;
	bool trains = wrong | (std::abs(sum) < theta);
	int step = trains ? (taken ? 1 : -1) : 0;
	for (unsigned t = 0; t < config.corrector_tables; t++) {
		std::int8_t& c = counters[slot[t]];
		c = static_cast<std::int8_t>(std::clamp(c + step, -32, 31));
	}
	theta_counter += trains ? (wrong ? 1 : -1) : 0;
	if (theta_counter == 31) {
		theta++;
		theta_counter = 0;
	} else if (theta_counter == -32) {
		theta = std::max(0, theta - 1);
		theta_counter = 0;
	}
}

std::size_t tage_sc_l_model::storage_bits() const
{
	return tagged.storage_bits() + counters.size() * 6 + loops.size() * loop_entry_bits;
}

std::string tage_sc_l_model::configuration() const
{
	char text[640];
	std::string tage = tagged.configuration();
	int n = std::snprintf(text, sizeof text,
			      "TAGE: %s; corrector: %u tables of %u six-bit counters, threshold "
			      "from %d, adapting; histories 0",
			      tage.substr(0, tage.rfind(';')).c_str(), config.corrector_tables,
			      1U << config.corrector_log,
			      initial_threshold(config.corrector_tables));
	for (unsigned length : lengths)
		n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " %u",
				   length);
	std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n),
		      "; loops: %zu entries; %.1f KiB", loops.size(),
		      static_cast<double>(storage_bits()) / 8192.0);
	return text;
}
