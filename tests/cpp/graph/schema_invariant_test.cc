// After any mix of schema changes and writes, the property indexes hold exactly
// what the records say: every non-null indexable node value under each of the
// node's labels, every value of a declared relationship pair, and null entries
// only for pairs that are declared.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "store/catalog.h"
#include "store/index_key.h"
#include "store/node.h"
#include "store/props.h"
#include "topology_fixture.h"

namespace kavrodb::graph::testing {
namespace {

using store::GraphError;
using value::JsonValue;

// Two names of each kind give four label-property pairs and four type-property pairs, few enough
// that schema changes and writes keep hitting the same ones.
const std::vector<std::string> kLabels = {"A", "B"};
const std::vector<std::string> kTypes = {"R", "S"};
const std::vector<std::string> kProps = {"p", "q"};

// Random writes and schema changes alter the store, and check_invariant then works out from the
// records which index keys should exist. No model of past operations is kept, so refused
// operations need no bookkeeping.
class SchemaInvariantTest : public TopologyFixture {
 protected:
  JsonValue random_value() {
    // The small ranges make equal values common, so unique constraints are really put to the test.
    // Cases 1 and 2 produce the same numbers 0 to 2 as integers and as doubles.
    switch (rng_() % 7) {
      case 0: return JsonValue::null();
      case 1: return JsonValue::from_u64(rng_() % 3);
      case 2: return JsonValue::from_double(double(rng_() % 3));
      case 3: return JsonValue::string(rng_() % 2 ? "x" : "y");
      case 4: return JsonValue::boolean(rng_() % 2);
      case 5: return JsonValue::list(value::JsonList{JsonValue::from_u64(1)});
      default: return JsonValue::from_u64(rng_());  // distinct: keeps unique constraints creatable
    }
  }
  // Each property is present about two times in three, and its value may still be null, so both
  // missing and null properties occur.
  JsonValue random_props() {
    std::vector<value::JsonMap::Entry> entries;
    for (const auto& p : kProps)
      if (rng_() % 3) entries.emplace_back(p, random_value());
    return object(std::move(entries));
  }
  // The vector must not be empty, since the remainder would be by zero. The result refers into the
  // vector and lives no longer than it does.
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[rng_() % v.size()]; }

  // One random write through the commit protocol; failures (constraint
  // violations, missing ids) abort it and are part of the mix.
  void random_write() {
    // Candidates are read before the write transaction starts and describe the state it begins
    // from.
    const auto nodes = g().store->all_node_ids().value();
    std::vector<std::uint64_t> edges;
    for (const auto& type : kTypes) {
      auto ids = edge_ids(type);
      edges.insert(edges.end(), ids.begin(), ids.end());
    }
    // In a store without nodes or edges, 0 is an id with no record, which makes the chosen
    // operation one on a missing id.
    const std::uint64_t any_node = nodes.empty() ? 0 : pick(nodes);
    const std::uint64_t any_edge = edges.empty() ? 0 : pick(edges);
    // Creating a node and creating an edge take two of the ten numbers each, the other operations
    // one, so the graph tends to grow.
    const int op = static_cast<int>(rng_() % 10);
    (void)write_transaction(g(), [&](WriteTxn& w) -> std::expected<void, GraphError> {
      switch (op) {
        case 0:
        case 1: {
          std::vector<std::string> labels;
          for (const auto& l : kLabels)
            if (rng_() % 2) labels.push_back(l);
          auto id = w.create_node(labels, random_props());
          if (!id) return std::unexpected(id.error());
          return {};
        }
        case 2: return w.set_node_properties(any_node, random_props());
        case 3: return w.add_label(any_node, pick(kLabels));
        case 4: return w.remove_label(any_node, pick(kLabels));
        // Deletes only while there are more than eight nodes, so the graph cannot be emptied this
        // way. Otherwise the write succeeds without changing anything.
        case 5: return nodes.size() > 8 ? w.delete_node(any_node) : std::expected<void, GraphError>{};
        case 6:
        case 7: {
          // Protects pick(nodes) below from an empty vector. Both ends come from the same list, so
          // self-loops occur.
          if (nodes.empty()) return {};
          auto id = w.create_edge(any_node, pick(nodes), pick(kTypes), random_props());
          if (!id) return std::unexpected(id.error());
          return {};
        }
        case 8: return w.set_edge_properties(any_edge, random_props());
        default: {
          auto r = w.delete_edge(any_edge);
          if (!r) return std::unexpected(r.error());
          return {};
        }
      }
    });
  }

  // Results are ignored because existing data may rule out a constraint, and a drop may name
  // something never declared. Whether the change is made or refused, the indexes must still agree
  // with the records.
  void random_schema_change() {
    const std::string& label = pick(kLabels);
    const std::string& type = pick(kTypes);
    const std::string& prop = pick(kProps);
    switch (rng_() % 10) {
      case 0: (void)g().create_node_unique_constraint(label, prop); break;
      case 1: (void)g().create_node_required_constraint(label, prop); break;
      case 2: (void)g().drop_node_unique_constraint(label, prop); break;
      case 3: (void)g().drop_node_required_constraint(label, prop); break;
      case 4: (void)g().create_edge_unique_constraint(type, prop); break;
      case 5: (void)g().create_edge_required_constraint(type, prop); break;
      case 6: (void)g().drop_edge_unique_constraint(type, prop); break;
      case 7: (void)g().drop_edge_required_constraint(type, prop); break;
      case 8: (void)g().create_edge_index(type, prop); break;
      default: (void)g().drop_edge_index(type, prop); break;
    }
  }

  std::vector<std::uint64_t> edge_ids(const std::string& type) {
    auto txn = g().store->read_txn().value();
    return store::index::edges_with_type(*g().store, txn, type).value();
  }

  // Copies the keys into owned strings, because the views passed to the callback must not be
  // relied on once the transaction has ended.
  std::set<std::string> stored_keys(const store::DbHandle& db) {
    auto txn = g().store->read_txn().value();
    std::set<std::string> keys;
    EXPECT_TRUE(db.scan_prefix(txn, "", [&](std::string_view k, std::string_view) {
                    keys.emplace(k);
                    return true;
                  }).has_value());
    return keys;
  }

  // Looks for the declaration's entry in the meta database: label 3 with property 5 is
  // idx_meta:node:l:3:p:5, and the same numbers for a relationship type give
  // idx_meta:edge:t:3:p:5.
  bool declared(bool nodes, std::uint32_t scope, std::uint32_t prop) {
    auto txn = g().store->read_txn().value();
    const std::string key = std::string(nodes ? "idx_meta:node:l:" : "idx_meta:edge:t:") +
                            std::to_string(scope) + ":p:" + std::to_string(prop);
    return g().store->meta.get(txn, key).value().has_value();
  }

  // Compares one database with what the records say: `required` entries must
  // be there; beyond them only null entries of declared pairs may be.
  void check(bool nodes, const std::set<std::string>& required, const std::set<std::string>& null_allowed) {
    const auto stored = stored_keys(nodes ? g().store->node_prop_idx : g().store->edge_prop_idx);
    // The two loops cover both directions: this one finds entries that were lost, the next one
    // entries left behind. An allowed null entry may be absent without failing either.
    for (const auto& k : required)
      EXPECT_TRUE(stored.contains(k)) << (nodes ? "node" : "edge") << " entry missing";
    for (const auto& k : stored) {
      if (required.contains(k)) continue;
      EXPECT_TRUE(null_allowed.contains(k))
          << (nodes ? "node" : "edge") << " entry the records do not explain";
    }
  }

  // Builds the expected keys with the store's own encoding functions, so they can be compared byte
  // for byte with the stored ones.
  void check_invariant() {
    const store::GraphStore& s = *g().store;
    auto txn = s.read_txn().value();
    std::set<std::string> node_required, node_nulls, edge_required, edge_nulls;
    const std::vector<std::uint64_t> node_ids = s.all_node_ids().value();
    for (std::uint64_t id : node_ids) {
      const auto stored = s.node_properties(id).value();
      if (!stored) {
        ADD_FAILURE() << "node " << id << " listed without a record";
        continue;
      }
      const JsonValue& props = *stored;
      const std::vector<std::string> labels = s.node_labels(id).value();
      for (const auto& label : labels) {
        // The outer value() is for a failed lookup, the inner one for a missing id. A label
        // carried by a node must have an id, so either case throws and fails the test.
        const auto lid = store::catalog::label_id(s.meta, txn, label).value().value();
        for (const auto& [name, v] : props.as_map()) {
          auto enc = store::index::encode_value(v);
          // Values that cannot be encoded are passed over before the id lookup; this lets the
          // check below insist that a non-null value without an id is an error.
          if (!enc) continue;
          // A name only ever seen with null values may have no id yet.
          const auto pid = store::catalog::prop_key_id(s.meta, txn, name).value();
          if (!pid) {
            EXPECT_TRUE(v.is_null()) << "indexable value of a property without id";
            continue;
          }
          // The label id is part of the key, so a node with both labels and two indexable
          // properties needs four entries.
          const std::string key = store::graph::scoped_entity_key(lid, *pid, *enc, id);
          // A non-null node value is required whether or not its pair is declared; the declaration
          // matters for nulls alone.
          if (!v.is_null()) node_required.insert(key);
          else if (declared(true, lid, *pid)) node_nulls.insert(key);
        }
      }
    }
    for (const auto& type : kTypes) {
      for (std::uint64_t id : edge_ids(type)) {
        const auto found = s.get_edge(id).value();
        if (!found) {
          ADD_FAILURE() << "type index lists edge " << id << " without a record";
          continue;
        }
        const auto& rec = *found;
        const JsonValue props = store::props::decode(rec.props).value();
        for (const auto& [name, v] : props.as_map()) {
          // Relationship property names get ids only when a pair is declared.
          const auto pid = store::catalog::prop_key_id(s.meta, txn, name).value();
          // Skipping an undeclared pair puts its keys in neither set. Entries that outlive a
          // dropped declaration are therefore reported by check as unexplained.
          if (!pid || !declared(false, rec.edge_type, *pid)) continue;
          auto enc = store::index::encode_value(v);
          if (!enc) continue;
          const std::string key = store::graph::scoped_edge_key(rec.edge_type, *pid, *enc, id);
          (v.is_null() ? edge_nulls : edge_required).insert(key);
        }
      }
    }
    check(true, node_required, node_nulls);
    check(false, edge_required, edge_nulls);
  }

  // The fixed seed repeats the generator's sequence on each run. The choices also depend on the
  // stored ids, since those are what pick selects from.
  std::mt19937_64 rng_{7};
};

TEST_F(SchemaInvariantTest, IndexesFollowRecordsThroughRandomSchemaChangesAndWrites) {
  for (int round = 0; round < 40; ++round) {
    // Writes come first so that new constraints meet existing data; the next round's writes then
    // run under whatever was declared. In total 480 writes and 120 schema changes are tried, with
    // a check after each round.
    for (int i = 0; i < 12; ++i) random_write();
    for (int i = 0; i < 3; ++i) random_schema_change();
    check_invariant();
    // The checks record failures without stopping, so this ends the test at the first broken
    // round, before later changes can hide where it began.
    if (HasFailure()) FAIL() << "invariant broken in round " << round;
  }
}

}  // namespace
}  // namespace kavrodb::graph::testing
