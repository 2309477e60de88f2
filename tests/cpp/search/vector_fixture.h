// The graph fixture with helpers to add nodes, edges and embeddings and to
// read and write the stored vector configuration, for the vector and
// retrieval tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../temp_db.h"
#include "graph/graph.h"
#include "graph/write_txn.h"
#include "search/vector_index.h"
#include "value/json_value.h"

namespace kavrodb::testing {

class VectorGraph : public TempGraph<graph::Graph> {
 protected:
  const graph::Graph& graph() const { return g(); }

  store::NodeId node(const std::string& label = "Doc") {
    auto id = graph::write_transaction(graph(), [&](graph::WriteTxn& w) {
      const std::string labels[1] = {label};
      return w.create_node(labels, value::JsonValue::map(value::JsonMap{}));
    });
    EXPECT_TRUE(id.has_value());
    return *id;
  }
  store::EdgeId edge(store::NodeId a, store::NodeId b) {
    auto id = graph::write_transaction(graph(), [&](graph::WriteTxn& w) {
      return w.create_edge(a, b, "REL", value::JsonValue::map(value::JsonMap{}));
    });
    EXPECT_TRUE(id.has_value());
    return *id;
  }
  void embed(store::NodeId id, std::vector<float> v) {
    auto r = search::vector::upsert_embedding(graph(), id, v);
    ASSERT_TRUE(r.has_value()) << r.error().text();
  }
  // Writes `v` as the node's stored embedding straight into the store, past
  // every check of upsert_embedding (as a database written before those
  // checks may hold it); the in-memory index does not learn of it.
  void store_raw_embedding(store::NodeId id, const std::vector<float>& v) {
    std::lock_guard g(*graph().write_lock);
    auto txn = graph().store->write_txn();
    ASSERT_TRUE(txn.has_value());
    ASSERT_TRUE(graph().store->vectors.put_by_id(*txn, id, search::vector::encode_embedding(v)).has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  // The raw "meta" value of "vector_config", none when absent.
  std::optional<std::string> stored_config() {
    auto txn = graph().store->read_txn();
    EXPECT_TRUE(txn.has_value());
    auto v = graph().store->meta.get(*txn, "vector_config");
    EXPECT_TRUE(v.has_value());
    if (!*v) return std::nullopt;
    return std::string(**v);
  }
  void put_meta(std::string_view key, std::string_view value) {
    std::lock_guard g(*graph().write_lock);
    auto txn = graph().store->write_txn();
    ASSERT_TRUE(txn.has_value());
    ASSERT_TRUE(graph().store->meta.put(*txn, key, value).has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
};

}  // namespace kavrodb::testing
