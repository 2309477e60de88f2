// Hybrid retrieval: retrieve_hybrid.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "python/args.h"
#include "python/database.h"
#include "python/errors.h"
#include "python/methods.h"
#include "python/py_ref.h"
#include "python/results.h"
#include "python/vector_args.h"
#include "search/retrieve.h"
#include "value/json_write.h"

namespace kavrodb::python {

namespace {

namespace rt = search::retrieve;

void overflow(const char* param) {
  PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
  add_processing_note(param);
}

std::optional<std::uint8_t> convert_hops(PyObject* obj) {
  const long v = PyLong_AsLong(obj);
  if (v == -1 && PyErr_Occurred()) {
    add_processing_note("hops");
    return std::nullopt;
  }
  if (v < 0 || v > 255) {
    overflow("hops");
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(v);
}

std::optional<std::uint32_t> convert_u32(PyObject* obj, const char* param) {
  auto v = convert_u64(obj, param);
  if (!v) return std::nullopt;
  if (*v > 0xffffffffull) {
    overflow(param);
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::optional<std::string>> optional_text(PyObject* obj, const char* param) {
  if (obj == nullptr || obj == Py_None) return std::optional<std::string>();
  auto t = convert_text(obj, param);
  if (!t) return std::nullopt;
  return std::optional<std::string>(std::string(*t));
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
  return guarded([&]() -> PyObject* {
    static constexpr const char* kParams[] = {"vector",       "text_query",    "vector_k",        "text_k",
                                              "text_label",   "text_property", "vector_label",    "hops",
                                              "max_distance", "max_nodes",     "fusion_strategy", "rrf_k",
                                              "vector_weight", "text_weight"};
    static constexpr ArgSpec kSpec{"KavroDB.retrieve_hybrid()", kParams, 0};
    PyObject* a[14];
    if (!match_args(kSpec, args, nargs, kwnames, a)) return nullptr;
    std::vector<float> vector;
    if (a[0] != nullptr && a[0] != Py_None) {
      auto v = convert_vector(a[0], "vector");
      if (!v) return nullptr;
      vector = std::move(*v);
    }
    std::string text_query;
    if (a[1] != nullptr && a[1] != Py_None) {
      auto t = convert_text(a[1], "text_query");
      if (!t) return nullptr;
      text_query = std::string(*t);
    }
    rt::HybridOptions options;
    if (a[2] != nullptr) {
      auto k = convert_u64(a[2], "vector_k");
      if (!k) return nullptr;
      options.vector_k = *k;
    }
    if (a[3] != nullptr) {
      auto k = convert_u64(a[3], "text_k");
      if (!k) return nullptr;
      options.text_k = *k;
    }
    auto text_label = optional_text(a[4], "text_label");
    if (!text_label) return nullptr;
    options.text_label = std::move(*text_label);
    auto text_property = optional_text(a[5], "text_property");
    if (!text_property) return nullptr;
    options.text_property = std::move(*text_property);
    auto vector_label = optional_text(a[6], "vector_label");
    if (!vector_label) return nullptr;
    options.vector_label = std::move(*vector_label);
    if (a[7] != nullptr) {
      auto hops = convert_hops(a[7]);
      if (!hops) return nullptr;
      options.hops = *hops;
    }
    if (a[8] != nullptr && a[8] != Py_None) {
      auto d = convert_f32(a[8], "max_distance");
      if (!d) return nullptr;
      options.max_distance = *d;
    }
    if (a[9] != nullptr && a[9] != Py_None) {
      auto n = convert_u64(a[9], "max_nodes");
      if (!n) return nullptr;
      options.max_nodes = *n;
    }
    std::string fusion = "rrf";
    if (a[10] != nullptr) {
      auto f = convert_lowered_text(a[10], "fusion_strategy");
      if (!f) return nullptr;
      fusion = std::move(*f);
    }
    std::uint32_t rrf_k = 60;
    if (a[11] != nullptr) {
      auto k = convert_u32(a[11], "rrf_k");
      if (!k) return nullptr;
      rrf_k = *k;
    }
    rt::WeightedSum weights;
    if (a[12] != nullptr) {
      auto w = convert_f32(a[12], "vector_weight");
      if (!w) return nullptr;
      weights.vector_weight = *w;
    }
    if (a[13] != nullptr) {
      auto w = convert_f32(a[13], "text_weight");
      if (!w) return nullptr;
      weights.text_weight = *w;
    }
    if (fusion == "rrf") {
      options.fusion = rt::Rrf{rrf_k};
    } else if (fusion == "weighted" || fusion == "weighted_sum") {
      options.fusion = weights;
    } else {
      return raise_value("invalid fusion strategy: " + fusion);
    }

    const auto& graph = graph_of(self);
    std::string json;
    std::optional<rt::RetrievalError> error;
    without_gil([&] {
      auto r = rt::retrieve_hybrid(graph, vector, text_query, options, rt::full_text_search());
      if (r) json = result_json(*r);
      else error = std::move(r.error());
    });
    if (error) {
      if (error->kind() == rt::RetrievalError::Kind::NoQuery) return raise_value(error->text());
      return raise_runtime(error->text());
    }
    return text(json);
  });
}

}  // namespace kavrodb::python
