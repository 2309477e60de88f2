/*
 * Opens a path, retrying when a signal interrupts the call, and classifies the resulting
 * descriptor with fstat.
 */
#include "store/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kavrodb::store {

std::expected<OpenedFile, int> open_without_waiting(const std::string& path, int flags, mode_t mode) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  return OpenedFile{fd, S_ISREG(st.st_mode)};
}

}  // namespace kavrodb::store
