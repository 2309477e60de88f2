#include "io/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/os_error.h"
#include "store/regular_file.h"

namespace kavrodb::io::copy {

namespace {

using store::open_without_waiting;

// Reads of a regular file's descriptor wait as usual from here on.
int reads_wait(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

std::expected<int, std::string> open_regular_file(const std::string& path) {
  auto opened = open_without_waiting(path, O_RDONLY);
  if (!opened) return std::unexpected(os_text(opened.error()));
  auto [fd, regular] = *opened;
  if (!regular) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  return reads_wait(fd);
}

std::expected<std::optional<int>, std::string> open_regular_file_if_present(const std::string& path) {
  auto opened = open_without_waiting(path, O_RDONLY);
  if (!opened) {
    // Only a regular file that is there counts as a failure; stat never waits.
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      return std::unexpected(os_text(opened.error()));
    return std::nullopt;
  }
  auto [fd, regular] = *opened;
  if (!regular) {
    ::close(fd);
    return std::nullopt;
  }
  return reads_wait(fd);
}

}  // namespace kavrodb::io::copy
