#pragma once

// Prints the usage text, which lists every mode, on standard output and
// ends the process with status 1.
[[noreturn]] void probe_usage_and_exit();

// Runs the mode that the command line names and returns the exit status,
// 0; misuse, miscounted walks and failures end the process where they
// happen.
int probe_main(int argc, char** argv);
