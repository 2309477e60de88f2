// Opening a file that must be a regular one. An ordinary open of a FIFO waits
// until some writer opens it too, and a device or a directory holds no file's
// content; so the open does not wait (O_NONBLOCK), and the kind is read from
// the opened descriptor, so that nothing can be swapped in between the check
// and the use.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>

namespace kavrodb::store {

// A descriptor the caller owns, and whether it is of a regular file.
struct OpenedFile {
  int fd = -1;
  bool regular = false;
};

// Opens `path` with `flags` (O_NONBLOCK and O_CLOEXEC added; `mode` for a file
// O_CREAT makes) and reads its kind. The descriptor keeps O_NONBLOCK, which
// changes nothing for reads of a regular file. Failure: the errno of the
// failed open or fstat, with nothing left open.
std::expected<OpenedFile, int> open_without_waiting(const std::string& path, int flags, mode_t mode = 0);

}  // namespace kavrodb::store
