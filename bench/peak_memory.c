/*
 * Runs a command and prints its peak resident memory on standard error, as
 * a last line "peak_rss_kib N"; exits with the command's status. A process
 * started from Python carries the Python process's peak into its own
 * figure, because the kernel keeps the peak across exec; forked from this
 * small program instead, the command's figure is its own.
 *
 *   peak_memory COMMAND [ARG...]
 */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
	if (argc < 2) {
		fputs("usage: peak_memory COMMAND [ARG...]\n", stderr);
		return 2;
	}
	pid_t pid = fork();
	if (pid < 0) {
		perror("fork");
		return 2;
	}
	if (pid == 0) {
		execvp(argv[1], argv + 1);
		perror(argv[1]);
		_exit(127);
	}
	int status = 0;
	struct rusage usage;
	if (wait4(pid, &status, 0, &usage) < 0) {
		perror("wait4");
		return 2;
	}
	fprintf(stderr, "peak_rss_kib %ld\n", usage.ru_maxrss);
	if (WIFEXITED(status))
		return WEXITSTATUS(status);
	return 128 + WTERMSIG(status);
}
