/*
 * Turns the command line into the settings of one mode and runs that mode. The first argument
 * picks a parser, which reads the options first and then whatever numbers the mode takes, storing
 * most values through pointers straight into the settings. Checks that span several values come
 * once those are stored. Misuse found at any point prints the usage and ends the process, so that
 * a mode starts only with settings that passed its parser.
 */
#include "probe_command_line.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "generate.hpp"
#include "probe_modes.hpp"

namespace {

// Ties an option's name, dashes included, to the settings field that its number goes into; the
// field keeps its initial value when the option is absent.
struct option {
	const char* name;
	std::uint32_t* value;
	std::uint32_t least; // smaller values are misuse
};

// Reads the options that open args, each at most once, and returns how
// many arguments they took; an unknown one is misuse.
template <std::size_t count> int read_options(int argc, char** argv, option (&options)[count])
{
	bool seen[count] = {};
	int i = 0;
	// The first argument without two dashes ends the options, so an option placed after the
	// numbers is not read as one.
	while (i < argc && std::strncmp(argv[i], "--", 2) == 0) {
		std::size_t o = 0;
		while (o < count && std::strcmp(argv[i], options[o].name) != 0)
			o++;
		// The order of these tests matters: o == count means no name matched, and seen[o] and
		// options[o] would then lie past their arrays. Likewise a name that comes last has no
		// value to parse, and least is compared only with a value that was parsed.
		if (o == count || seen[o] || i + 1 == argc ||
		    !parse_u32_argument(argv[i + 1], options[o].value) ||
		    *options[o].value < options[o].least)
			probe_usage_and_exit();
		seen[o] = true;
		i += 2;
	}
	return i;
}

// Reads exactly as many numbers as there are values; else misuse.
template <std::size_t count>
void read_numbers(int argc, char** argv, std::uint32_t* const (&values)[count])
{
	// The count is deduced from the caller's array, so adding a number to a mode's array also
	// changes how many arguments it demands.
	if (argc != static_cast<int>(count))
		probe_usage_and_exit();
	for (std::size_t i = 0; i < count; i++)
		if (!parse_u32_argument(argv[i], values[i]))
			probe_usage_and_exit();
}

// k, min and max as walk and curve take them.
void check_strings(std::uint32_t k, std::uint32_t min, std::uint32_t max)
{
	// curve divides each walk's time by k, and a min above max would wrap the span of lengths that
	// refill_fresh_strings draws from.
	if (k == 0 || min > max)
		probe_usage_and_exit();
}

// Reads sizes "k[,k...]", each larger than the one before, into s.
void read_sizes(const char* text, walk_settings& s)
{
	// Room for 15 digits and a NUL, where the largest 32-bit value has 10.
	char buffer[16];
	const char* p = text;
	while (true) {
		// With "16,256" the first pass finds the comma, n is 2 and k 16; the second finds none, n
		// is 3 and k 256, and the reading ends.
		const char* comma = std::strchr(p, ',');
		std::size_t n =
			comma == nullptr ? std::strlen(p) : static_cast<std::size_t>(comma - p);
		std::uint32_t k = 0;
		// Digits only, so that a list cut by anything but commas is misuse.
		if (n >= sizeof buffer || std::strspn(p, "0123456789") != n ||
		    s.size_count == max_walk_sizes)
			probe_usage_and_exit();
		// The piece is copied out to get a NUL of its own, as in the argument a comma may follow
		// it.
		std::memcpy(buffer, p, n);
		buffer[n] = '\0';
		if (!parse_u32_argument(buffer, &k) || k == 0 ||
		    (s.size_count > 0 && k <= s.ks[s.size_count - 1]))
			probe_usage_and_exit();
		// The sizes now ascend strictly and none is 0, so ks[0] is the smallest and the last one
		// the largest; parse_walk's checks rest on that.
		s.ks[s.size_count++] = k;
		if (comma == nullptr)
			return;
		p = comma + 1;
	}
}

// The longest list is checked as a 64-bit product: a largest size of 65536 with 65536 copies makes
// 4294967296, which is refused, where 32 bits would wrap to 0 and pass.
walk_settings parse_walk(int argc, char** argv)
{
	walk_settings s;
	option options[] = {{"--repeat", &s.repeat, 0},
			    {"--copies", &s.copies, 1},
			    {"--clean-strings", &s.clean_strings, 0},
			    {"--clean-walks", &s.clean_walks, 0}};
	int first = read_options(argc, argv, options);
	std::uint32_t* const numbers[] = {&s.min, &s.max, &s.pairs, &s.seed};
	// The sizes and four numbers must remain. read_numbers checks its own four, but only after
	// argv[first] has been read, so the count is checked here first. For "--copies 2 16,256 1 8 3
	// 7", argc is 7 and first 2, which leaves 5.
	if (argc - first != 5)
		probe_usage_and_exit();
	read_sizes(argv[first], s);
	read_numbers(argc - first - 1, argv + first + 1, numbers);
	// The smallest size stands for all of them, as the others are larger.
	check_strings(s.ks[0], s.min, s.max);
	// Each list's length is a count of strings like k.
	if (s.pairs == 0 || std::uint64_t{s.ks[s.size_count - 1]} * s.copies > UINT32_MAX)
		probe_usage_and_exit();
	return s;
}

curve_settings parse_curve(int argc, char** argv)
{
	curve_settings s;
	option options[] = {{"--max-walks", &s.max_walks, 1}, {"--max-strings", &s.max_strings, 1}};
	int first = read_options(argc, argv, options);
	std::uint32_t* const numbers[] = {&s.k, &s.min, &s.max, &s.seed};
	// Whatever the options left must be exactly these four, in the array's order.
	read_numbers(argc - first, argv + first, numbers);
	check_strings(s.k, s.min, s.max);
	return s;
}

miss_cost_settings parse_miss_cost(int argc, char** argv)
{
	miss_cost_settings s;
	option options[] = {{"--bytes", &s.bytes, 1},
			    {"--repetitions", &s.repetitions, 1},
			    {"--seed", &s.seed, 0},
			    {"--strings", &s.strings, 1}};
	int first = read_options(argc, argv, options);
	// This mode takes options alone, so a stray number is misuse.
	if (first != argc)
		probe_usage_and_exit();
	return s;
}

// Printed by puts, which ends each line, so the entries hold no newline. The defaults and limits
// are plain text: a change to a setting's default, or to min_flat_walks or flat_share, must be
// repeated here by hand.
const char* const usage_text[] = {
	"usage",
	"<prog> walk [--repeat <w>] [--copies <c>] [--clean-strings <n>] [--clean-walks <m>]",
	"           <k>[,<k>...] <min> <max> <pairs> <seed>",
	"<prog> curve [--max-walks <n>] [--max-strings <s>] <k> <min> <max> <seed>",
	"<prog> miss-cost [--bytes <n>] [--repetitions <r>] [--seed <seed>] [--strings <m>]",
	"",
	"Times list_bit_count, the loop that `bitcount measure` times, on CLOCK_MONOTONIC,",
	"pinned to the processor it starts on. Prints one JSON object: \"mode\", \"form\" (of",
	"the counting loop: \"branch per bit\" | \"branch-free\"), the settings, \"clock\",",
	"\"cpu\": N | null, \"pinning\": \"pinned\" | \"failed: <reason>\", and what each",
	"mode adds. Counts are null where the hardware counters didn't count.",
	"",
	"walk: for each <k> (at most 64, each larger than the one before), the <k> strings",
	"that `bitcount generate <k> <min> <max>` prints, as generated and sorted, <c> copies",
	"of them in a row (default 1). Each sample walks its list <w> times untimed",
	"(default 64), then once timed; before them, the generated and sorted lists' samples",
	"walk <n> strings never walked before (default 20000, drawn afresh each time) <m>",
	"times (default 3), so that each starts from the same state. After a warm-up sample",
	"of each order of each <k>, each of <pairs> pairs times, for every <k> in turn, the",
	"generated and sorted lists, the generated list walked by the branch-free reference",
	"loop, and <k> strings never walked before (drawn for the pair), walked once, in an",
	"order drawn from <seed>. Adds \"clean_strings\", \"clean_walks\", \"ks\",",
	"\"counters\" (the bits of one walk of each list),",
	"\"hardware_counters\": \"available\" | \"unavailable: <reason>\", \"warmup\": [...],",
	"\"samples\": [{\"k\", \"pair\": P, \"order\": \"generated\" | \"sorted\" |",
	"\"branch-free\" | \"never-seen\", \"ns_per_string\", \"bits\",",
	"\"branches_per_walk\": N | null, \"misses_per_walk\": N | null}, ...].",
	"",
	"curve: for each order, and for the branch-free reference loop, k strings that",
	"nothing walked before (rand seeded from <seed>), their memory warmed by an untimed",
	"walk of the reference loop, then walked again and again, each walk timed, until",
	"the median ns per string of walks 2^g to 2^(g+1)-1 is within 2% of the group",
	"before's, after 64 walks or more, or <n> walks (default 4096), or <s> strings in",
	"all (default 50000000). Adds \"orders\": {\"generated\": {\"bits\", \"stopped\":",
	"\"flat\" | \"max_walks\" | \"max_strings\", \"walk_ns_per_string\": [...]},",
	"\"sorted\": {...}, \"branch-free\": {...}}.",
	"",
	"miss-cost: one branch per byte, on its low bit, over <n> random bytes (default",
	"16777216) and as many all-zero and all-one bytes, the three in a shuffled order",
	"drawn from <seed> (default 1) in each of <r> repetitions (default 7); then the",
	"counting loop over <m> strings (default 16384) of each set: one byte of @ or A at",
	"random, or all @ (sparse), eight bytes of @ to C at random, or all @ (dense), the",
	"random ones drawn afresh each repetition. Adds \"hardware_counters\", \"samples\":",
	"[{\"repetition\", \"buffer\": \"random\" | \"zeros\" | \"ones\", \"ns\",",
	"\"ns_per_byte\", \"odd_bytes\", \"misses\": N | null}, ...], \"counting\":",
	"[{\"repetition\", \"set\": \"sparse-random\" | \"sparse-constant\" |",
	"\"dense-random\" | \"dense-constant\", \"ns\", \"ns_per_string\", \"bits\",",
	"\"misses\": N | null}, ...].",
	"",
	"<k>, <pairs>, <c>, <n>, <s>, <r> and <m> must be at least 1, <min> at most <max>.",
};

} // namespace

// Never returns, and the parsers count on it: the code after a failed check has no path of its own
// for bad values.
void probe_usage_and_exit()
{
	for (const char* line : usage_text)
		std::puts(line);
	std::exit(1);
}

int probe_main(int argc, char** argv)
{
	// With the program's name alone, argv[1] is the null pointer that closes argv, which strcmp
	// can't take.
	if (argc < 2)
		probe_usage_and_exit();
	const char* mode = argv[1];
	// The parsers see neither the program's name nor the mode, so their index 0 is the first
	// argument after the mode.
	char** args = argv + 2;
	int count = argc - 2;
	if (std::strcmp(mode, "walk") == 0)
		run_walk(parse_walk(count, args));
	else if (std::strcmp(mode, "curve") == 0)
		run_curve(parse_curve(count, args));
	else if (std::strcmp(mode, "miss-cost") == 0)
		run_miss_cost(parse_miss_cost(count, args));
	else
		probe_usage_and_exit();
	return 0;
}
