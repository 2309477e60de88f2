// Hybrid retrieval: seed nodes by vector similarity, full-text relevance or
// both (fused by reciprocal rank or weighted ranks), the best seeds up to a
// node budget, expansion along outgoing relationships, and the relationships
// among the resulting nodes. Only reads; takes no lock of its own, and each
// step reads in its own transaction, so the result is not one snapshot.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "graph/graph.h"
#include "search/vector_error.h"
#include "store/graph_error.h"
#include "store/ids.h"

namespace kavrodb::search::retrieve {

struct VectorRetrievalOptions {
  std::uint64_t k = 10;
  float max_distance = 3.4028235e38f;  // hits farther than this are dropped
  std::uint8_t hops = 2;
  std::optional<std::uint64_t> max_nodes;  // none: no budget
};

struct Rrf {
  std::uint32_t k = 60;
};
struct WeightedSum {
  float vector_weight = 0.5f;
  float text_weight = 0.5f;
};
using FusionStrategy = std::variant<Rrf, WeightedSum>;

struct HybridOptions {
  std::uint64_t vector_k = 10;  // 0 switches the vector side off
  std::uint64_t text_k = 10;    // 0 switches the text side off
  std::optional<std::string> vector_label;
  std::optional<std::string> text_label;
  std::optional<std::string> text_property;
  FusionStrategy fusion = Rrf{};
  float max_distance = 3.4028235e38f;
  std::uint8_t hops = 2;
  std::optional<std::uint64_t> max_nodes;
};

struct RetrievalResult {
  std::vector<store::NodeId> nodes;  // no defined order
  std::vector<store::EdgeId> edges;  // relationships among `nodes`, no defined order
  std::unordered_map<store::NodeId, float> scores;  // seeds in `nodes` only
  bool truncated = false;
};

class RetrievalError {
 public:
  enum class Kind : std::uint8_t { Storage, Vector, NoQuery, Text, InvalidArgument };
  static RetrievalError storage(store::GraphError e) { return RetrievalError(Kind::Storage, e.text()); }
  // A query vector the vector search refused is the caller's argument: an
  // InvalidArgument with the refusal's own text.
  static RetrievalError vector(const vector::VectorError& e) {
    const bool refused = e.kind() == vector::VectorError::Kind::InvalidArgument;
    return RetrievalError(refused ? Kind::InvalidArgument : Kind::Vector, e.text());
  }
  static RetrievalError no_query() { return RetrievalError(Kind::NoQuery, {}); }
  // `text` is the text search error's display text.
  static RetrievalError text_search(std::string text) { return RetrievalError(Kind::Text, std::move(text)); }

  Kind kind() const { return kind_; }
  // "underlying storage error: …", "vector index error: …", "at least one of
  // the text query or the query vector is required", "text search error: …",
  // "invalid argument: …".
  std::string text() const;

 private:
  RetrievalError(Kind k, std::string inner) : kind_(k), inner_(std::move(inner)) {}
  Kind kind_;
  std::string inner_;
};

// The text side of hybrid retrieval: the full-text search of `text` over the
// indexes chosen by label and property, at most `limit` node ids, best first;
// or the search error's display text (a blank text is an error).
using TextSearch = std::function<std::expected<std::vector<store::NodeId>, std::string>(
    const graph::Graph& graph, std::string_view text, const std::optional<std::string>& label,
    const std::optional<std::string>& property, std::uint64_t limit)>;

// Seeds from the vector search alone; scores are distances (smaller is nearer).
std::expected<RetrievalResult, RetrievalError> retrieve_vector(const graph::Graph& graph,
                                                               std::span<const float> query,
                                                               const VectorRetrievalOptions& options);

// Seeds from the vector side (query not empty and vector_k >= 1) and the text
// side (text not empty and text_k >= 1), fused; NoQuery when neither runs.
// Scores are fused scores (higher is better). The text side runs through
// `text_search`.
std::expected<RetrievalResult, RetrievalError> retrieve_hybrid(const graph::Graph& graph,
                                                               std::span<const float> query,
                                                               std::string_view text,
                                                               const HybridOptions& options,
                                                               const TextSearch& text_search);

// The fused score of one candidate from its ranks (none: absent on that side),
// in single precision in a fixed order.
float fused_score(const FusionStrategy& fusion, std::optional<std::uint64_t> vector_rank,
                  std::optional<std::uint64_t> text_rank, std::uint64_t vector_k, std::uint64_t text_k);

}  // namespace kavrodb::search::retrieve

namespace kavrodb::search::retrieve {

// The text side over the database's full-text indexes (BM25, any-term
// matching).
TextSearch full_text_search();

}  // namespace kavrodb::search::retrieve
