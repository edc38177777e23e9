#include "command_line.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "generate.hpp"
#include "measure.hpp"
#include "sort.hpp"

namespace {

struct command {
	const char* name;
	int argc; // the whole count, the program's name included
	void (*run)(char** args);
};

// Matched in this order; matches are exact, so the order can't change
// which command runs.
constexpr command commands[] = {
	{"measure", 3, [](char** args) { measure_command(args[0]); }},
	{"generate", 5, [](char** args) { generate_command(args[0], args[1], args[2]); }},
	{"sort", 3, [](char** args) { sort_command(args[0]); }},
};

} // namespace

void usage_and_exit()
{
	std::puts("usage");
	std::puts("<prog> measure <filename>");
	std::puts("<prog> sort <filename>");
	std::puts("<prog> generate <n> <min> <max>");
	std::exit(1);
}

int bitcount_main(int argc, char** argv)
{
	if (argc < 2)
		usage_and_exit();

	for (const command& c : commands) {
		if (std::strcmp(argv[1], c.name) != 0)
			continue;
		if (argc != c.argc)
			usage_and_exit();
		c.run(argv + 2);
		// A report that never reached its reader is no success.
		if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
			std::perror("write failed");
			std::exit(1);
		}
		return 0;
	}
	usage_and_exit();
}
