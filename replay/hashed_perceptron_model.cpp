/*
 * Predicts a branch by adding up one weight from each table, then trains those same weights on the
 * outcome. predict leaves the chosen slots and the sum in the object; update works from these and
 * ignores its address. Training comes before the outcome enters the ring and the folds, which set
 * the next predict's indices.
 */
#include "hashed_perceptron_model.hpp"

#include <cstdio>
#include <cstdlib>

const hashed_perceptron_config hashed_perceptron_64k = {16, 12, 3, 640};
const hashed_perceptron_config hashed_perceptron_32k = {16, 11, 3, 320};

namespace {

std::vector<unsigned> perceptron_lengths(const hashed_perceptron_config& c)
{
	// The leading 0 keeps lengths[t] table t's own, and gives the constructor's lengths.back() an
	// element even with one table.
	std::vector<unsigned> lengths{0};
	if (c.tables > 1) {
		std::vector<unsigned> rest =
			geometric_lengths(c.min_history, c.max_history, c.tables - 1);
		lengths.insert(lengths.end(), rest.begin(), rest.end());
	}
	return lengths;
}

} // namespace

hashed_perceptron_model::hashed_perceptron_model(const hashed_perceptron_config& c)
    : config(c), index_mask((1U << c.table_log) - 1),
      weights(std::size_t{c.tables} << c.table_log, 0), lengths(perceptron_lengths(c)),
      history(history_ring_size(lengths.back())), theta(initial_threshold(c.tables))
{
	for (unsigned t = 1; t < c.tables; t++) {
		folds.emplace_back(lengths[t], c.table_log);
		folds_shifted.emplace_back(lengths[t], c.table_log - 1);
	}
}

bool hashed_perceptron_model::predict(std::uint64_t address)
{
	auto pc = static_cast<std::uint32_t>(address);
	std::uint32_t hashed = pc ^ (pc >> config.table_log);
	slot[0] = hashed & index_mask;
	int y = weights[slot[0]];
	for (unsigned t = 1; t < config.tables; t++) {
		// The narrower fold moves up one bit to reach the index's top: with table_log 12 its 11
		// bits land on bits 1 to 11.
		std::uint32_t folded = folds[t - 1].value ^ (folds_shifted[t - 1].value << 1);
		slot[t] = (t << config.table_log) | ((hashed ^ folded) & index_mask);
		y += weights[slot[t]];
	}
	sum = y;
	return y >= 0;
}

void hashed_perceptron_model::update(std::uint64_t, bool taken)
{
	bool wrong = (sum >= 0) != taken;
	// With 16 tables theta starts at 46: a right sum of 46 or -46 still trains, 47 doesn't.
	if (wrong || std::abs(sum) <= theta) {
		for (unsigned t = 0; t < config.tables; t++) {
			std::int8_t& w = weights[slot[t]];
			if (taken && w < 127)
				w++;
			else if (!taken && w > -128)
				w--;
		}
		theta_counter += wrong ? 1 : -1;
		if (theta_counter == 63) {
			theta++;
			theta_counter = 0;
		} else if (theta_counter == -64) {
			theta--;
			theta_counter = 0;
		}
	}
	push_history(taken);
}

void hashed_perceptron_model::push_history(bool taken)
{
	unsigned newest = history.push(taken);
	const outcome_view ring = history.view();
	for (std::size_t t = 0; t < folds.size(); t++) {
		// Both folds span the same length, so one leaving outcome serves both.
		unsigned leaving = ring.before(folds[t].length);
		folds[t].push(newest, leaving);
		folds_shifted[t].push(newest, leaving);
	}
}

std::size_t hashed_perceptron_model::storage_bits() const
{
	// The weights alone, without history or threshold: 16 tables of 4,096 make 524,288 bits,
	// printed as 64.0 KiB.
	return weights.size() * 8;
}

std::string hashed_perceptron_model::configuration() const
{
	char text[320];
	int n = std::snprintf(text, sizeof text,
			      "%u tables of %u eight-bit weights, index = (address ^ address >> "
			      "%u ^ folded history) & 0x%x, threshold from %d, adapting; histories",
			      config.tables, 1U << config.table_log, config.table_log, index_mask,
			      initial_threshold(config.tables));
	for (unsigned length : lengths)
		n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " %u",
				   length);
	std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "; %.1f KiB",
		      static_cast<double>(storage_bits()) / 8192.0);
	return text;
}
