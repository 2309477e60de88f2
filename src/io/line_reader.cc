/*
 * Cuts a file into numbered, UTF-8 checked lines. next() gathers a line in `line_` from one or
 * more buffer loads, calling fill() when the bytes between `begin_` and `end_` are used up. The
 * returned text points into `line_`, which the next call overwrites.
 */
#include "io/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "cypher/eval/convert.h"
#include "io/input_file.h"
#include "io/os_error.h"
#include "value/utf8.h"

namespace kavrodb::io::copy {

namespace {
constexpr std::size_t kBufferSize = 8192;

}  // namespace

std::expected<LineReader, std::string> LineReader::open(const std::string& path) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected("failed to open file '" + path + "': " + fd.error());
  return LineReader(*fd);
}

// The source's descriptor becomes -1, so that its destructor does not close the file the new
// reader now owns.
LineReader::LineReader(LineReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      begin_(other.begin_),
      end_(other.end_),
      line_(std::move(other.line_)),
      number_(other.number_),
      eof_(other.eof_) {}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

// Overwrites the buffer from its start, so it may run only once `begin_` has reached `end_`.
std::expected<bool, std::string> LineReader::fill() {
  if (eof_) return false;
  buffer_.resize(kBufferSize);
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.data(), kBufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_text(errno));
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
    if (n == 0) eof_ = true;
    return n > 0;
  }
}

std::expected<std::optional<Line>, std::string> LineReader::next() {
  line_.clear();
  bool any = false;
  for (;;) {
    if (begin_ == end_) {
      auto more = fill();
      if (!more) {
        ++number_;
        return std::unexpected(std::move(more.error()));
      }
      if (!*more) break;
    }
    any = true;
    const char* start = buffer_.data() + begin_;
    const void* lf = std::memchr(start, '\n', end_ - begin_);
    if (lf == nullptr) {
      line_.append(start, end_ - begin_);
      begin_ = end_;
      continue;
    }
    const std::size_t len = static_cast<const char*>(lf) - start;
    line_.append(start, len);
    begin_ += len + 1;
    ++number_;
    LineEnd end = LineEnd::Lf;
    // Looked for in `line_`, not the buffer: the carriage return may end one load and its line
    // feed begin the next.
    if (!line_.empty() && line_.back() == '\r') {
      line_.pop_back();
      end = LineEnd::CrLf;
    }
    // Checked on the whole line, since a character's bytes may be split between two loads.
    if (!value::valid_utf8(line_)) return std::unexpected("stream did not contain valid UTF-8");
    return Line{line_, end, number_};
  }
  if (!any) return std::nullopt;
  ++number_;
  // A final carriage return without a line feed stays part of the text.
  if (!value::valid_utf8(line_)) return std::unexpected("stream did not contain valid UTF-8");
  return Line{line_, LineEnd::None, number_};
}

bool is_blank(std::string_view line) { return eval::trim_white_space(line).empty(); }

}  // namespace kavrodb::io::copy
