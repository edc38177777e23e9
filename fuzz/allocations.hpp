// Keeps track of what the library allocates, so that a fuzz target can
// give back, after each input, the memory that the tool itself never
// frees. The fuzz executables are linked with --wrap=malloc and
// --wrap=realloc; only the library's own calls are wrapped.
#pragma once

namespace bitcount_fuzz {

// Starts recording the blocks that wrapped calls allocate. Only calls made
// while recording are kept, so that anything else linked into the fuzz
// executable keeps its memory.
void track_library_allocations();

// Frees every block recorded since tracking began, and stops recording.
void free_library_allocations();

} // namespace bitcount_fuzz
