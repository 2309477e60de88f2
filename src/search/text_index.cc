#include "search/text_index.h"

#include <mutex>

namespace kavrodb::search::fts_mod {
namespace {

template <class Body>
std::expected<void, store::GraphError> in_write_txn(const topology::Graph& g, Body&& body) {
  std::lock_guard guard(*g.write_lock);
  auto txn = g.store->write_txn();
  if (!txn) return std::unexpected(txn.error());
  if (auto r = body(*txn); !r) return r;  // dropping `txn` aborts it
  return txn->commit();
}

}  // namespace

std::expected<void, store::GraphError> create_text_index(const topology::Graph& g, std::string_view label,
                                                         std::string_view property, Language language) {
  return in_write_txn(g, [&](store::LmdbWriteTxn& txn) {
    return store::fts_mod::create_text_index(*g.store, txn, label, property, language);
  });
}

std::expected<void, store::GraphError> drop_text_index(const topology::Graph& g, std::string_view label,
                                                       std::string_view property) {
  return in_write_txn(g, [&](store::LmdbWriteTxn& txn) {
    return store::fts_mod::drop_text_index(*g.store, txn, label, property);
  });
}

}  // namespace kavrodb::search::fts_mod
