#pragma once

#include <cstdint>

// Returns size bytes from malloc. When malloc has none to give, reports
// "non_malloc_failed" through perror and ends the process with status 7.
void* non_null_malloc(std::uint64_t size);
