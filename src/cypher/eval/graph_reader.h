// What the evaluator reads of the graph, behind one interface: committed
// entities of the store, single properties through the property columns,
// stored embeddings and the configured vector distance, and the pattern
// matcher of pattern comprehensions (which lives in the executor).
//
// The executor hands the evaluator an implementation over the shared `Graph`
// handle; tests use an in-memory one. Every read sees committed data only; the
// running statement's own writes reach expressions through the written-entity
// caches (entity_cache.h), which are consulted before this interface.
// Failures are the final error texts (a store error's display text, a
// decoder's message) and are passed on unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/eval/value.h"

namespace kavrodb::syntax {
struct Expr;
struct Pattern;
}  // namespace kavrodb::syntax

namespace kavrodb::eval {

template <class T>
using Fallible = std::expected<T, std::string>;

// A stored relationship with its decoded properties. When the property bytes
// do not decode, `properties` is an empty Map and `properties_error` holds the
// decoder's message.
struct StoredEdge {
  NodeId src = 0;
  NodeId dst = 0;
  std::uint32_t type_id = 0;
  JsonValue properties;
  std::optional<std::string> properties_error;
};

class GraphReader {
 public:
  virtual ~GraphReader() = default;

  // The node's decoded property Map; nullopt when no node has the id.
  virtual Fallible<std::optional<JsonValue>> read_node_properties(NodeId id) = 0;
  // The relationship's record; nullopt when none has the id.
  virtual Fallible<std::optional<StoredEdge>> read_edge(EdgeId id) = 0;
  // Label names in stored order; empty when the node does not exist.
  virtual Fallible<std::vector<std::string>> read_node_labels(NodeId id) = 0;
  // The relationship type's name; nullopt when the catalog has none.
  virtual Fallible<std::optional<std::string>> type_name(std::uint32_t type_id) = 0;

  // One property of one node: its value (Null when the node lacks it), or
  // nullopt when no node has the id. The default reads the whole record.
  virtual Fallible<std::optional<JsonValue>> node_property(NodeId id, std::string_view key);
  virtual Fallible<std::optional<JsonValue>> edge_property(EdgeId id, std::string_view key);
  // The relationship's type id, nullopt when no relationship has the id. The
  // default reads the whole record.
  virtual Fallible<std::optional<std::uint32_t>> edge_type(EdgeId id);

  // The node's stored embedding, nullopt when it has none. Default: none.
  virtual Fallible<std::optional<std::vector<float>>> node_embedding(NodeId id);
  // Distance under the configured metric (cosine when none is configured).
  // The default computes the cosine distance in 32-bit floats.
  virtual Fallible<float> vector_distance(const std::vector<float>& a, const std::vector<float>& b);

  // The List of `transform` values of the matches of `pattern` from the node
  // bound to its first variable, for the matches whose `predicate` (may be
  // null) is true. The default fails: only the executor can match patterns.
  virtual Fallible<JsonValue> eval_pattern_comprehension(const Bindings& context,
                                                         const syntax::Pattern& pattern,
                                                         const syntax::Expr* predicate,
                                                         const syntax::Expr& transform,
                                                         const Params& params);
};

}  // namespace kavrodb::eval
