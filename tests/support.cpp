/*
 * Runs a program in a child process and gathers its output, exit status and processor time, and
 * gives tests scratch directories and a memory limit. run() opens the output files before it
 * forks; the child redirects itself to them and calls execv, and the parent reads them back only
 * after wait4 returns. Because they are files, not pipes, a child with much output can't block on
 * a full pipe while the parent waits.
 */
#include "support.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bitcount_test {

namespace {

std::string read_all(int fd)
{
	std::string s;
	char buf[65536];
	// The child's descriptor shares this file offset, which its writes left at the end, so reading
	// must first rewind.
	lseek(fd, 0, SEEK_SET);
	for (;;) {
		ssize_t n = read(fd, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		s.append(buf, static_cast<std::size_t>(n));
	}
	return s;
}

double milliseconds(const timeval& t)
{
	return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

int temp_fd()
{
	std::FILE* f = std::tmpfile();
	if (f == nullptr)
		throw std::runtime_error("tmpfile failed");
	// The duplicate keeps the nameless temporary file alive after fclose; it vanishes once the
	// last descriptor closes.
	int fd = dup(fileno(f));
	std::fclose(f);
	return fd;
}

} // namespace

scratch_dir::scratch_dir()
{
	std::string templ =
		(std::filesystem::temp_directory_path() / "bitcount-test-XXXXXX").string();
	if (mkdtemp(templ.data()) == nullptr)
		throw std::runtime_error("mkdtemp failed");
	path_ = templ;
}

scratch_dir::~scratch_dir()
{
	// With an error code, remove_all reports a failed removal there instead of throwing from the
	// destructor.
	std::error_code ec;
	std::filesystem::remove_all(path_, ec);
}

std::string scratch_dir::write(const std::string& name, const std::string& content) const
{
	std::string full = path_ + "/" + name;
	std::FILE* f = std::fopen(full.c_str(), "wb");
	if (f == nullptr || std::fwrite(content.data(), 1, content.size(), f) != content.size() ||
	    std::fclose(f) != 0)
		throw std::runtime_error("can't write " + full);
	return full;
}

void limit_address_space(std::uint64_t bytes)
{
	// Sets the soft and hard limits alike, so an unprivileged process can't raise its limit again.
	rlimit lim{bytes, bytes};
	if (setrlimit(RLIMIT_AS, &lim) != 0) {
		std::perror("setrlimit");
		std::_Exit(99);
	}
}

run_result run(const std::string& program, const std::vector<std::string>& args,
	       const run_options& options)
{
	int out_fd = options.stdout_to_dev_full ? open("/dev/full", O_WRONLY) : temp_fd();
	int err_fd = temp_fd();
	if (out_fd < 0)
		throw std::runtime_error("can't open the child's standard output");

	std::vector<char*> argv;
	argv.push_back(const_cast<char*>(program.c_str()));
	for (const std::string& a : args)
		argv.push_back(const_cast<char*>(a.c_str()));
	argv.push_back(nullptr);

	pid_t pid = fork();
	if (pid < 0)
		throw std::runtime_error("fork failed");
	if (pid == 0) {
		// _Exit skips flushing stdio buffers copied from the parent, which would print its pending
		// text twice. Statuses 96 to 99 tell which setup step failed.
		if (dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
			std::_Exit(98);
		int in = open("/dev/null", O_RDONLY);
		dup2(in, 0);
		if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
			std::_Exit(97);
		if (options.address_space != 0)
			limit_address_space(options.address_space);
		execv(program.c_str(), argv.data());
		std::_Exit(96);
	}

	int wstatus = 0;
	rusage usage{};
	while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
	}
	run_result r;
	r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
	r.cpu_ms = milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
	// /dev/full was opened for writing only, so there is nothing to read back and out stays empty.
	if (!options.stdout_to_dev_full)
		r.out = read_all(out_fd);
	r.err = read_all(err_fd);
	close(out_fd);
	close(err_fd);
	return r;
}

void OutOfMemoryTest::SetUp()
{
	if (under_asan)
		GTEST_SKIP()
			<< "AddressSanitizer reserves more address space than the limit allows";
}

run_options OutOfMemoryTest::limited()
{
	run_options o;
	o.address_space = address_space;
	return o;
}

void OutOfMemoryTest::expect_status_7(const run_result& r)
{
	EXPECT_EQ(r.status, 7);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, message);
}

} // namespace bitcount_test
