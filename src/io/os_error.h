// The text of an operating-system error number, as every file error of
// import and export reports it: "No such file or directory (os error 2)".
#pragma once

#include <cstring>
#include <string>

namespace kavrodb::io::copy {

inline std::string os_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace kavrodb::io::copy
