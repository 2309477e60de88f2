// Turns memory exhaustion inside a topology entry point into an error value,
// so that no caller sees an exception.
#pragma once

#include <expected>
#include <new>
#include <type_traits>
#include <utility>

#include "store/graph_error.h"

namespace kavrodb::topology {

// Runs `body` (returning std::expected<T, GraphError>); a std::bad_alloc
// becomes the storage error "out of memory" after `on_failure()` ran.
template <class Body, class OnFailure>
auto catch_out_of_memory(Body&& body, OnFailure&& on_failure) -> std::invoke_result_t<Body> {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    on_failure();
    return std::unexpected(store::GraphError::storage("out of memory"));
  }
}

template <class Body>
auto catch_out_of_memory(Body&& body) -> std::invoke_result_t<Body> {
  return catch_out_of_memory(std::forward<Body>(body), [] {});
}

}  // namespace kavrodb::topology
