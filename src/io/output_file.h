// A file of an export, written from the start through a buffer of its own.
//
// It is written under a temporary name beside its path and takes the path's
// place only when it is closed: the temporary is created anew with mode 0600
// (the database files' mode, whatever the umask), so no link planted at
// either name is followed, and a link or a second hard link at the path is
// never written through. A file that fails or is dropped unclosed leaves the
// path as it was.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kavrodb::io::copy {

// `name` inside `directory`: "dir/name", with no second "/" when the
// directory ends in one, and `name` alone for an empty directory.
std::string join_path(std::string_view directory, std::string_view name);

class OutputFile {
 public:
  // Creates the temporary "<path>.tmp-XXXXXX". Refuses a path that is a
  // symbolic link (what it points to is neither written nor replaced) or
  // names anything but a regular file. Failures: path + " is a symbolic
  // link"; path + " is not a regular file"; the operating system's text.
  static std::expected<OutputFile, std::string> create(const std::string& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  // Without a successful close(): closes and removes the temporary.
  ~OutputFile();

  // Appends `bytes`; the buffer goes to the file once it holds 1 MiB.
  // Failure: the operating system's text of a failed write.
  std::expected<void, std::string> write(std::string_view bytes);
  // The temporary's descriptor, for a writer that fills the file itself
  // (nothing may be buffered by write() then).
  int descriptor() const { return fd_; }
  // Writes what is buffered, closes the temporary and renames it to the
  // path, replacing what was there. Failure: the text of the failed write,
  // close or rename; the temporary is removed.
  std::expected<void, std::string> close();

 private:
  OutputFile(int fd, std::string path, std::string temporary)
      : fd_(fd), path_(std::move(path)), temporary_(std::move(temporary)) {}
  std::expected<void, std::string> flush();
  void discard();

  int fd_ = -1;
  std::string path_, temporary_;  // temporary_ empty once renamed or removed
  std::string buffer_;
};

}  // namespace kavrodb::io::copy
