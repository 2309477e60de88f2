// A graph in a fresh temporary directory (temp_db.h) with small helpers to
// write nodes and edges through the commit protocol.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../temp_db.h"
#include "graph/graph.h"
#include "graph/write_txn.h"
#include "store/graph_store.h"
#include "store/node.h"
#include "store/records.h"

namespace kavrodb::graph::testing {

// The elements of a snapshot array, to compare with a plain vector.
template <typename Array>
std::vector<typename Array::value_type> elements(const Array& array) {
  return {array.begin(), array.end()};
}

inline value::JsonValue object(std::vector<value::JsonMap::Entry> entries = {}) {
  return value::JsonValue::map(value::JsonMap::from_entries(std::move(entries)));
}

class TopologyFixture : public kavrodb::testing::TempGraph<Graph> {
 protected:
  TopologySync& topo() const { return *graph_->topology; }

  std::uint64_t node(std::vector<std::string> labels = {}, value::JsonValue props = object()) {
    auto id = write_transaction(g(), [&](WriteTxn& w) { return w.create_node(labels, props); });
    EXPECT_TRUE(id.has_value()) << id.error().text();
    return id.value_or(0);
  }
  std::uint64_t edge(std::uint64_t s, std::uint64_t t, std::string type = "R",
                     value::JsonValue props = object()) {
    auto id = write_transaction(g(), [&](WriteTxn& w) { return w.create_edge(s, t, type, props); });
    EXPECT_TRUE(id.has_value()) << id.error().text();
    return id.value_or(0);
  }
  void delete_edge(std::uint64_t id) {
    auto r = write_transaction(g(), [&](WriteTxn& w) { return w.delete_edge(id); });
    ASSERT_TRUE(r.has_value()) << r.error().text();
  }
  void delete_node(std::uint64_t id) {
    auto r = write_transaction(g(), [&](WriteTxn& w) { return w.delete_node(id); });
    ASSERT_TRUE(r.has_value()) << r.error().text();
  }
  // Overwrites the stored bytes of an edge record (to make builds fail).
  void put_edge_bytes(std::uint64_t id, const std::string& bytes) {
    auto txn = g().store->write_txn();
    ASSERT_TRUE(txn.has_value());
    ASSERT_TRUE(g().store->edges.put_by_id(*txn, id, bytes).has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  std::string edge_bytes(std::uint64_t id) {
    auto txn = g().store->read_txn();
    auto bytes = g().store->edges.get_by_id(*txn, id);
    return std::string(bytes.value().value());
  }
};

}  // namespace kavrodb::graph::testing
