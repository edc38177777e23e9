// The counting loop and the clock as a script, linked into a probe in
// place of the core's loop and the monotonic clock, so that what the probe
// does with its walks can be checked to the ns on any machine, however
// busy: each read of the clock moves it on 1 ns, and each walk of
// list_bit_count 10 ns a string and 1,000 more for each string that sorts
// before the one walked just before it, a branch that a predictor which
// learned the order would not have missed. The branch-free reference walk
// costs 1 ns for each such string and nothing else, so that its list is
// known by its time too, and it can't pass for the counting loop.
//
// BITCOUNT_SCRIPTED_MISCOUNT=N makes the Nth call of list_bit_count,
// counting from 1, count one bit more, for the probe to refuse.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "measure.hpp"
#include "reference_walk.hpp"
#include "walk_timer.hpp"

namespace {

std::uint64_t now_ns = 0;
std::uint64_t calls = 0;

std::uint64_t miscounted_call()
{
	const char* n = std::getenv("BITCOUNT_SCRIPTED_MISCOUNT");
	return n == nullptr ? 0 : std::strtoull(n, nullptr, 10);
}

} // namespace

std::uint64_t monotonic_ns()
{
	return ++now_ns;
}

std::int32_t string_bit_count(const char* string)
{
	std::int32_t count = 0;
	for (const char* c = string; *c != '\0'; c++)
		count += std::popcount(static_cast<unsigned char>(*c));
	return count;
}

std::uint64_t list_bit_count(char** list)
{
	static const std::uint64_t miscount = miscounted_call();
	std::uint64_t total = 0;
	for (char** s = list; *s != nullptr; s++) {
		total += static_cast<std::uint64_t>(string_bit_count(*s));
		now_ns += 10;
		if (s != list && std::strcmp(*s, s[-1]) < 0)
			now_ns += 1000;
	}
	return ++calls == miscount ? total + 1 : total;
}

std::uint32_t reference_bit_count(const char* string)
{
	return static_cast<std::uint32_t>(string_bit_count(string));
}

std::uint64_t reference_list_bit_count(char** list)
{
	std::uint64_t total = 0;
	for (char** s = list; *s != nullptr; s++) {
		total += reference_bit_count(*s);
		if (s != list && std::strcmp(*s, s[-1]) < 0)
			now_ns += 1;
	}
	return total;
}

const char* counting_loop_form()
{
	return "scripted";
}

void measure_command(const char*)
{
	std::abort();
}
