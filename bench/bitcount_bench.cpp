// Benchmarks of the counting loop in both orders, and of the work around
// it: reading a file, sorting it, and generating strings.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "measure.hpp"
#include "random_strings.hpp"
#include "read_strings.hpp"
#include "sort.hpp"

namespace {

constexpr std::uint64_t list_bytes = 8000000; // beyond what a predictor can learn

void free_list(char** list)
{
	for (char** s = list; *s != nullptr; s++)
		std::free(*s);
	std::free(list);
}

// About list_bytes of generated strings (newlines counted, as in a file),
// sorted or as generated. Sorted strings are copied anew in their order:
// measure reads a sorted file, so its strings lie in memory in sorted
// order, and sorting only the pointers would time cache misses instead.
char** strings_of(std::uint32_t min, std::uint32_t max, bool sorted, std::uint64_t* count)
{
	*count = list_bytes * 2 / (min + max + 2);
	std::srand(1);
	char** list = random_strings(*count, min, max);
	if (sorted) {
		std::qsort(list, *count, sizeof(char*), string_sort_func);
		// All copies first: a copy made after a free would reuse the
		// freed block, which lies anywhere.
		std::vector<char*> old(list, list + *count);
		for (std::uint64_t i = 0; i < *count; i++)
			list[i] = strdup(old[i]);
		for (char* s : old)
			std::free(s);
	}
	return list;
}

void BM_string_bit_count(benchmark::State& state)
{
	auto min = static_cast<std::uint32_t>(state.range(0));
	auto max = static_cast<std::uint32_t>(state.range(1));
	std::uint64_t count = 0;
	char** list = strings_of(min, max, state.range(2) != 0, &count);
	std::uint64_t bytes = 0;
	for (std::uint64_t i = 0; i < count; i++)
		bytes += std::strlen(list[i]);

	for (auto _ : state)
		benchmark::DoNotOptimize(list_bit_count(list));
	state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
	state.counters["strings"] = static_cast<double>(count);
	state.counters["bytes"] = static_cast<double>(bytes);
	state.SetLabel(state.range(2) != 0 ? "sorted" : "unsorted");
	free_list(list);
}
BENCHMARK(BM_string_bit_count)
	->ArgNames({"min", "max", "sorted"})
	->ArgsProduct({{1}, {1, 5, 30}, {0, 1}})
	->Args({10, 1000, 0})
	->Args({10, 1000, 1})
	->Unit(benchmark::kMillisecond);

// A generated file of the given number of lines of 1 to 50 bytes.
class generated_file {
      public:
	explicit generated_file(std::uint64_t lines)
	{
		char name[] = "/tmp/bitcount-bench-XXXXXX";
		int fd = mkstemp(name);
		if (fd < 0)
			std::abort();
		path_ = name;
		std::FILE* f = fdopen(fd, "w");
		std::srand(1);
		char** list = random_strings(lines, 1, 50);
		for (char** s = list; *s != nullptr; s++) {
			std::fputs(*s, f);
			std::fputc('\n', f);
		}
		bytes_ = static_cast<std::uint64_t>(std::ftell(f));
		std::fclose(f);
		free_list(list);
	}
	~generated_file() { unlink(path_.c_str()); }
	generated_file(const generated_file&) = delete;
	generated_file& operator=(const generated_file&) = delete;

	const char* path() const { return path_.c_str(); }
	std::uint64_t bytes() const { return bytes_; }

      private:
	std::string path_;
	std::uint64_t bytes_ = 0;
};

void set_throughput(benchmark::State& state, const generated_file& file)
{
	state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.bytes()));
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_read_strings(benchmark::State& state)
{
	generated_file file(static_cast<std::uint64_t>(state.range(0)));
	for (auto _ : state) {
		char** list = read_strings(file.path(), nullptr);
		state.PauseTiming();
		free_list(list);
		state.ResumeTiming();
	}
	set_throughput(state, file);
}
BENCHMARK(BM_read_strings)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The sort command's steps, with standard output sent to /dev/null.
void BM_sort(benchmark::State& state)
{
	generated_file file(static_cast<std::uint64_t>(state.range(0)));
	std::fflush(stdout);
	int saved = dup(1);
	int null = open("/dev/null", O_WRONLY);
	for (auto _ : state) {
		dup2(null, 1);
		std::uint64_t count = 0;
		char** list = read_strings(file.path(), &count);
		std::qsort(list, count, sizeof(char*), string_sort_func);
		for (std::uint64_t i = 0; i < count; i++)
			std::puts(list[i]);
		std::fflush(stdout);
		dup2(saved, 1);
		state.PauseTiming();
		free_list(list);
		state.ResumeTiming();
	}
	close(null);
	close(saved);
	set_throughput(state, file);
}
BENCHMARK(BM_sort)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_random_strings(benchmark::State& state)
{
	auto n = static_cast<std::uint64_t>(state.range(0));
	std::uint64_t bytes = 0;
	for (auto _ : state) {
		std::srand(1);
		char** list = random_strings(n, 1, 50);
		state.PauseTiming();
		bytes = 0;
		for (char** s = list; *s != nullptr; s++)
			bytes += std::strlen(*s) + 1;
		free_list(list);
		state.ResumeTiming();
	}
	// Bytes as a file of them would hold, newlines included.
	state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
	state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_random_strings)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
