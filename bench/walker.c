/*
 * A walker written apart from bitcount-probe, to check its capacity and
 * miss-cost figures: the same strings (generate's, from an unseeded rand),
 * the same loop shape (a conditional branch per bit, the bytes one after
 * another), but its own code throughout.
 *
 *   walker knee <min> <max> <repeat> <pairs> <k>...
 *       for each k: the median over <pairs> of generated/sorted ns of the
 *       walk after <repeat> untimed walks, one line "k ratio gen_ns sorted_ns"
 *   walker miss-cost <bytes> <repetitions>
 *       ns per mispredicted branch: a branch per byte over random bytes
 *       against the same over zero and all-one bytes, one line per repetition
 */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>

static double now_ns(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

/* A branch per bit, the eight written out, each kept a branch by the empty
 * asm in its taken arm: the loop shape the tool times. */
#define TEST_BIT(j)                                                                                \
	do {                                                                                       \
		if ((b >> (j)) & 1u) {                                                             \
			__asm__ volatile("" : "+r"(n));                                            \
			n++;                                                                       \
		}                                                                                  \
	} while (0)

static __attribute__((noinline)) int bits_of(const unsigned char* s)
{
	int n = 0;
	int len = (int)strlen((const char*)s);
	if (len <= 0)
		return 0;
	for (int i = 0; i < len; i++) {
		unsigned b = s[i];
		TEST_BIT(0);
		TEST_BIT(1);
		TEST_BIT(2);
		TEST_BIT(3);
		TEST_BIT(4);
		TEST_BIT(5);
		TEST_BIT(6);
		TEST_BIT(7);
	}
	return n;
}

/* One function for the untimed walks and the timed one: the same branches at
 * the same addresses, as the predictor learned them. */
static __attribute__((noinline)) uint64_t walk(char** list, size_t k)
{
	uint64_t total = 0;
	for (size_t i = 0; i < k; i++)
		total += (uint64_t)bits_of((const unsigned char*)list[i]);
	return total;
}

static int by_bytes(const void* a, const void* b)
{
	return strcmp(*(char* const*)a, *(char* const*)b);
}

static int by_value(const void* a, const void* b)
{
	double x = *(const double*)a, y = *(const double*)b;
	return (x > y) - (x < y);
}

static double median(double* v, int n)
{
	qsort(v, (size_t)n, sizeof *v, by_value);
	return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* The strings `bitcount generate k min max` prints: rand is never seeded. */
static char** strings(size_t k, unsigned lo, unsigned hi)
{
	char** list = malloc(k * sizeof *list);
	for (size_t i = 0; i < k; i++) {
		unsigned len = lo + (unsigned)rand() % (hi - lo + 1);
		list[i] = malloc(len + 1);
		for (unsigned j = 0; j < len; j++)
			list[i][j] = (char)(33 + rand() % 95);
		list[i][len] = 0;
	}
	return list;
}

static double timed(char** list, size_t k, int repeat, uint64_t* sink)
{
	for (int r = 0; r < repeat; r++)
		*sink += walk(list, k);
	double t0 = now_ns();
	*sink += walk(list, k);
	return (now_ns() - t0) / (double)k;
}

static int knee(int argc, char** argv)
{
	unsigned lo = (unsigned)atoi(argv[2]), hi = (unsigned)atoi(argv[3]);
	int repeat = atoi(argv[4]), pairs = atoi(argv[5]);
	uint64_t sink = 0;
	for (int a = 6; a < argc; a++) {
		size_t k = (size_t)atol(argv[a]);
		srand(1); /* glibc's unseeded state */
		char** gen = strings(k, lo, hi);
		char** srt = malloc(k * sizeof *srt);
		memcpy(srt, gen, k * sizeof *srt);
		qsort(srt, k, sizeof *srt, by_bytes);
		double* ratio = malloc((size_t)pairs * sizeof *ratio);
		double* g = malloc((size_t)pairs * sizeof *g);
		double* s = malloc((size_t)pairs * sizeof *s);
		timed(gen, k, repeat, &sink); /* a warm-up of each, not kept */
		timed(srt, k, repeat, &sink);
		for (int p = 0; p < pairs; p++) {
			g[p] = timed(gen, k, repeat, &sink);
			s[p] = timed(srt, k, repeat, &sink);
			ratio[p] = g[p] / s[p];
		}
		printf("%zu %.4f %.3f %.3f\n", k, median(ratio, pairs), median(g, pairs),
		       median(s, pairs));
		for (size_t i = 0; i < k; i++)
			free(gen[i]);
		free(gen), free(srt), free(ratio), free(g), free(s);
	}
	return sink == 42; /* keeps the walks */
}

static __attribute__((noinline)) uint64_t branch_per_byte(const unsigned char* b, size_t n)
{
	uint64_t count = 0;
	for (size_t i = 0; i < n; i++) {
		if (b[i] & 1) {
			__asm__ volatile("");
			count++;
		}
	}
	return count;
}

static int miss_cost(char** argv)
{
	size_t n = (size_t)atol(argv[2]);
	int reps = atoi(argv[3]);
	unsigned char* random = malloc(n);
	unsigned char* zeros = calloc(n, 1);
	unsigned char* ones = malloc(n);
	memset(ones, 0xff, n);
	for (size_t done = 0; done < n;)
		done += (size_t)getrandom(random + done, n - done, 0);
	uint64_t sink = 0;
	for (int r = 0; r < reps; r++) {
		double t[3];
		unsigned char* bufs[3] = {random, zeros, ones};
		for (int i = 0; i < 3; i++) {
			double t0 = now_ns();
			sink += branch_per_byte(bufs[i], n);
			t[i] = now_ns() - t0;
		}
		printf("%.4f\n", (t[0] - (t[1] + t[2]) / 2) / ((double)n / 2));
	}
	return sink == 42;
}

int main(int argc, char** argv)
{
	if (argc >= 7 && strcmp(argv[1], "knee") == 0)
		return knee(argc, argv);
	if (argc == 4 && strcmp(argv[1], "miss-cost") == 0)
		return miss_cost(argv);
	fputs("usage: walker knee <min> <max> <repeat> <pairs> <k>...\n"
	      "       walker miss-cost <bytes> <repetitions>\n",
	      stderr);
	return 2;
}
