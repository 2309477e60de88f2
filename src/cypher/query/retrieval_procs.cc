/*
 * Implements the vector and hybrid retrieval procedures on top of the search library. Each one
 * checks its arguments and reads its configuration into an options struct, returning at the first
 * error, and searches only when all of it is valid. The nodes found are then sorted into a
 * repeatable order and returned as rows of a node id and a distance or score. Both share the
 * expansion settings, the sorting and the building of the result, and differ in their options and
 * in which end of the scale comes first.
 */
#include "cypher/query/retrieval_procs.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "value/ascii.h"

namespace kavrodb::query::builtin_procs {

namespace {

using value::JsonValue;

// config_fusion is given no procedure name, so its messages use this one.
constexpr std::string_view kHybrid = "kavrodb.retrieve.hybrid";

std::string failed(std::string_view procedure, std::string_view what) {
  return "ProcedureCallFailed: procedure `" + std::string(procedure) + "` " + std::string(what);
}

bool is_rrf(const std::string& s) {
  return value::ascii_iequals(s, "rrf");
}

// `score` is empty when the search returned the node without one, which is kept apart from a score
// of 0 or NaN.
struct RowRecord {
  std::uint64_t node;
  std::optional<float> score;
};

}  // namespace

// Null and an empty list both give an empty vector and no error here; what that means is left to
// the search. One element that is not a number fails the whole argument. Numbers are narrowed to
// float, so digits beyond float precision are lost.
std::expected<std::vector<float>, std::string> parse_query_vector(std::string_view procedure,
                                                                  const JsonValue& arg) {
  if (arg.is_null()) return std::vector<float>{};
  if (!arg.is_list()) return std::unexpected(failed(procedure, "query vector must be a list of numbers"));
  std::vector<float> out;
  out.reserve(arg.as_list().size());
  for (const auto& e : arg.as_list()) {
    if (!e.is_number()) return std::unexpected(failed(procedure, "query vector must contain only numbers"));
    out.push_back(static_cast<float>(e.to_double()));
  }
  return out;
}

// Null becomes the empty string, so from here on a null text and an empty one are the same.
std::expected<std::string, std::string> parse_text_query(std::string_view procedure, const JsonValue& arg) {
  if (arg.is_null()) return std::string();
  if (!arg.is_string()) return std::unexpected(failed(procedure, "text query argument must be a string"));
  return arg.as_string();
}

// Absent, null and the string rrf in any letter case give the same default. A map is tried for the
// two weights first, so they win when rrfK is present as well. One weight alone is not enough:
// {vectorWeight: 0.7} goes on to the rrfK test and, without that key, ends in the error.
std::expected<search::retrieve::FusionStrategy, std::string> config_fusion(const JsonValue* fusion) {
  using search::retrieve::Rrf;
  using search::retrieve::WeightedSum;
  if (fusion == nullptr || fusion->is_null()) return Rrf{60};
  if (fusion->is_string()) {
    if (is_rrf(fusion->as_string())) return Rrf{60};
    return std::unexpected(failed(kHybrid, "fusion must be the string `rrf` or a map"));
  }
  if (!fusion->is_map()) return std::unexpected(failed(kHybrid, "fusion must be the string `rrf` or a map"));
  const auto& map = fusion->as_map();
  const JsonValue* vw = map.find("vectorWeight");
  const JsonValue* tw = map.find("textWeight");
  if (vw && tw && vw->is_number() && tw->is_number()) {
    return WeightedSum{static_cast<float>(vw->to_double()), static_cast<float>(tw->to_double())};
  }
  const JsonValue* k = map.find("rrfK");
  // Only the Unsigned kind is taken, so -1 and 10.5 are refused with the message below.
  if (k && k->is_number() && k->number_kind() == JsonValue::NumberKind::Unsigned) {
    return Rrf{static_cast<std::uint32_t>(k->as_u64())};
  }
  return std::unexpected(
      failed(kHybrid, "fusion map must have `rrfK` or both `vectorWeight` and `textWeight`"));
}

// `higher_first` turns round only the order of numeric scores; NaN and missing scores stay at the
// end either way. With 5 and 9 scored 0.2, 3 scored NaN and 7 unscored, the order is 5, 9, 3, 7.
std::vector<std::vector<JsonValue>> retrieval_rows(search::retrieve::RetrievalResult result,
                                                   bool higher_first) {
  std::vector<RowRecord> records;
  records.reserve(result.nodes.size());
  for (const auto node : result.nodes) {
    auto it = result.scores.find(node);
    records.push_back(
        RowRecord{node, it == result.scores.end() ? std::nullopt : std::optional<float>(it->second)});
  }
  // Scored before unscored; among the scored NaN after every number (so the
  // order stays a strict weak one), differing numbers by score; the rest by id.
  std::sort(records.begin(), records.end(), [&](const RowRecord& a, const RowRecord& b) {
    if (a.score.has_value() != b.score.has_value()) return a.score.has_value();
    if (a.score) {
      const bool an = std::isnan(*a.score), bn = std::isnan(*b.score);
      // Exactly one of the two is NaN here, so `a` goes first when `b` is the NaN.
      if (an != bn) return bn;
      if (!an && *a.score != *b.score) return higher_first ? *a.score > *b.score : *a.score < *b.score;
    }
    // Reached on equal scores, two NaNs or two missing scores. The id settles these ties, so the
    // order does not depend on how the search listed the nodes.
    return a.node < b.node;
  });
  std::vector<std::vector<JsonValue>> rows;
  rows.reserve(records.size());
  for (const auto& r : records) {
    JsonValue v;
    // JSON has no NaN or infinity, so such a score is shown as null, like a missing one. An
    // infinity was still sorted as a number, so a null can come before finite scores.
    if (r.score && std::isfinite(*r.score)) v = JsonValue::from_double(static_cast<double>(*r.score));
    rows.push_back({JsonValue::from_u64(r.node), std::move(v)});
  }
  return rows;
}

std::string retrieval_error(const search::retrieve::RetrievalError& error) {
  return "ProcedureCallFailed: " + error.text();
}

namespace {

constexpr float kNoDistanceLimit = 3.4028235e38f;

// The keys both procedures read one after another: `hops` (at most 255,
// absent 2), `maxDistance` (absent: no limit), `maxNodes` (absent: no budget).
struct Expansion {
  std::uint8_t hops = 2;
  float max_distance = kNoDistanceLimit;
  std::optional<std::uint64_t> max_nodes;
};

// Reads the keys in a fixed order and reports the first bad one under the procedure's name.
std::expected<Expansion, std::string> config_expansion(std::string_view name, Config config) {
  Expansion out;
  auto hops = config_opt_uint(name, config, "hops");
  if (!hops) return std::unexpected(hops.error());
  // The outer dereference opens the expected and the inner one the optional, so the default stays
  // only when no value was given. The minimum is taken before the cast: 300 becomes 255, where the
  // cast alone would wrap it to 44.
  if (*hops) out.hops = static_cast<std::uint8_t>(std::min<std::uint64_t>(**hops, 255));
  auto max_distance = config_number(name, config, "maxDistance", kNoDistanceLimit);
  if (!max_distance) return std::unexpected(max_distance.error());
  out.max_distance = *max_distance;
  auto max_nodes = config_opt_uint(name, config, "maxNodes");
  if (!max_nodes) return std::unexpected(max_nodes.error());
  out.max_nodes = *max_nodes;
  return out;
}

// The two outputs must keep the order of the cells in retrieval_rows: node id, then score. The
// second is declared Float although its cell can be null.
Procedure retrieval_procedure(std::string_view name, std::string second_column,
                              std::vector<std::vector<JsonValue>> rows) {
  Procedure p;
  p.name = std::string(name);
  p.outputs = {{"nodeId", FieldKind::Integer}, {std::move(second_column), FieldKind::Float}};
  p.rows = std::move(rows);
  return p;
}

}  // namespace

// Needs at least one argument, as args.at throws std::out_of_range without it. `name` is used in
// error messages, while the result carries the fixed procedure name.
Outcome retrieve_vector_procedure(const graph::Graph& graph, std::string_view name,
                                  const std::vector<JsonValue>& args, Config config) {
  auto query = parse_query_vector(name, args.at(0));
  if (!query) return std::unexpected(query.error());
  search::retrieve::VectorRetrievalOptions options;
  auto k = config_uint(name, config, "k", 10);
  if (!k) return std::unexpected(k.error());
  options.k = *k;
  auto expansion = config_expansion(name, config);
  if (!expansion) return std::unexpected(expansion.error());
  options.hops = expansion->hops;
  options.max_distance = expansion->max_distance;
  options.max_nodes = expansion->max_nodes;
  auto result = search::retrieve::retrieve_vector(graph, *query, options);
  if (!result) return std::unexpected(retrieval_error(result.error()));
  // False puts the smallest distance, the nearest node, first.
  return retrieval_procedure("kavrodb.retrieve.vector", "distance",
                             retrieval_rows(std::move(*result), false));
}

// Needs two arguments, the query vector and the text, either of which may be null. The order of
// the checks matters only when several settings are wrong, as it decides which one is reported.
Outcome retrieve_hybrid_procedure(const graph::Graph& graph, std::string_view name,
                                  const std::vector<JsonValue>& args, Config config) {
  auto query = parse_query_vector(name, args.at(0));
  if (!query) return std::unexpected(query.error());
  auto text = parse_text_query(name, args.at(1));
  if (!text) return std::unexpected(text.error());
  search::retrieve::HybridOptions options;
  auto vector_k = config_uint(name, config, "vectorK", 10);
  if (!vector_k) return std::unexpected(vector_k.error());
  options.vector_k = *vector_k;
  auto text_k = config_uint(name, config, "textK", 10);
  if (!text_k) return std::unexpected(text_k.error());
  options.text_k = *text_k;
  auto text_label = config_opt_string(name, config, "textLabel");
  if (!text_label) return std::unexpected(text_label.error());
  options.text_label = *text_label;
  auto text_property = config_opt_string(name, config, "textProperty");
  if (!text_property) return std::unexpected(text_property.error());
  options.text_property = *text_property;
  auto expansion = config_expansion(name, config);
  if (!expansion) return std::unexpected(expansion.error());
  options.hops = expansion->hops;
  options.max_distance = expansion->max_distance;
  options.max_nodes = expansion->max_nodes;
  auto vector_label = config_opt_string(name, config, "vectorLabel");
  if (!vector_label) return std::unexpected(vector_label.error());
  options.vector_label = *vector_label;
  // The raw field is passed on as a pointer because fusion may be a string or a map; config_fusion
  // takes a null pointer as the default.
  auto fusion_field = config_field(name, config, "fusion");
  if (!fusion_field) return std::unexpected(fusion_field.error());
  auto fusion = config_fusion(*fusion_field);
  if (!fusion) return std::unexpected(fusion.error());
  options.fusion = *fusion;
  auto result =
      search::retrieve::retrieve_hybrid(graph, *query, *text, options, search::retrieve::full_text_search());
  if (!result) return std::unexpected(retrieval_error(result.error()));
  // True puts the highest fused score first, the reverse of the distance order of the vector
  // procedure.
  return retrieval_procedure("kavrodb.retrieve.hybrid", "score", retrieval_rows(std::move(*result), true));
}

}  // namespace kavrodb::query::builtin_procs
