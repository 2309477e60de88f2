// Vector methods: upsert_vector, remove_vector, vector_search,
// configure_vector_index.
#include <string>
#include <utility>
#include <vector>

#include "python/args.h"
#include "python/database.h"
#include "python/errors.h"
#include "python/methods.h"
#include "python/props.h"
#include "python/py_ref.h"
#include "python/results.h"
#include "python/vector_args.h"
#include "search/vector_index.h"
#include "value/json_write.h"

namespace kavrodb::python {

namespace {

namespace vec = search::vector;

PyObject* none_or_raise(const std::expected<void, vec::VectorError>& r) {
  if (!r) return raise_runtime(r.error().text());
  Py_RETURN_NONE;
}

// The filter text as (name, value) pairs; raises ValueError otherwise.
std::optional<std::vector<std::pair<std::string, value::JsonValue>>> parse_filter(std::string_view text) {
  auto parsed = parse_object_text(text, "properties");
  if (!parsed) return std::nullopt;
  std::vector<std::pair<std::string, value::JsonValue>> out;
  for (auto& [name, v] : parsed->as_map()) out.emplace_back(std::string(name), std::move(v));
  return out;
}

// [{"distance":0.25,"node":7},...]
std::string hits_json(const std::vector<vec::VectorHit>& hits) {
  std::string out = "[";
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"distance\":";
    value::append_json_float(static_cast<double>(hits[i].distance), out);
    out += ",\"node\":" + std::to_string(hits[i].node) + "}";
  }
  out += ']';
  return out;
}

}  // namespace

PyObject* upsert_vector(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* kParams[] = {"id", "vector"};
    static constexpr ArgSpec kSpec{"KavroDB.upsert_vector()", kParams, 2};
    PyObject* a[2];
    if (!match_args(kSpec, args, nargs, kwnames, a)) return nullptr;
    auto id = convert_u64(a[0], "id");
    if (!id) return nullptr;
    auto vector = convert_vector(a[1], "vector");
    if (!vector) return nullptr;
    const auto& graph = graph_of(self);
    return none_or_raise(without_gil([&] { return vec::upsert_embedding(graph, *id, *vector); }));
  });
}

PyObject* remove_vector(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* kParams[] = {"id"};
    static constexpr ArgSpec kSpec{"KavroDB.remove_vector()", kParams, 1};
    PyObject* a[1];
    if (!match_args(kSpec, args, nargs, kwnames, a)) return nullptr;
    auto id = convert_u64(a[0], "id");
    if (!id) return nullptr;
    const auto& graph = graph_of(self);
    return none_or_raise(without_gil([&] { return vec::remove_embedding(graph, *id); }));
  });
}

PyObject* vector_search(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* kParams[] = {"vector", "k", "label", "properties", "rescore_factor"};
    static constexpr ArgSpec kSpec{"KavroDB.vector_search()", kParams, 2};
    PyObject* a[5];
    if (!match_args(kSpec, args, nargs, kwnames, a)) return nullptr;
    auto vector = convert_vector(a[0], "vector");
    if (!vector) return nullptr;
    auto k = convert_u64(a[1], "k");
    if (!k) return nullptr;
    vec::VectorSearchOptions options;
    options.k = *k;
    if (a[2] != nullptr && a[2] != Py_None) {
      auto label = convert_text(a[2], "label");
      if (!label) return nullptr;
      options.label = std::string(*label);
    }
    std::optional<std::string_view> properties;
    if (a[3] != nullptr && a[3] != Py_None) {
      properties = convert_text(a[3], "properties");
      if (!properties) return nullptr;
    }
    if (a[4] != nullptr && a[4] != Py_None) {
      auto factor = convert_u64(a[4], "rescore_factor");
      if (!factor) return nullptr;
      options.rescore_factor = *factor;
    }
    if (properties) {
      auto filter = parse_filter(*properties);
      if (!filter) return nullptr;
      options.properties = std::move(*filter);
    }
    const auto& graph = graph_of(self);
    std::string json;
    std::optional<vec::VectorError> error;
    without_gil([&] {
      auto hits = vec::search(graph, *vector, options);
      if (hits) json = hits_json(*hits);
      else error = std::move(hits.error());
    });
    if (error) return raise_runtime(error->text());
    return text(json);
  });
}

PyObject* configure_vector_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* kParams[] = {"metric", "quantization", "reindex"};
    static constexpr ArgSpec kSpec{"KavroDB.configure_vector_index()", kParams, 1};
    PyObject* a[3];
    if (!match_args(kSpec, args, nargs, kwnames, a)) return nullptr;
    auto metric_name = convert_lowered_text(a[0], "metric");
    if (!metric_name) return nullptr;
    std::string quantization_name = "float32";
    if (a[1] != nullptr) {
      auto q = convert_lowered_text(a[1], "quantization");
      if (!q) return nullptr;
      quantization_name = std::move(*q);
    }
    bool reindex = false;
    if (a[2] != nullptr) {
      auto r = convert_bool(a[2], "reindex");
      if (!r) return nullptr;
      reindex = *r;
    }
    auto metric = vec::metric_from_name(*metric_name);
    if (!metric) return raise_value(metric.error().text());
    auto quantization = vec::quantization_from_name(quantization_name);
    if (!quantization) return raise_value(quantization.error().text());
    const auto& graph = graph_of(self);
    return none_or_raise(without_gil([&] {
      return reindex ? vec::reindex(graph, *metric, *quantization) : vec::configure(graph, *metric, *quantization);
    }));
  });
}

}  // namespace kavrodb::python
