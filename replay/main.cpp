/*
 * Hands the process's arguments to replay_main and returns its exit status.
 */
#include "replay_command_line.hpp"

int main(int argc, char** argv)
{
	return replay_main(argc, argv);
}
