// Opening input files: of COPY, and the scripts of IMPORT DATABASE. Only a
// regular file is read: a FIFO would block the statement until some writer
// came, and a device or a directory never gives a file's lines. The open
// itself does not wait, and the kind is checked on the opened descriptor, so
// nothing can be swapped in between.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace kavrodb::io::copy {

// A descriptor of `path` open for reading (close-on-exec, reads that wait
// as usual), owned by the caller. Failure: the operating system's text, or
// "not a regular file".
std::expected<int, std::string> open_regular_file(const std::string& path);

// The same for a file that may be absent: none when `path` names no regular
// file (nothing there, a directory, a FIFO or any other kind, or a path that
// cannot be examined). Failure: the operating system's text when a regular
// file is there but cannot be opened.
std::expected<std::optional<int>, std::string> open_regular_file_if_present(const std::string& path);

}  // namespace kavrodb::io::copy
