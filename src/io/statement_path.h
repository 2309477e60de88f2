// The paths that COPY, EXPORT DATABASE and IMPORT DATABASE statements name.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kavrodb::io::copy {

// Refuses a path holding a NUL (a Cypher string may hold one, "\u0000"): the
// operating system's calls take a path as a C string, which ends at the NUL,
// so the file named would be another than the one written. Checked before
// the statement touches any file. Failure: "invalid argument: " + `statement`
// + " path contains a NUL character".
inline std::expected<void, std::string> check_statement_path(std::string_view statement,
                                                             std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return {};
  return std::unexpected("invalid argument: " + std::string(statement) + " path contains a NUL character");
}

}  // namespace kavrodb::io::copy
