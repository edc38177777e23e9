#pragma once

// Prints the usage text on standard output and ends the process with
// status 1.
[[noreturn]] void replay_usage_and_exit();

// Runs the replay on its command line and returns the exit status, 0.
// Misuse ends the process with status 1, as do files that can't be read;
// a BRANCHES file the replay can't play exactly, with status 2.
int replay_main(int argc, char** argv);
