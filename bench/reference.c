/*
 * The generate and measure steps in plain C with the same C library calls
 * as bitcount, so that timing both whole processes side by side shows what
 * the C++ build adds around those calls.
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

static int32_t bit_count(const char* s)
{
	int32_t len = (int32_t)strlen(s);
	int32_t count = 0;
	for (int32_t i = 0; i < len; i++) {
		unsigned char b = (unsigned char)s[i];
		for (int j = 0; j < 8; j++) {
			if ((b >> j) & 1U) {
				__asm__ volatile("" : "+r"(count));
				count++;
			}
		}
	}
	return count;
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

static int measure(const char* path)
{
	FILE* fp = fopen(path, "r");
	if (fp == NULL) {
		perror("unable to open file");
		return 1;
	}
	char* buf = xmalloc(1024);
	uint64_t bytes = 128, n = 0;
	char** list = xmalloc(bytes);
	list[0] = NULL;
	while (!feof(fp) && fgets(buf, 1024, fp) != NULL) {
		if (buf[0] == '\0' || buf[0] == '\n')
			continue;
		uint64_t len = strcspn(buf, "\n");
		buf[len] = '\0';
		char* e = xmalloc(len + 1);
		memcpy(e, buf, len + 1);
		if (++n + 1 > bytes / sizeof(char*)) {
			list = realloc(list, bytes *= 2);
			if (list == NULL) {
				perror("allocation failed");
				return 1;
			}
		}
		list[n - 1] = e;
		list[n] = NULL;
	}
	fclose(fp);

	clock_t start = clock();
	uint64_t total = 0;
	for (char** s = list; *s != NULL; s++)
		total += (uint64_t)(int64_t)bit_count(*s);
	clock_t end = clock();
	printf("measure file: <%s>\n", path);
	printf("counter = %llu\n", (unsigned long long)total);
	printf("time = %lf ms\n", (double)(end - start) / 1000000.0 * 1000.0);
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
