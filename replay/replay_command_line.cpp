/*
 * Runs the replay from its arguments to its JSON report. replay_main wraps replay, which parses
 * the command line, reads the branch layout and the strings, checks that they fit together, plays
 * the models one by one and writes the report after the last. replay_model_named picks the orders
 * to play, and replay_order plays one of them through a model of its own. Errors end the process
 * where they are found, with a status that tells misuse and failed reads or writes (1) from a
 * refused layout (2) and exhausted memory (7).
 */
#include "replay_command_line.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "branches_file.hpp"
#include "models.hpp"
#include "read_strings.hpp"
#include "replay.hpp"
#include "replay_report.hpp"
#include "sort.hpp"

namespace {

struct replay_settings {
	std::vector<std::string> models;
	bool walk = false;
	// Kept apart from repeat because --repeat 0 is valid and must differ from no --repeat at all.
	bool repeat_given = false;
	bool sorted = false;
	std::uint64_t walk_strings = 0;
	std::uint64_t repeat = 0;
	const char* branches_path = nullptr;
	const char* strings_path = nullptr;
};

bool parse_count(const char* text, std::uint64_t* value)
{
	const char* end = text + std::strlen(text);
	auto [stop, ec] = std::from_chars(text, end, *value);
	// from_chars stops at the first character that isn't a digit, so stop has to reach the end:
	// "12x", "-1", an empty text and a number past 64 bits all fail.
	return text != end && ec == std::errc() && stop == end;
}

[[noreturn]] void unknown_model(const std::string& name)
{
	std::fprintf(stderr, "bitcount-replay: unknown model: %s\n", name.c_str());
	replay_usage_and_exit();
}

// Builds each model just to learn whether its name is known and drops it again, so that a bad name
// ends the process before any file is read.
std::vector<std::string> parse_models(const char* list)
{
	std::vector<std::string> names;
	std::string rest = list;
	std::size_t start = 0;
	// With <= rather than <, a trailing comma still gives a last, empty name, which make_model
	// refuses: "bimodal," yields "bimodal" and "".
	while (start <= rest.size()) {
		std::size_t comma = rest.find(',', start);
		// Without a further comma the length is npos - start, which substr cuts to what is left.
		std::string name = rest.substr(start, comma - start);
		if (make_model(name) == nullptr)
			unknown_model(name);
		names.push_back(name);
		if (comma == std::string::npos)
			break;
		start = comma + 1;
	}
	return names;
}

// One option at argv[i] and its value; returns the next argument's index.
int parse_option(int argc, char** argv, int i, replay_settings* s)
{
	const char* option = argv[i];
	if (std::strcmp(option, "--sorted") == 0) {
		s->sorted = true;
		return i + 1;
	}
	if (i + 1 >= argc)
		replay_usage_and_exit();
	const char* value = argv[i + 1];
	// A value that doesn't parse, or --walk 0, falls through the chain to the usage text just as
	// an unknown option does.
	if (std::strcmp(option, "--models") == 0)
		s->models = parse_models(value);
	else if (std::strcmp(option, "--walk") == 0 && parse_count(value, &s->walk_strings) &&
		 s->walk_strings > 0)
		s->walk = true;
	else if (std::strcmp(option, "--repeat") == 0 && parse_count(value, &s->repeat))
		s->repeat_given = true;
	else
		replay_usage_and_exit();
	return i + 2;
}

replay_settings parse_arguments(int argc, char** argv)
{
	replay_settings s;
	// --models replaces this list as a whole rather than adding to it.
	s.models = parse_models(default_models);
	int i = 1;
	// Options end at the first argument without "--"; one placed after a path is counted as a path
	// and fails the count below.
	while (i < argc && std::strncmp(argv[i], "--", 2) == 0)
		i = parse_option(argc, argv, i, &s);
	// --walk and --repeat must come together or not at all, and --sorted needs them.
	if (argc - i != 2 || s.walk != s.repeat_given || (s.sorted && !s.walk))
		replay_usage_and_exit();
	s.branches_path = argv[i];
	s.strings_path = argv[i + 1];
	return s;
}

std::string read_file(const char* path)
{
	std::FILE* fp = std::fopen(path, "rb");
	if (fp == nullptr) {
		std::perror("unable to open file");
		std::exit(1);
	}
	std::string text;
	char buf[4096];
	std::size_t n = 0;
	while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
		text.append(buf, n);
	// fread gives 0 at the end of the file and on an error alike; ferror tells which it was.
	if (std::ferror(fp)) {
		std::perror("unable to read file");
		std::exit(1);
	}
	std::fclose(fp);
	return text;
}

[[noreturn]] void refuse(const char* path, const std::string& why)
{
	std::fprintf(stderr, "bitcount-replay: %s: %s\n", path, why.c_str());
	std::exit(2);
}

branch_layout read_layout(const char* path)
{
	branch_layout layout;
	std::string error;
	if (!parse_branches(read_file(path), &layout, &error))
		refuse(path, error);
	return layout;
}

// Trains the model with s.repeat walks whose tallies are thrown away, then counts one more:
// --repeat 3 plays the list four times and reports the fourth. Without --walk, repeat is 0 and the
// counted pass meets an untrained model.
order_run replay_order(const std::string& name, const branch_layout& layout, char* const* list,
		       std::uint64_t count, const replay_settings& s, const char* order)
{
	std::unique_ptr<replay_model> model = make_model(name);
	order_run run;
	// Just the pointer is kept, so order must outlive the report; the callers pass string
	// literals.
	run.order = order;
	run.counts = empty_counts(layout);
	replay_counts untallied = empty_counts(layout);
	for (std::uint64_t w = 0; w < s.repeat; w++)
		replay_strings(*model, layout, list, count, &untallied, false);
	replay_strings(*model, layout, list, count, &run.counts, s.walk);
	return run;
}

// Each model starts afresh for each order.
model_run replay_model_named(const std::string& name, const branch_layout& layout, char** list,
			     std::uint64_t count, const replay_settings& s)
{
	model_run run;
	run.name = name;
	// This model serves for its description alone; those that play are built in replay_order.
	run.configuration = make_model(name)->configuration();
	if (!s.walk) {
		run.orders.push_back(replay_order(name, layout, list, count, s, "file"));
		return run;
	}
	run.orders.push_back(replay_order(name, layout, list, s.walk_strings, s, "generated"));
	if (s.sorted) {
		// Sorts a copy of the pointers, so that the next model still finds list in the file's
		// order. Both orders hold the same first walk_strings strings.
		std::vector<char*> sorted(list, list + s.walk_strings);
		std::qsort(sorted.data(), sorted.size(), sizeof(char*), string_sort_func);
		run.orders.push_back(
			replay_order(name, layout, sorted.data(), s.walk_strings, s, "sorted"));
	}
	return run;
}

void check_strings(const replay_settings& s, const branch_layout& layout, char** list,
		   std::uint64_t count)
{
	// Has to be settled before the replay, which reads walk_strings entries of list without
	// looking at count.
	if (s.walk && s.walk_strings > count) {
		std::fprintf(stderr,
			     "bitcount-replay: %s has %llu strings, fewer than --walk %llu\n",
			     s.strings_path, static_cast<unsigned long long>(count),
			     static_cast<unsigned long long>(s.walk_strings));
		std::exit(1);
	}
	std::uint64_t length = 0;
	// Looks just at the strings that will be played: with --walk, one past the first walk_strings
	// may be too short for the layout.
	if (find_uncovered(layout, list, s.walk ? s.walk_strings : count, &length))
		refuse(s.branches_path, "no around events for a string of " +
						std::to_string(length) + " bytes in " +
						s.strings_path);
}

} // namespace

void replay_usage_and_exit()
{
	std::puts("usage");
	std::puts("<prog> [--models LIST] [--walk K --repeat W [--sorted]] BRANCHES STRINGS_FILE");
	std::puts("");
	std::puts("Plays the conditional branches string_bit_count runs for each string of");
	std::puts("STRINGS_FILE (read as `bitcount measure` reads it), as BRANCHES lays them out,");
	std::puts("through each predictor model of LIST, a comma list of:");
	std::printf("  %s\n", model_names);
	std::printf("(default %s). Each model starts afresh.\n", default_models);
	std::puts("With --walk, the first K strings are walked W times uncounted and then once");
	std::puts("counted, as the file orders them (generated) and, with --sorted, sorted.");
	std::puts("");
	std::puts(
		"BRANCHES has a line per branch: ADDRESS SITE TAKEN_WHEN ORDER [AFTER], with SITE");
	std::puts(
		"`bit N`, `byte loop` or `length check`; and `around before|after LENGTH ADDRESS");
	std::puts("TAKEN` lines of the branches around each string. A layout that can't be played");
	std::puts("exactly is refused with status 2.");
	std::puts("");
	std::puts("Prints one JSON object, counts being \"branches\", \"taken\" and");
	std::puts("\"mispredictions\": {\"branches_file\", \"strings_file\", \"strings\",");
	std::puts(" [\"walk\": K, \"repeat\": W,] \"models\": [{\"name\", \"configuration\",");
	std::puts(" the function's counts, \"sites\": [{\"site\", \"address\", counts}, ...],");
	std::puts(" \"around\": {counts}}, ...]}; with --walk each model has \"orders\":");
	std::puts(" [{\"order\", those counts and sites, \"misses_per_string\",");
	std::puts(" \"string_misses\": [...]}, ...] instead.");
	std::exit(1);
}

namespace {

int replay(int argc, char** argv)
{
	replay_settings s = parse_arguments(argc, argv);
	branch_layout layout = read_layout(s.branches_path);
	std::uint64_t count = 0;
	char** list = read_strings(s.strings_path, &count);
	check_strings(s, layout, list, count);

	replay_report report;
	report.branches_path = s.branches_path;
	report.strings_path = s.strings_path;
	report.string_count = count;
	report.walk = s.walk;
	report.walk_strings = s.walk_strings;
	report.repeat = s.repeat;
	// A name given twice in --models is played and reported twice.
	for (const std::string& name : s.models)
		report.models.push_back(replay_model_named(name, layout, list, count, s));
	write_report(stdout, report, layout);
	// Output may still sit in the buffer; flushing it here lets a full disk end in status 1 rather
	// than go unnoticed at exit.
	if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
		std::perror("write failed");
		std::exit(1);
	}
	return 0;
}

} // namespace

int replay_main(int argc, char** argv)
{
	// Memory that runs out in a container of the replay's ends it as it
	// ends the tool, where non_null_malloc finds none: status 7.
	try {
		return replay(argc, argv);
	} catch (const std::bad_alloc&) {
		std::fprintf(stderr, "non_malloc_failed: %s\n", std::strerror(ENOMEM));
		std::exit(7);
	}
}
