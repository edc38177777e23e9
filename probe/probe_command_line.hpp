#pragma once

// Prints the usage text on standard output and ends the process with
// status 1.
[[noreturn]] void probe_usage_and_exit();

// Runs the probe on its command line and returns the exit status, 0;
// misuse, a disagreement between the orders' counts and failures end the
// process where they happen.
int probe_main(int argc, char** argv);
