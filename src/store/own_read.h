// Reads that need no caller's transaction.
#pragma once

#include <expected>
#include <utility>

#include "store/graph_store.h"

namespace kavrodb::store {

// Runs `f` with a read-only transaction of its own, which ends on every path
// when `f` returns. `f` takes a const LmdbReadTxn& and returns a
// std::expected whose error a GraphError converts to. Fails with the error of
// opening the transaction, or with `f`'s.
template <class F>
auto in_own_read_txn(const GraphStore& s, F&& f) -> decltype(f(std::declval<const LmdbReadTxn&>())) {
  auto txn = s.read_txn();
  if (!txn) return std::unexpected(std::move(txn.error()));
  return f(*txn);
}

}  // namespace kavrodb::store
