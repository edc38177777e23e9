/*
 * Predicts by the sign of a weighted sum over recent outcomes. predict leaves the row and the sum
 * in the model, and update trains from those, not from its address argument.
 */
#include "perceptron_model.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Saturates by skipping the step: a weight at 127 stays there on +1, where a plain cast would turn
// it into -128.
void train_weight(std::int8_t& weight, int step)
{
	int w = weight + step;
	if (w >= -128 && w <= 127)
		weight = static_cast<std::int8_t>(w);
}

} // namespace

// The cast drops the threshold's fraction: length 32 gives 61.76 + 14 = 75.76, so 75.
perceptron_model::perceptron_model(unsigned length, unsigned log)
    : history_length(length), log_count(log), threshold(static_cast<int>(1.93 * length + 14)),
      weights((std::size_t{1} << log) * (length + 1), 0), history(length, -1)
{
}

bool perceptron_model::predict(std::uint64_t address)
{
	std::uint64_t mask = (std::uint64_t{1} << log_count) - 1;
	row = static_cast<std::size_t>(address & mask) * (history_length + 1);
	const std::int8_t* w = weights.data() + row;
	int y = w[0];
	for (unsigned i = 0; i < history_length; i++)
		y += history[i] * w[i + 1];
	output = y;
	return y >= 0;
}

void perceptron_model::update(std::uint64_t, bool taken)
{
	int t = taken ? 1 : -1;
	if ((output >= 0) != taken || std::abs(output) <= threshold) {
		std::int8_t* w = weights.data() + row;
		train_weight(w[0], t);
		for (unsigned i = 0; i < history_length; i++)
			train_weight(w[i + 1], t * history[i]);
	}
	// With no history, history_length - 1 would wrap to a huge size and history[0] wouldn't exist.
	if (history_length == 0)
		return;
	std::memmove(history.data() + 1, history.data(), history_length - 1);
	history[0] = static_cast<std::int8_t>(t);
}

std::string perceptron_model::configuration() const
{
	char text[160];
	std::snprintf(text, sizeof text,
		      "%zu perceptrons of %u eight-bit weights, index = address & 0x%zx, "
		      "threshold %d; %.1f KiB",
		      std::size_t{1} << log_count, history_length + 1,
		      (std::size_t{1} << log_count) - 1, threshold,
		      static_cast<double>(weights.size()) / 1024.0);
	return text;
}
