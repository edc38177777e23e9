#pragma once

// Prints the usage text on standard output and ends the process with
// status 1.
[[noreturn]] void usage_and_exit();

// Runs the command named by argv[1] with the arguments after it and
// returns the process's exit status, 0; misuse, and failures met on the
// way, end the process where they happen.
int bitcount_main(int argc, char** argv);
