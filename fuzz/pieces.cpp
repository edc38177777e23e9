#include "pieces.hpp"

#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace bitcount_fuzz {

std::string file_content(const std::uint8_t* data, std::size_t size)
{
	std::string s;
	for (std::size_t i = 0; i < size; i++) {
		if (data[i] == 0xfe && i + 1 < size) {
			s.append(1019 + data[i + 1] % 8, static_cast<char>('a' + data[i + 1] % 26));
			i++;
		} else {
			s += static_cast<char>(data[i]);
		}
	}
	return s;
}

std::vector<std::string> expected_entries(const std::string& content)
{
	std::vector<std::string> entries;
	std::size_t pos = 0;
	while (pos < content.size()) {
		std::size_t end = pos;
		while (end < content.size() && end - pos < 1023) {
			if (content[end++] == '\n')
				break;
		}
		std::string piece = content.substr(pos, end - pos);
		pos = end;
		if (piece[0] == '\0' || piece[0] == '\n')
			continue;
		entries.push_back(piece.substr(0, piece.find_first_of(std::string("\n\0", 2))));
	}
	return entries;
}

std::string path_holding(const std::string& content)
{
	static int fd = -1;
	if (fd < 0) {
		fd = memfd_create("bitcount-fuzz", 0);
		if (fd < 0) {
			std::perror("memfd_create");
			std::abort();
		}
	}
	if (ftruncate(fd, 0) != 0 ||
	    pwrite(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) {
		std::perror("writing the fuzz file");
		std::abort();
	}
	return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace bitcount_fuzz
