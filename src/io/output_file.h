// A file written from the start through a buffer of its own, for the data
// files and scripts of an export.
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
  // Creates the file (mode 0666 before the umask) or truncates an existing
  // one. Failure: the operating system's text.
  static std::expected<OutputFile, std::string> create(const std::string& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  // Closes the file; what is still buffered is written first, a failure
  // then going unreported (call close() to see it).
  ~OutputFile();

  // Appends `bytes`; the buffer goes to the file once it holds 1 MiB.
  // Failure: the operating system's text of a failed write.
  std::expected<void, std::string> write(std::string_view bytes);
  // Writes what is buffered and closes the file. Failure: the text of the
  // failed write or close. The file is closed whatever the outcome.
  std::expected<void, std::string> close();

 private:
  explicit OutputFile(int fd) : fd_(fd) {}
  std::expected<void, std::string> flush();

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace kavrodb::io::copy
