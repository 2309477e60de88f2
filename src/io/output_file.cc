/*
 * Writes a file under a temporary name and puts it in place only when complete. create() makes the
 * temporary, write() gathers bytes and flushes large amounts, and close() flushes the rest and
 * renames. A non-empty `temporary_` means that the file is still unfinished; destroying the object
 * then removes it and leaves the target path as it was.
 */
#include "io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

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
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return std::unexpected(path + " is a symbolic link");
    if (!S_ISREG(st.st_mode)) return std::unexpected(path + " is not a regular file");
  } else if (errno != ENOENT) {
    return std::unexpected(os_text(errno));
  }
  // mkostemp creates the file exclusively (never through a link) with mode
  // 0600. A link planted at the path after the check is replaced by the
  // rename, not followed.
  std::string temporary = path + ".tmp-XXXXXX";
  // Fills in the X's of `temporary` in place. The name lies beside the target, which keeps the
  // later rename within one directory.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_text(errno));
  return OutputFile(fd, path, std::move(temporary));
}

// Emptying the source's descriptor and temporary name keeps its destructor from closing or
// deleting the file that moved here.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      temporary_(std::exchange(other.temporary_, {})),
      buffer_(std::move(other.buffer_)) {}

OutputFile::~OutputFile() { discard(); }

// Both members are reset as they are used, so a second call does nothing.
void OutputFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) ::unlink(std::exchange(temporary_, {}).c_str());
}

std::expected<void, std::string> OutputFile::write(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= kBufferBytes) return flush();
  return {};
}

std::expected<void, std::string> OutputFile::flush() {
  std::size_t done = 0;
  // One write may take only part of the buffer; `done` carries on from there.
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
  if (temporary_.empty()) return {};
  auto flushed = flush();
  const int rc = ::close(std::exchange(fd_, -1));
  // Saved before later calls can change it; it counts only when `rc` is not 0.
  const int err = errno;
  // An earlier flush error is kept over one from closing. An interrupted close does not count as a
  // failure.
  if (flushed && rc != 0 && err != EINTR) flushed = std::unexpected(os_text(err));
  if (flushed && ::rename(temporary_.c_str(), path_.c_str()) != 0) flushed = std::unexpected(os_text(errno));
  if (!flushed) {
    discard();
    return flushed;
  }
  // From here the destructor has nothing to delete, and another close() returns at once.
  temporary_.clear();
  return {};
}

}  // namespace kavrodb::io::copy
