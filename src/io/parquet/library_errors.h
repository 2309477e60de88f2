// The boundary between the Arrow/Parquet libraries and the rest: their
// exceptions, running out of memory included, become error texts here.
#pragma once

#include <exception>
#include <expected>
#include <new>
#include <string>

namespace kavrodb::io::copy {

// Runs `body` (giving std::expected<T, std::string>); an exception thrown
// from it gives `step` (the prefix of the step under way, which the body may
// change as it goes) followed by the exception's text, "out of memory" or
// "unknown error".
template <class T, class F>
std::expected<T, std::string> catching_library_errors(const std::string& step, F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return std::unexpected(step + "out of memory");
  } catch (const std::exception& e) {
    return std::unexpected(step + e.what());
  } catch (...) {
    return std::unexpected(step + "unknown error");
  }
}

}  // namespace kavrodb::io::copy
