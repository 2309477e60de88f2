// Line-by-line reading of a text file through an 8192-byte buffer, for the
// CSV and JSON-lines readers. A line is the bytes up to the next line feed,
// without it and without a carriage return right before it; the last line
// needs no line feed. Every line read, blank or not, counts one.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kavrodb::io::copy {

// How a line ended, so that a reader can keep a line break as written.
enum class LineEnd { None, Lf, CrLf };

struct Line {
  std::string_view text;  // valid until the next call of next()
  LineEnd end = LineEnd::None;
  std::size_t number = 0;  // 1 for the first line of the file
};

class LineReader {
 public:
  // Opens `path`, which must be a regular file (io/input_file.h). Failure:
  // "failed to open file '" + path + "': " + the operating system's text or
  // "not a regular file".
  static std::expected<LineReader, std::string> open(const std::string& path);
  // Reads `fd`, a descriptor of a regular file, which it owns from here on.
  explicit LineReader(int fd) : fd_(fd) {}

  LineReader(LineReader&& other) noexcept;
  LineReader& operator=(LineReader&&) = delete;
  ~LineReader();  // closes the file

  // The next line; nullopt at the end of the file. Failure: the operating
  // system's text of a read error, or "stream did not contain valid UTF-8"
  // for a line that is not valid UTF-8. The line number counts also when
  // the read fails (`number()` then names the failing line).
  std::expected<std::optional<Line>, std::string> next();
  std::size_t number() const { return number_; }

 private:
  // Refills the buffer; false at the end of the file.
  std::expected<bool, std::string> fill();

  int fd_ = -1;
  std::string buffer_;
  std::size_t begin_ = 0, end_ = 0;
  std::string line_;
  std::size_t number_ = 0;
  bool eof_ = false;
};

// True for an empty line or one made only of Unicode White_Space.
bool is_blank(std::string_view line);

}  // namespace kavrodb::io::copy
