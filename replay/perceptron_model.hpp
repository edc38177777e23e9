#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Jiménez and Lin's perceptron predictor (2001): the address picks one of
// 2^log_count perceptrons of history_length + 1 eight-bit weights; the
// branch is predicted taken when the bias plus the weights, each signed by
// its outcome in the global history, come to at least 0. Training, when
// the prediction was wrong or the sum no further from 0 than
// 1.93 * history_length + 14, moves each weight towards agreement.
// update must follow predict for the same branch.
struct perceptron_model {
	perceptron_model(unsigned history_length, unsigned log_count);

	unsigned history_length;
	unsigned log_count;
	int threshold;
	std::vector<std::int8_t> weights; // perceptron p's from p * (history_length + 1)
	std::vector<std::int8_t> history; // +1 taken, -1 not; history[0] the newest
	std::size_t row = 0;
	int output = 0;

	bool predict(std::uint64_t address);
	void update(std::uint64_t address, bool taken);
	std::string configuration() const;
};
