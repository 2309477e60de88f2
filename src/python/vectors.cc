// Vector methods: upsert_vector, remove_vector, vector_search,
// configure_vector_index.
#include <string>
#include <utility>
#include <vector>

#include "python/method.h"
#include "python/methods.h"
#include "python/vector_args.h"
#include "search/vector_index.h"
#include "value/json_write.h"

namespace kavrodb::python {

namespace {

namespace vec = search::vector;

// Runs `work()` (giving std::expected<void, VectorError>) without the
// interpreter lock: None, or RuntimeError with the error's text.
template <class Work>
PyObject* none_or_raise(Work&& work) {
  auto r = without_gil(std::forward<Work>(work));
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
  static constexpr Signature<2> kSig{"KavroDB.upsert_vector()", {"id", "vector"}};
  return with_args(
      kSig, FastCall{args, nargs, kwnames},
      [&](std::uint64_t id, const std::vector<float>& vector) -> PyObject* {
        const auto& graph = database_of(self).graph();
        return none_or_raise([&] { return vec::upsert_embedding(graph, id, vector); });
      },
      U64{0}, Vector{1});
}

PyObject* remove_vector(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<1> kSig{"KavroDB.remove_vector()", {"id"}};
  return with_args(
      kSig, FastCall{args, nargs, kwnames},
      [&](std::uint64_t id) -> PyObject* {
        const auto& graph = database_of(self).graph();
        return none_or_raise([&] { return vec::remove_embedding(graph, id); });
      },
      U64{0});
}

PyObject* vector_search(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<5> kSig{
      "KavroDB.vector_search()", {"vector", "k", "label", "properties", "rescore_factor"}, 2};
  return with_args(
      kSig, FastCall{args, nargs, kwnames},
      [&](const std::vector<float>& vector, std::uint64_t k, const std::optional<std::string_view>& label,
          const std::optional<std::string_view>& properties,
          const std::optional<std::uint64_t>& rescore_factor) -> PyObject* {
        vec::VectorSearchOptions options;
        options.k = k;
        if (label) options.label = std::string(*label);
        options.rescore_factor = rescore_factor;
        if (properties) {
          auto filter = parse_filter(*properties);
          if (!filter) return nullptr;
          options.properties = std::move(*filter);
        }
        const auto& graph = database_of(self).graph();
        std::string json;
        std::optional<vec::VectorError> error;
        without_gil([&] {
          auto hits = vec::search(graph, vector, options);
          if (hits) json = hits_json(*hits);
          else error = std::move(hits.error());
        });
        if (error) return raise_runtime(error->text());
        return text(json);
      },
      Vector{0}, U64{1}, Maybe{Text{2}}, Maybe{Text{3}}, Maybe{U64{4}});
}

PyObject* configure_vector_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<3> kSig{"KavroDB.configure_vector_index()", {"metric", "quantization", "reindex"}, 1};
  return with_args(
      kSig, FastCall{args, nargs, kwnames},
      [&](const std::string& metric_name, const std::string& quantization_name, bool reindex) -> PyObject* {
        auto metric = vec::metric_from_name(metric_name);
        if (!metric) return raise_value(metric.error().text());
        auto quantization = vec::quantization_from_name(quantization_name);
        if (!quantization) return raise_value(quantization.error().text());
        const auto& graph = database_of(self).graph();
        return none_or_raise([&] {
          return reindex ? vec::reindex(graph, *metric, *quantization) : vec::configure(graph, *metric, *quantization);
        });
      },
      Lowered{0}, Or{Lowered{1}, std::string("float32")}, Or{Flag{2}, false});
}

}  // namespace kavrodb::python
