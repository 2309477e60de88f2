// Graph patterns: (a:L {k: v})-[r:T|U*1..3 {k: v}]->(b), optionally named
// `p = ...`. Built by the pattern grammar for CREATE, MATCH, OPTIONAL MATCH,
// MERGE, the write statements and pattern comprehensions. Every part owns its
// contents; copies are deep and equality structural.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/syntax/expr.h"

namespace kavrodb::syntax {

// Map from property key to expression, keys unique, entries kept in insertion
// order (a key inserted again keeps its first place and takes the new value),
// so evaluation order is deterministic.
class PropertyMap {
 public:
  using Entry = std::pair<std::string, Expr>;
  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = std::vector<Entry>::iterator;

  // Stores `value` under `key`. When the key was present, its old expression
  // is replaced and handed back; otherwise returns nothing.
  std::optional<Expr> insert(std::string key, Expr value);
  const Expr* find(std::string_view key) const;
  Expr* find(std::string_view key);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>& entries() { return entries_; }

  // Same keys with equal expressions, in any order.
  friend bool operator==(const PropertyMap& a, const PropertyMap& b);

 private:
  std::vector<Entry> entries_;
};

// Hop bounds of a variable-length relationship. The grammar always fills
// `min` (1 when not written); an absent `max` is unbounded. min > max is
// accepted by the grammar.
struct RelRange {
  std::optional<std::uint32_t> min;
  std::optional<std::uint32_t> max;
  friend bool operator==(const RelRange&, const RelRange&) = default;
};

struct NodePattern {
  std::optional<std::string> variable;  // absent for an anonymous node
  std::vector<std::string> labels;      // in text order, repeats kept
  std::optional<PropertyMap> properties;  // absent when no map is written
  friend bool operator==(const NodePattern&, const NodePattern&) = default;
};

// Direction: both flags false means left -> right; is_incoming means
// right -> left; is_undirected means either way. Never both true.
struct RelationshipPattern {
  std::optional<std::string> variable;
  // Absent when no type is written; several alternatives are joined with "|"
  // ("A|B").
  std::optional<std::string> rel_type;
  bool is_incoming = false;
  bool is_undirected = false;
  std::optional<RelRange> range;  // present only when `*` was written
  std::optional<PropertyMap> properties;
  friend bool operator==(const RelationshipPattern&, const RelationshipPattern&) = default;
};

// One relationship with the node after it.
struct PatternStep {
  RelationshipPattern rel;
  NodePattern node;
  friend bool operator==(const PatternStep&, const PatternStep&) = default;
};

struct Pattern {
  NodePattern node;                          // the first node
  std::vector<PatternStep> rels;             // following steps in text order
  std::optional<std::string> path_variable;  // `p` of `p = (...)`
  friend bool operator==(const Pattern&, const Pattern&) = default;
};

}  // namespace kavrodb::syntax
