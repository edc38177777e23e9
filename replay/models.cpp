/*
 * Turns a model's name into a freshly built predictor behind the replay_model interface.
 * make_model tries the fixed names and the names that carry sizes, which numbers_after parses and
 * make_model checks against their ranges. Whatever is left goes to make_tage, which pairs names
 * with preset configurations. A name that no step accepts comes back as a null pointer, which is
 * how an unknown model is told.
 */
#include "models.hpp"

#include <charconv>

#include "bimodal_model.hpp"
#include "gshare_model.hpp"
#include "hashed_perceptron_model.hpp"
#include "perceptron_model.hpp"
#include "tage_model.hpp"
#include "tage_sc_l_model.hpp"
#include "valgrind_model.hpp"

const char* const model_names =
	"valgrind, bimodal (2^14 counters), bimodal-N (2^N, N 1 to 28), gshare-H-N (H history "
	"bits, 2^N counters, 1 <= H <= N <= 28: gshare-8-12, gshare-12-14, gshare-16-16), "
	"tage-8k, tage-32k, tage-64k, tage-sc-l-32k, tage-sc-l-64k, hashed-perceptron-32k, "
	"hashed-perceptron-64k, perceptron (perceptron-32-9), perceptron-H-N (H history "
	"outcomes 1 to 128, 2^N perceptrons, N 1 to 16)";
const char* const default_models = "valgrind,bimodal,gshare-12-14,tage-32k";

namespace {

// The count numbers after prefix in name, each after a '-':
// "gshare-12-14" with prefix "gshare" gives 12 and 14.
bool numbers_after(std::string_view name, std::string_view prefix, unsigned* values,
		   std::size_t count)
{
	if (name.substr(0, prefix.size()) != prefix)
		return false;
	const char* p = name.data() + prefix.size();
	const char* end = name.data() + name.size();
	for (std::size_t i = 0; i < count; i++) {
		// The tests run in this order so that p[1] is read only when it lies inside name, which
		// needn't end in a null character.
		if (p == end || *p != '-' || p + 1 == end || p[1] < '0' || p[1] > '9')
			return false;
		auto [stop, ec] = std::from_chars(p + 1, end, values[i]);
		// A number too large for unsigned ends here instead of wrapping into an accepted range.
		if (ec != std::errc())
			return false;
		p = stop;
	}
	// Text left over fails the name: "bimodal-12x" is not bimodal-12.
	return p == end;
}

std::unique_ptr<replay_model> make_tage(std::string_view name)
{
	if (name == "tage-8k")
		return std::make_unique<model_of<tage_model>>(tage_8k);
	if (name == "tage-32k")
		return std::make_unique<model_of<tage_model>>(tage_32k);
	if (name == "tage-64k")
		return std::make_unique<model_of<tage_model>>(tage_64k);
	if (name == "tage-sc-l-32k")
		return std::make_unique<model_of<tage_sc_l_model>>(tage_sc_l_32k);
	if (name == "tage-sc-l-64k")
		return std::make_unique<model_of<tage_sc_l_model>>(tage_sc_l_64k);
	if (name == "hashed-perceptron-32k")
		return std::make_unique<model_of<hashed_perceptron_model>>(hashed_perceptron_32k);
	if (name == "hashed-perceptron-64k")
		return std::make_unique<model_of<hashed_perceptron_model>>(hashed_perceptron_64k);
	return nullptr;
}

} // namespace

std::unique_ptr<replay_model> make_model(std::string_view name)
{
	// A failed match can leave numbers here ("gshare-12" sets n[0]), but each use below follows a
	// match that has filled what it reads.
	unsigned n[2] = {0, 0};
	if (name == "valgrind")
		return std::make_unique<model_of<valgrind_model>>();
	if (name == "bimodal")
		return std::make_unique<model_of<bimodal_model>>(14U);
	if (numbers_after(name, "bimodal", n, 1) && n[0] >= 1 && n[0] <= 28)
		return std::make_unique<model_of<bimodal_model>>(n[0]);
	// "gshare-16-12" parses but fails 16 <= 12, so it falls through to make_tage and ends as null.
	if (numbers_after(name, "gshare", n, 2) && n[0] >= 1 && n[0] <= n[1] && n[1] <= 28)
		return std::make_unique<model_of<gshare_model>>(n[0], n[1]);
	if (name == "perceptron")
		return std::make_unique<model_of<perceptron_model>>(32U, 9U);
	if (numbers_after(name, "perceptron", n, 2) && n[0] >= 1 && n[0] <= 128 && n[1] >= 1 &&
	    n[1] <= 16)
		return std::make_unique<model_of<perceptron_model>>(n[0], n[1]);
	return make_tage(name);
}
