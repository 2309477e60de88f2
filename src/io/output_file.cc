#include "io/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "io/os_error.h"

namespace kavrodb::io::copy {

namespace {
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
}

std::string join_path(std::string_view directory, std::string_view name) {
  std::string out(directory);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::expected<OutputFile, std::string> OutputFile::create(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(os_text(errno));
  return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(other.fd_), buffer_(std::move(other.buffer_)) {
  other.fd_ = -1;
}

OutputFile::~OutputFile() { (void)close(); }

std::expected<void, std::string> OutputFile::write(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= kBufferBytes) return flush();
  return {};
}

std::expected<void, std::string> OutputFile::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      buffer_.clear();
      return std::unexpected(os_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return {};
}

std::expected<void, std::string> OutputFile::close() {
  if (fd_ < 0) return {};
  auto flushed = flush();
  const int rc = ::close(fd_);
  const int err = errno;
  fd_ = -1;
  if (!flushed) return flushed;
  if (rc != 0 && err != EINTR) return std::unexpected(os_text(err));
  return {};
}

}  // namespace kavrodb::io::copy
