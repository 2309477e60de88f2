/*
 * Runs the store's creation and dropping of text indexes as complete write transactions. Both
 * functions pass their work as a lambda to in_write_txn, which commits only when the lambda
 * succeeds.
 */
#include "search/text_index.h"

#include <algorithm>
#include <mutex>

#include "topology/graphblas_wrappers.h"
#include "topology/parallel_parts.h"

namespace kavrodb::search::fts_mod {
namespace {

// The lock is taken before the transaction opens and, being declared first, is released after the
// transaction is gone. The body must not commit by itself.
template <class Body>
std::expected<void, store::GraphError> in_write_txn(const graph::Graph& g, Body&& body) {
  std::lock_guard guard(*g.write_lock);
  auto txn = g.store->write_txn();
  if (!txn) return std::unexpected(txn.error());
  if (auto r = body(*txn); !r) return r;  // dropping `txn` aborts it
  return txn->commit();
}

}  // namespace

// The thread count is raised to at least 1 before the cast, so the runner never gets zero or a
// negative number turned huge.
std::expected<void, store::GraphError> create_text_index(const graph::Graph& g, std::string_view label,
                                                         std::string_view property, Language language) {
  // Records are decoded and their texts counted on the configured threads.
  const store::fts_mod::PartRunner runner{
      static_cast<std::size_t>(std::max(1, topology::matrices::resolve_thread_count(g.thread_count->load()))),
      [](std::size_t parts, const std::function<void(std::size_t)>& body) {
        topology::for_each_part(parts, body);
      }};
  return in_write_txn(g, [&](store::LmdbWriteTxn& txn) {
    return store::fts_mod::create_text_index(*g.store, txn, label, property, language, runner);
  });
}

std::expected<void, store::GraphError> drop_text_index(const graph::Graph& g, std::string_view label,
                                                       std::string_view property) {
  return in_write_txn(g, [&](store::LmdbWriteTxn& txn) {
    return store::fts_mod::drop_text_index(*g.store, txn, label, property);
  });
}

}  // namespace kavrodb::search::fts_mod
