/*
 * The generate and measure steps in plain C, with the same C library calls
 * as bitcount and the same counting loop, so that timing both whole
 * processes side by side shows what the C++ build adds around them.
 *
 *   reference generate N MIN MAX
 *   reference measure FILE
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void* xmalloc(uint64_t size)
{
	void* p = malloc(size);
	if (p == NULL) {
		perror("non_malloc_failed");
		exit(7);
	}
	return p;
}

/*
 * The tool's string_bit_count: kept out of line, eight conditional branches
 * a byte unrolled, and the empty asm on the taken path so that the test
 * stays a branch; the build gives this file the same no-vectorise flags.
 */
__attribute__((noinline)) int32_t string_bit_count(const char* string)
{
	int32_t len = (int32_t)strlen(string);
	if (len <= 0)
		return 0;

	int32_t count = 0;
	for (int32_t i = 0; i < len; i++) {
		unsigned char byte = (unsigned char)string[i];
#pragma GCC unroll 8
		for (int j = 0; j < 8; j++) {
			if (((byte >> j) & 1U) != 0) {
				__asm__ volatile("" : "+r"(count));
				count++;
			}
		}
	}
	return count;
}

static uint64_t list_bit_count(char** list)
{
	uint64_t total = 0;
	for (char** s = list; *s != NULL; s++)
		total += (uint64_t)(int64_t)string_bit_count(*s);
	return total;
}

static int generate(uint32_t n, uint32_t min, uint32_t max)
{
	char** list = xmalloc(((uint64_t)n + 1) * sizeof(char*));
	for (uint32_t i = 0; i < n; i++) {
		uint32_t len = (uint32_t)(min + (uint64_t)rand() % ((uint64_t)max - min + 1));
		char* w = xmalloc((uint64_t)len + 1);
		for (uint32_t k = 0; k < len; k++)
			w[k] = (char)(33 + rand() % 95);
		w[len] = '\0';
		list[i] = w;
	}
	list[n] = NULL;
	for (uint32_t i = 0; i < n; i++)
		puts(list[i]);
	return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}

static uint64_t remove_newline(char* text)
{
	size_t n = strcspn(text, "\n");
	text[n] = '\0';
	return n;
}

/* The tool's read_strings, call for call. */
static char** read_strings(const char* path)
{
	FILE* fp = fopen(path, "r");
	if (fp == NULL) {
		perror("unable to open file");
		exit(1);
	}

	char* buf = xmalloc(1024);
	uint64_t list_bytes = 16 * sizeof(char*);
	char** list = xmalloc(list_bytes);
	list[0] = NULL;
	uint64_t n = 0;

	while (!feof(fp)) {
		if (fgets(buf, 1024, fp) == NULL)
			break;
		if (buf[0] == '\0' || buf[0] == '\n')
			continue;

		uint64_t len = remove_newline(buf);
		char* entry = xmalloc(len + 1);
		memcpy(entry, buf, len + 1);

		n++;
		if (n + 1 > list_bytes / sizeof(char*)) {
			void* grown = realloc(list, list_bytes * 2);
			if (grown == NULL) {
				perror("allocation failed");
				exit(1);
			}
			list = grown;
			list_bytes *= 2;
		}
		list[n - 1] = entry;
		list[n] = NULL;
	}

	if (ferror(fp)) {
		perror("unable to read file");
		exit(1);
	}
	fclose(fp);
	return list;
}

static int measure(const char* path)
{
	char** list = read_strings(path);

	clock_t start = clock();
	uint64_t total = list_bit_count(list);
	clock_t end = clock();

	double ms = (double)(end - start) / 1000000.0 * 1000.0;
	printf("measure file: <%s>\n", path);
	printf("counter = %llu\n", (unsigned long long)total);
	printf("time = %lf ms\n", ms);
	return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}

int main(int argc, char** argv)
{
	unsigned n, min, max;
	if (argc == 5 && strcmp(argv[1], "generate") == 0 && sscanf(argv[2], "%u", &n) == 1 &&
	    sscanf(argv[3], "%u", &min) == 1 && sscanf(argv[4], "%u", &max) == 1)
		return generate(n, min, max);
	if (argc == 3 && strcmp(argv[1], "measure") == 0)
		return measure(argv[2]);
	fprintf(stderr, "usage: reference generate N MIN MAX | reference measure FILE\n");
	return 1;
}
