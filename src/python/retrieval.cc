// Hybrid retrieval: retrieve_hybrid.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "python/method.h"
#include "python/methods.h"
#include "python/vector_args.h"
#include "search/retrieve.h"
#include "value/json_write.h"

namespace kavrodb::python {

namespace {

namespace rt = search::retrieve;

std::optional<std::string> owned(const std::optional<std::string_view>& v) {
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// {"edges":[...],"nodes":[...],"scores":{"10":…,"9":…},"truncated":false}
std::string result_json(const rt::RetrievalResult& r) {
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
  for (const auto& [node, score] : r.scores) scores.emplace_back(std::to_string(node), score);
  std::sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (i > 0) out += ',';
    value::append_json_string(scores[i].first, out);
    out += ':';
    value::append_json_float(static_cast<double>(scores[i].second), out);
  }
  out += "},\"truncated\":";
  out += r.truncated ? "true" : "false";
  out += '}';
  return out;
}

}  // namespace

PyObject* retrieve_hybrid(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<14> kSig{"KavroDB.retrieve_hybrid()",
                                      {"vector", "text_query", "vector_k", "text_k", "text_label", "text_property",
                                       "vector_label", "hops", "max_distance", "max_nodes", "fusion_strategy",
                                       "rrf_k", "vector_weight", "text_weight"},
                                      0};
  return with_args(
      kSig, FastCall{args, nargs, kwnames},
      [&](const std::optional<std::vector<float>>& vector, const std::optional<std::string_view>& text_query,
          std::uint64_t vector_k, std::uint64_t text_k, const std::optional<std::string_view>& text_label,
          const std::optional<std::string_view>& text_property, const std::optional<std::string_view>& vector_label,
          std::uint8_t hops, const std::optional<float>& max_distance, const std::optional<std::uint64_t>& max_nodes,
          const std::string& fusion, std::uint32_t rrf_k, float vector_weight, float text_weight) -> PyObject* {
        rt::HybridOptions options;
        options.vector_k = vector_k;
        options.text_k = text_k;
        options.text_label = owned(text_label);
        options.text_property = owned(text_property);
        options.vector_label = owned(vector_label);
        options.hops = hops;
        if (max_distance) options.max_distance = *max_distance;
        options.max_nodes = max_nodes;
        if (fusion == "rrf") {
          options.fusion = rt::Rrf{rrf_k};
        } else if (fusion == "weighted" || fusion == "weighted_sum") {
          options.fusion = rt::WeightedSum{vector_weight, text_weight};
        } else {
          return raise_value("invalid fusion strategy: " + fusion);
        }
        const auto& graph = database_of(self).graph();
        const std::vector<float> query = vector.value_or(std::vector<float>{});
        const std::string_view text = text_query.value_or(std::string_view());
        std::string json;
        std::optional<rt::RetrievalError> error;
        without_gil([&] {
          auto r = rt::retrieve_hybrid(graph, query, text, options, rt::full_text_search());
          if (r) json = result_json(*r);
          else error = std::move(r.error());
        });
        if (error) {
          if (error->kind() == rt::RetrievalError::Kind::NoQuery) return raise_value(error->text());
          return raise_runtime(error->text());
        }
        return python::text(json);
      },
      Maybe{Vector{0}}, Maybe{Text{1}}, Or{U64{2}, std::uint64_t{10}}, Or{U64{3}, std::uint64_t{10}},
      Maybe{Text{4}}, Maybe{Text{5}}, Maybe{Text{6}}, Or{U8{7}, std::uint8_t{2}}, Maybe{F32{8}}, Maybe{U64{9}},
      Or{Lowered{10}, std::string("rrf")}, Or{U32{11}, std::uint32_t{60}}, Or{F32{12}, 0.5f}, Or{F32{13}, 0.5f});
}

}  // namespace kavrodb::python
