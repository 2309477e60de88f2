// Turning the engine's error values into the database's: a failure carrying
// the error's display text. Used by the database's sources only.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include "database/error.h"

namespace kavrodb::database {

// The failure of an engine error (the query error's display text is its
// to_string(), the others' their text()).
template <class E>
Error failure_of(const E& e) {
  if constexpr (requires { e.to_string(); }) {
    return Error::failure(e.to_string());
  } else {
    return Error::failure(e.text());
  }
}

// An engine result with its error turned into a failure.
template <class T, class E>
std::expected<T, Error> as_result(std::expected<T, E>&& r) {
  if (!r) return std::unexpected(failure_of(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace kavrodb::database
