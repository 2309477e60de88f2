// Vector calls and hybrid retrieval; results as JSON texts.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "database/database.h"
#include "database/engine_error.h"
#include "search/retrieve.h"
#include "search/vector_index.h"
#include "search/vector_options.h"
#include "value/json_write.h"

namespace kavrodb::database {

namespace {

namespace vec = search::vector;
namespace rt = search::retrieve;

// [{"distance":0.25,"node":7},...]
std::string hits_json(const std::vector<vec::VectorHit>& hits) {
  // Hits keep the order the search returned them in, and an empty list gives [].
  std::string out = "[";
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"distance\":";
    // Widening a float to double is exact, so the float nearest 0.1 reaches the writer as about
    // 0.100000001, not as 0.1.
    value::append_json_float(static_cast<double>(hits[i].distance), out);
    out += ",\"node\":" + std::to_string(hits[i].node) + "}";
  }
  out += ']';
  return out;
}

// {"edges":[...],"nodes":[...],"scores":{"10":…,"9":…},"truncated":false}
std::string retrieval_json(const rt::RetrievalResult& r) {
  // Edges and nodes are written in the order the result lists them; only the scores are sorted.
  std::string out = "{\"edges\":[";
  for (std::size_t i = 0; i < r.edges.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(r.edges[i]);
  }
  out += "],\"nodes\":[";
  for (std::size_t i = 0; i < r.nodes.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(r.nodes[i]);
  }
  out += "],\"scores\":{";
  std::vector<std::pair<std::string, float>> scores;
  scores.reserve(r.scores.size());
  // Ids become decimal text once, before sorting, because that text is both the sort key and the
  // JSON key.
  for (const auto& [node, score] : r.scores) scores.emplace_back(std::to_string(node), score);
  // Sorting makes the output independent of the iteration order of r.scores. The comparison is on
  // text, not on numbers: nodes 2, 9 and 10 come out as "10", "2", "9".
  std::sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (i > 0) out += ',';
    // JSON object keys must be strings, so an id is quoted here although it is a bare number in
    // the nodes array.
    value::append_json_string(scores[i].first, out);
    out += ':';
    value::append_json_float(static_cast<double>(scores[i].second), out);
  }
  out += "},\"truncated\":";
  out += r.truncated ? "true" : "false";
  out += '}';
  return out;
}

// A vector error as the database's: a refused vector is an argument error.
Error vector_error(const vec::VectorError& e) {
  return e.kind() == vec::VectorError::Kind::InvalidArgument ? Error::argument(e.text()) : failure_of(e);
}

// The fusion strategy the query names; an unknown name is an argument error.
std::expected<rt::FusionStrategy, Error> fusion_of(const HybridQuery& q) {
  // Names are compared exactly, including case, so "RRF" ends in the error below. Only the
  // parameters of the chosen strategy are read: rrf_k here, the two weights for the weighted sum.
  if (q.fusion == "rrf") return rt::Rrf{q.rrf_k};
  // Both spellings select the same strategy.
  if (q.fusion == "weighted" || q.fusion == "weighted_sum")
    return rt::WeightedSum{q.vector_weight, q.text_weight};
  return std::unexpected(Error::argument("invalid fusion strategy: " + q.fusion));
}

}  // namespace

std::expected<void, Error> Database::upsert_vector(std::uint64_t id, std::span<const float> vector) const {
  // Goes through vector_error so that a vector the index refuses reaches the caller as an argument
  // error rather than an engine failure.
  if (auto r = vec::upsert_embedding(graph_, id, vector); !r) return std::unexpected(vector_error(r.error()));
  return {};
}

std::expected<void, Error> Database::remove_vector(std::uint64_t id) const {
  // No vector is passed in that could be refused, so the plain as_result conversion is used
  // instead of vector_error.
  return as_result(vec::remove_embedding(graph_, id));
}

std::expected<std::string, Error> Database::vector_search_json(std::span<const float> vector,
                                                               const VectorQuery& options) const {
  vec::VectorSearchOptions search_options;
  search_options.k = options.k;
  search_options.label = options.label;
  search_options.properties = options.properties;
  search_options.rescore_factor = options.rescore_factor;
  auto hits = vec::search(graph_, vector, search_options);
  // The query vector can be refused just as a stored one can, hence the same error mapping as in
  // upsert_vector.
  if (!hits) return std::unexpected(vector_error(hits.error()));
  return hits_json(*hits);
}

std::expected<void, Error> Database::configure_vector_index(std::string_view metric,
                                                            std::string_view quantization,
                                                            bool reindex) const {
  // Both names are parsed before the index is touched, so a bad name changes nothing. The metric
  // is checked first, and when both names are unknown only the metric is reported.
  auto metric_tag = vec::metric_from_name(metric);
  if (!metric_tag) return std::unexpected(Error::argument(metric_tag.error().text()));
  auto quantization_tag = vec::quantization_from_name(quantization);
  if (!quantization_tag) return std::unexpected(Error::argument(quantization_tag.error().text()));
  // The qualified vec::reindex is the function, while the bare name is the bool parameter. Both
  // branches take the same arguments, so the flag alone decides which one runs.
  return as_result(reindex ? vec::reindex(graph_, *metric_tag, *quantization_tag)
                           : vec::configure(graph_, *metric_tag, *quantization_tag));
}

std::expected<std::string, Error> Database::retrieve_hybrid_json(std::span<const float> vector,
                                                                 std::string_view text,
                                                                 const HybridQuery& options) const {
  // The strategy is resolved first, so an unknown fusion name fails before any retrieval work is
  // done.
  auto fusion = fusion_of(options);
  if (!fusion) return std::unexpected(std::move(fusion.error()));
  rt::HybridOptions hybrid;
  hybrid.vector_k = options.vector_k;
  hybrid.text_k = options.text_k;
  hybrid.text_label = options.text_label;
  hybrid.text_property = options.text_property;
  hybrid.vector_label = options.vector_label;
  hybrid.hops = options.hops;
  // Copied only when the caller set a limit; otherwise the default held by HybridOptions stays in
  // force.
  if (options.max_distance) hybrid.max_distance = *options.max_distance;
  hybrid.max_nodes = options.max_nodes;
  hybrid.fusion = *fusion;
  // The text side of the search is handed in as an argument, made by full_text_search(), next to
  // the vector and the text it will be used with.
  auto r = rt::retrieve_hybrid(graph_, vector, text, hybrid, rt::full_text_search());
  if (r) return retrieval_json(*r);
  // These two kinds mean the request itself was unusable, so they become argument errors carrying
  // the retrieval's own text. Any other kind is reported through failure_of.
  if (r.error().kind() == rt::RetrievalError::Kind::NoQuery ||
      r.error().kind() == rt::RetrievalError::Kind::InvalidArgument)
    return std::unexpected(Error::argument(r.error().text()));
  return std::unexpected(failure_of(r.error()));
}

}  // namespace kavrodb::database
