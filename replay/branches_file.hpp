#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The conditional branches of string_bit_count and the ones around it, as
// the experiment reads them off a build, in a BRANCHES file:
//
//   # a comment; blank lines are skipped
//   ADDRESS SITE TAKEN_WHEN ORDER [AFTER]
//   around before|after LENGTH ADDRESS TAKEN
//   around before|after LENGTH - -
//   loop top
//
// A branch line gives one conditional branch: ADDRESS in hex (0x14e6) or
// decimal; SITE `bit N` (N 0 to 7), `byte loop` or `length check`;
// TAKEN_WHEN `set` or `clear` for a bit, `continue` or `exit` for the
// byte loop and the length check; ORDER its place among the branches that
// run for each byte (the bits 0 up, the byte loop after them all), `-` for
// the length check. A bit tested by two copies, one reached after the
// previous test in ORDER found its bit set and one after it found it
// clear, gives AFTER as `set` or `clear` on each copy; a single copy gives
// `-` or nothing.
//
// An around line is one event of the branches that run before or after
// each string of LENGTH bytes (the caller's loop, strlen): ADDRESS and
// TAKEN (1 or 0), played in the file's order; `- -` lists none for that
// length. The lengths of either kind must run without a gap; a string
// longer than the longest listed plays the longest's.
//
// `loop top` says that the byte loop's branch also runs before the first
// byte (a loop tested at its top, as at -O0), not only after each.

enum class site_kind : std::uint8_t { bit, byte_loop, length_check };

struct branch_site {
	std::uint64_t address = 0;
	site_kind kind = site_kind::bit;
	int bit = -1;          // 0 to 7 for a bit test
	bool taken_on = false; // taken when the bit is set, or when counting goes on
	int order = -1;        // place per byte; -1 for the length check
	int after = -1;        // for one of two copies: the previous bit's value before it
};

struct around_event {
	std::uint64_t address = 0;
	bool taken = false;
};

// The events around strings of each length from first_length on.
struct around_table {
	std::uint64_t first_length = 0;
	std::vector<std::vector<around_event>> by_length;

	// The events for a string of length bytes, or null when the table
	// starts above length.
	const std::vector<around_event>* for_length(std::uint64_t length) const;
};

// One bit test of each byte: the site run when the previous test's bit
// was clear, and when it was set (the same site but for copies).
struct bit_step {
	int bit = 0;
	std::uint32_t site[2] = {0, 0};
};

struct branch_layout {
	std::vector<branch_site> sites; // the file's order
	std::uint32_t length_check = 0; // index into sites
	std::uint32_t byte_loop = 0;
	bool loop_tested_first = false;
	std::vector<bit_step> bit_steps; // in their order per byte
	around_table before, after;
};

// Reads a BRANCHES file's text into *layout. A text that names a branch
// the replay can't place, or misses one it needs, is refused: false, with
// *error saying why on one line (and on which line of the text).
bool parse_branches(const std::string& text, branch_layout* layout, std::string* error);

// "bit 3", "byte loop" or "length check".
std::string site_name(const branch_site& site);
