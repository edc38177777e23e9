/*
 * Describes the predictor in fixed text, which doesn't follow changes to the header's constants.
 */
#include "valgrind_model.hpp"

std::string valgrind_model::configuration() const
{
	return "callgrind's simulator: 16384 two-bit counters from 0, index = 7 outcomes << 7 | "
	       "address & 0x7f";
}
