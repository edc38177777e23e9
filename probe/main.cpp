/*
 * Hands the command line to probe_main and returns its status.
 */
#include "probe_command_line.hpp"

int main(int argc, char** argv)
{
	return probe_main(argc, argv);
}
