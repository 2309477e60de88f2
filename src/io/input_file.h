// Opening an input file of COPY. Only a regular file is read: a FIFO would
// block the statement until some writer came, and a device or a directory
// never gives a file's lines. The open itself does not wait, and the kind is
// checked on the opened descriptor, so nothing can be swapped in between.
#pragma once

#include <expected>
#include <string>

namespace kavrodb::io::copy {

// A descriptor of `path` open for reading (close-on-exec, reads that wait
// as usual), owned by the caller. Failure: the operating system's text, or
// "not a regular file".
std::expected<int, std::string> open_regular_file(const std::string& path);

}  // namespace kavrodb::io::copy
