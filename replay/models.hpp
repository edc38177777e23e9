#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "branch_stream.hpp"

struct branch_tally {
	std::uint64_t branches = 0;
	std::uint64_t taken = 0;
	std::uint64_t mispredictions = 0;
};

// A predictor model behind one interface, so that a replay can run a list
// of them; the loop over the events is compiled for each model.
class replay_model {
      public:
	virtual ~replay_model() = default;
	virtual std::string configuration() const = 0;
	// Predicts each event's branch and then updates with its outcome, in
	// turn, adding it to tallies[slot]; returns the mispredictions.
	virtual std::uint64_t play(const branch_event* events, std::size_t count,
				   branch_tally* tallies) = 0;
};

template <class Model> class model_of final : public replay_model {
      public:
	template <class... Args>
	explicit model_of(Args&&... args) : model(std::forward<Args>(args)...)
	{
	}
	std::string configuration() const override { return model.configuration(); }
	std::uint64_t play(const branch_event* events, std::size_t count,
			   branch_tally* tallies) override
	{
		std::uint64_t misses = 0;
		for (std::size_t i = 0; i < count; i++) {
			const branch_event& e = events[i];
			bool miss = model.predict(e.address) != e.taken;
			model.update(e.address, e.taken);
			tallies[e.slot].branches++;
			tallies[e.slot].taken += e.taken ? 1 : 0;
			tallies[e.slot].mispredictions += miss ? 1 : 0;
			misses += miss ? 1 : 0;
		}
		return misses;
	}

	Model model;
};

// The model of that name, fresh, or null for a name that is none of
// model_names.
std::unique_ptr<replay_model> make_model(std::string_view name);

// The names make_model takes, for the usage text.
extern const char* const model_names;
extern const char* const default_models;
