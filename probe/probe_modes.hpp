#pragma once

#include "hardware_counters.hpp"
#include "pinning.hpp"
#include "probe_report.hpp"

// The probe's three modes. Each pins the process to the processor it runs
// on before anything is timed, writes its report on standard output, and
// ends the process on a miscount or a failed write.

// The same strings walked again and again: what the predictor can learn.
void run_walk(const walk_settings& settings);

// Fresh strings walked until their times go flat: how fast it learns.
void run_curve(const curve_settings& settings);

// One branch per byte over random and predictable bytes: what a miss costs.
void run_miss_cost(const miss_cost_settings& settings);

// What every report says of how it was timed; counters may be null.
probe_environment environment_of(const cpu_pinning& pinning, const branch_counters* counters);

// Ends the process with status 1 when the report didn't reach stdout.
void check_written();
