#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "branches_file.hpp"
#include "replay.hpp"

// One order's counted replay: the file's whole list, or a walk's last.
struct order_run {
	const char* order = "file"; // "file", "generated" or "sorted"
	replay_counts counts;
};

struct model_run {
	std::string name;
	std::string configuration;
	std::vector<order_run> orders;
};

struct replay_report {
	const char* branches_path = "";
	const char* strings_path = "";
	std::uint64_t string_count = 0;
	bool walk = false; // the first walk_strings walked repeat times before the counted walk
	std::uint64_t walk_strings = 0;
	std::uint64_t repeat = 0;
	std::vector<model_run> models;
};

// Writes the report as one JSON object and a newline.
void write_report(std::FILE* out, const replay_report& report, const branch_layout& layout);
