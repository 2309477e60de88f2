/*
 * Builds the store's error values through one factory per kind and turns them into messages on
 * request. The factories share a few general slots, up to three strings and a number, and text()
 * picks the slots to read by kind, so a factory and its case there must be changed together.
 */
#include "store/graph_error.h"

#include <lmdb.h>

#include "value/statement_limits.h"

namespace kavrodb::store {

GraphError GraphError::storage(std::string text) { return GraphError(Kind::Storage, std::move(text)); }
// Only LMDB's message is passed on, not the number, so a caller that must react to a particular
// code has to test it beforehand.
GraphError GraphError::storage_code(int rc) { return GraphError(Kind::Storage, mdb_strerror(rc)); }
GraphError GraphError::encode(std::string text) { return GraphError(Kind::Encode, std::move(text)); }
GraphError GraphError::decode(std::string text) { return GraphError(Kind::Decode, std::move(text)); }
GraphError GraphError::node_not_found(std::uint64_t id) {
  return GraphError(Kind::NodeNotFound, {}, {}, {}, id);
}
GraphError GraphError::edge_not_found(std::uint64_t id) {
  return GraphError(Kind::EdgeNotFound, {}, {}, {}, id);
}
// Copies the view, so the caller's buffer need not outlive the error.
GraphError GraphError::corrupt(std::string_view text) {
  return GraphError(Kind::CorruptStorage, std::string(text));
}
GraphError GraphError::invalid_argument(std::string text) {
  return GraphError(Kind::InvalidArgument, std::move(text));
}
GraphError GraphError::io(std::string m) { return GraphError(Kind::Io, std::move(m)); }
GraphError GraphError::vector_index(std::string t) { return GraphError(Kind::VectorIndex, std::move(t)); }
GraphError GraphError::graphblas(std::string t) { return GraphError(Kind::GraphBlas, std::move(t)); }
// `name` is a label or an edge type; one kind serves both nodes and edges, hence the "node/edge"
// wording in text().
GraphError GraphError::unique_violation(std::string name, std::string property, std::string value) {
  return GraphError(Kind::UniqueConstraintViolation, std::move(name), std::move(property), std::move(value));
}
GraphError GraphError::required_violation(std::string name, std::string property) {
  return GraphError(Kind::RequiredConstraintViolation, std::move(name), std::move(property));
}
// Carries no text; the message is the shared constant that text() returns.
GraphError GraphError::interrupted() { return GraphError(Kind::Interrupted); }

std::string GraphError::text() const {
  // corrupt("fts doc val must be 4 bytes") reads "corrupt storage: fts doc val must be 4 bytes".
  switch (kind_) {
    case Kind::Storage: return "storage: " + a_;
    case Kind::Encode: return "encode: " + a_;
    case Kind::Decode: return "decode: " + a_;
    case Kind::NodeNotFound: return "node " + std::to_string(id_) + " not found";
    case Kind::EdgeNotFound: return "edge " + std::to_string(id_) + " not found";
    case Kind::CorruptStorage: return "corrupt storage: " + a_;
    case Kind::InvalidArgument: return "invalid argument: " + a_;
    case Kind::Io: return "io: " + a_;
    case Kind::VectorIndex: return "vector index: " + a_;
    case Kind::GraphBlas: return "graphblas: " + a_;
    case Kind::UniqueConstraintViolation:
      return "unique constraint violation: node/edge with label/type " + a_ + " already has property '" + b_ +
             "' with value " + c_;
    case Kind::RequiredConstraintViolation:
      return "required constraint violation: node/edge with label/type " + a_ +
             " is missing required property '" + b_ + "'";
    case Kind::Interrupted: return std::string(value::kInterruptedText);
  }
  // Reached only when the kind matches none of the cases, so a new kind needs a case above.
  return "internal error: unknown store error kind";
}

}  // namespace kavrodb::store
