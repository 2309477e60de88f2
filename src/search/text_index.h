// Creating and dropping full-text indexes on a database: each runs in a write
// transaction of its own under the database write lock (re-entrant, so a
// statement that holds it may call them) and publishes nothing to the
// topology or the column caches. The stored form and the reads are in
// store/fts_index.h.
#pragma once

#include <expected>
#include <string_view>

#include "graph/graph.h"
#include "store/fts_index.h"
#include "store/graph_error.h"

namespace kavrodb::search::fts_mod {

using store::fts_mod::Language;

// Creates the index on (label, property) and fills it from the label's nodes
// in the same transaction; an existing index is kept as it is (its language
// too). Any failure aborts the transaction, so nothing of the call remains.
std::expected<void, store::GraphError> create_text_index(const graph::Graph& g, std::string_view label,
                                                         std::string_view property, Language language);
// Drops the index with all its entries; an unknown index is no error (its
// names still enter the catalog).
std::expected<void, store::GraphError> drop_text_index(const graph::Graph& g, std::string_view label,
                                                       std::string_view property);

}  // namespace kavrodb::search::fts_mod
