/*
 * Gathers seed nodes with scores from a vector search, a text search or both, and grows them into
 * a subgraph. Both entry points end in close(), which expands the seeds, drops scores of nodes
 * that did not make the result and collects the relationships inside it. The hybrid path first
 * records each node's rank per side, turns the ranks into one score with fused_score() and sorts
 * the candidates, so the seeds reach the expansion best first. Failures come back as
 * RetrievalError; finding no seeds is an empty result.
 */
#include "search/retrieve.h"

#include <algorithm>
#include <cmath>

#include "algo/traversal.h"
#include "search/vector_index.h"
#include "value/hash_table.h"

namespace kavrodb::search::retrieve {

namespace {

using IdSet = value::HashSet<std::uint64_t>;

// Shared by both entry points, so a refused query vector becomes InvalidArgument on either path.
// The vector-only path passes no label.
std::expected<std::vector<vector::VectorHit>, RetrievalError> vector_hits(
    const graph::Graph& graph, std::span<const float> query, std::uint64_t k,
    const std::optional<std::string>& label) {
  vector::VectorSearchOptions search;
  search.k = k;
  search.label = label;
  auto hits = vector::search(graph, query, search);
  if (!hits) return std::unexpected(RetrievalError::vector(hits.error()));
  return std::move(*hits);
}

// Expansion from the seeds, the relationships among the result, and the
// scores cut to the result.
std::expected<RetrievalResult, RetrievalError> close(const graph::Graph& graph,
                                                     const std::vector<store::NodeId>& seeds,
                                                     std::unordered_map<store::NodeId, float> scores,
                                                     std::uint8_t hops,
                                                     std::optional<std::uint64_t> max_nodes) {
  // An unset max_nodes leaves the budget empty, meaning no limit; a max_nodes of 0 is passed on as
  // a budget of 0.
  std::optional<std::size_t> budget;
  if (max_nodes) budget = static_cast<std::size_t>(*max_nodes);
  auto grown = algo::expand_neighborhood(graph, seeds, hops, budget);
  if (!grown) return std::unexpected(RetrievalError::storage(std::move(grown.error())));
  RetrievalResult result;
  IdSet nodes(grown->nodes.begin(), grown->nodes.end());
  // A budget can keep seeds out of the expansion, so their scores go too. Nodes reached only by
  // expansion have no entry in the map.
  std::erase_if(scores, [&](const auto& entry) { return !nodes.contains(entry.first); });
  IdSet edges;
  for (const std::uint64_t node : nodes) {
    // Outgoing lists are enough: an edge inside the result starts at one of its nodes. With nodes
    // {1, 2} and edges 1->2 and 2->3, the first is kept and the second is not, as 3 is outside.
    auto out = graph.store->out_adjacency(node);
    if (!out) return std::unexpected(RetrievalError::storage(std::move(out.error())));
    for (const auto& entry : *out) {
      if (nodes.contains(entry.neighbour)) edges.insert(entry.edge);
    }
  }
  result.nodes.assign(nodes.begin(), nodes.end());
  result.edges.assign(edges.begin(), edges.end());
  result.scores = std::move(scores);
  result.truncated = grown->truncated;
  return result;
}

}  // namespace

std::string RetrievalError::text() const {
  switch (kind_) {
    case Kind::Storage: return "underlying storage error: " + inner_;
    case Kind::Vector: return "vector index error: " + inner_;
    case Kind::NoQuery: return "at least one of the text query or the query vector is required";
    case Kind::Text: return "text search error: " + inner_;
    case Kind::InvalidArgument: return inner_;
  }
  return {};
}

std::expected<RetrievalResult, RetrievalError> retrieve_vector(const graph::Graph& graph,
                                                               std::span<const float> query,
                                                               const VectorRetrievalOptions& options) {
  auto hits = vector_hits(graph, query, options.k, std::nullopt);
  if (!hits) return std::unexpected(std::move(hits.error()));
  std::vector<store::NodeId> seeds;
  std::unordered_map<store::NodeId, float> scores;
  for (const auto& hit : *hits) {
    if (!(options.max_distance >= hit.distance)) continue;  // NaN is never kept
    scores[hit.node] = hit.distance;
    seeds.push_back(hit.node);
  }
  // No hit within max_distance is a success with an empty result, and no expansion runs.
  if (seeds.empty()) return RetrievalResult{};
  return close(graph, seeds, std::move(scores), options.hops, options.max_nodes);
}

// Ranks count from 0. With Rrf k = 60, vector rank 0 and text rank 2 give 1/61 + 1/63, about
// 0.0323. A side that did not find the node adds 0.
float fused_score(const FusionStrategy& fusion, std::optional<std::uint64_t> vector_rank,
                  std::optional<std::uint64_t> text_rank, std::uint64_t vector_k, std::uint64_t text_k) {
  if (const auto* rrf = std::get_if<Rrf>(&fusion)) {
    const float k = static_cast<float>(rrf->k);
    const auto part = [&](std::optional<std::uint64_t> rank) {
      return rank ? 1.0f / ((static_cast<float>(*rank) + k) + 1.0f) : 0.0f;
    };
    return part(vector_rank) + part(text_rank);
  }
  const auto& weighted = std::get<WeightedSum>(fusion);
  // At least 1, so a side switched off with k = 0 cannot divide by zero. With both k at 10 and
  // weights of 0.5, ranks 0 and 2 give 1.0 and 0.8, fused to 0.9.
  const float kv = static_cast<float>(std::max<std::uint64_t>(vector_k, 1));
  const float kt = static_cast<float>(std::max<std::uint64_t>(text_k, 1));
  const float v = vector_rank ? (kv - static_cast<float>(*vector_rank)) / kv : 0.0f;
  const float t = text_rank ? (kt - static_cast<float>(*text_rank)) / kt : 0.0f;
  return (v * weighted.vector_weight) + (t * weighted.text_weight);
}

std::expected<RetrievalResult, RetrievalError> retrieve_hybrid(const graph::Graph& graph,
                                                               std::span<const float> query,
                                                               std::string_view text,
                                                               const HybridOptions& options,
                                                               const TextSearch& text_search) {
  const bool vector_side = options.vector_k >= 1 && !query.empty();
  const bool text_side = options.text_k >= 1 && !text.empty();
  if (!vector_side && !text_side) return std::unexpected(RetrievalError::no_query());

  std::unordered_map<store::NodeId, std::uint64_t> vector_ranks, text_ranks;
  std::vector<store::NodeId> candidates;
  if (vector_side) {
    auto hits = vector_hits(graph, query, options.vector_k, options.vector_label);
    if (!hits) return std::unexpected(std::move(hits.error()));
    // The rank is the position in the full hit list, so a hit dropped for its distance still uses
    // up its rank.
    for (std::size_t rank = 0; rank < hits->size(); ++rank) {
      const auto& hit = (*hits)[rank];
      if (!(options.max_distance >= hit.distance)) continue;
      if (vector_ranks.emplace(hit.node, rank).second) candidates.push_back(hit.node);
    }
  }
  if (text_side) {
    // Calling an empty std::function would throw, so it is turned into an error here. A
    // vector-only query never gets this far and may pass an empty one.
    if (!text_search) return std::unexpected(RetrievalError::text_search("text search is not available"));
    auto hits = text_search(graph, text, options.text_label, options.text_property, options.text_k);
    if (!hits) return std::unexpected(RetrievalError::text_search(std::move(hits.error())));
    for (std::size_t rank = 0; rank < hits->size(); ++rank) {
      const store::NodeId node = (*hits)[rank];
      // The emplace must stand first: it records the text rank even for a node the vector side
      // already found, while the second test keeps that node from becoming a candidate twice.
      if (text_ranks.emplace(node, rank).second && !vector_ranks.contains(node)) candidates.push_back(node);
    }
  }
  if (candidates.empty()) return RetrievalResult{};

  std::unordered_map<store::NodeId, float> scores;
  const auto rank_in = [](const auto& ranks, store::NodeId node) -> std::optional<std::uint64_t> {
    auto it = ranks.find(node);
    return it == ranks.end() ? std::nullopt : std::optional<std::uint64_t>(it->second);
  };
  for (const store::NodeId node : candidates) {
    scores[node] = fused_score(options.fusion, rank_in(vector_ranks, node), rank_in(text_ranks, node),
                               options.vector_k, options.text_k);
  }
  // Highest score first, equal scores by ascending id, NaN after every number.
  std::sort(candidates.begin(), candidates.end(), [&](store::NodeId a, store::NodeId b) {
    // NaN needs its own branch because plain comparisons with it would break the strict weak
    // ordering std::sort requires. Every candidate already has a score, so these lookups insert
    // nothing.
    const float sa = scores[a], sb = scores[b];
    const bool na = std::isnan(sa), nb = std::isnan(sb);
    if (na != nb) return nb;
    if (!na && sa != sb) return sa > sb;
    return a < b;
  });
  return close(graph, candidates, std::move(scores), options.hops, options.max_nodes);
}

}  // namespace kavrodb::search::retrieve
