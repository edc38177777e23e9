/*
 * Hands the arguments to bitcount_main and returns its status.
 */
#include "command_line.hpp"

int main(int argc, char** argv)
{
	return bitcount_main(argc, argv);
}
