// Text-index and text-search methods: create_text_index, drop_text_index,
// has_text_index, list_text_indexes, text_search.
#include <optional>
#include <string>

#include "python/args.h"
#include "python/database.h"
#include "python/errors.h"
#include "python/methods.h"
#include "python/py_ref.h"
#include "python/results.h"
#include "search/text_index.h"
#include "search/text_search.h"
#include "store/fts_index.h"
#include "value/json_write.h"

namespace kavrodb::python {

namespace {

using store::GraphError;

// Failures of index management are raised as the search error's storage kind.
PyObject* raise_core(const GraphError& e) { return raise_runtime(search::text::TextError::core(e).text()); }

// An optional str argument: absent or None gives none.
bool optional_text(PyObject* obj, const char* param, std::optional<std::string>& out) {
  if (obj == nullptr || obj == Py_None) return true;
  auto t = convert_text(obj, param);
  if (!t) return false;
  out.emplace(*t);
  return true;
}

// The two required names of the index methods.
struct IndexNames {
  std::string label, property;
};
std::optional<IndexNames> index_names(const char* method, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kwnames) {
  static constexpr const char* kParams[] = {"label", "property"};
  const ArgSpec spec{method, kParams, 2};
  PyObject* a[2];
  if (!match_args(spec, args, nargs, kwnames, a)) return std::nullopt;
  auto label = convert_text(a[0], "label");
  if (!label) return std::nullopt;
  auto property = convert_text(a[1], "property");
  if (!property) return std::nullopt;
  return IndexNames{std::string(*label), std::string(*property)};
}

}  // namespace

PyObject* create_text_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* kParams[] = {"label", "property", "language"};
    static constexpr ArgSpec kSpec{"KavroDB.create_text_index()", kParams, 2};
    PyObject* a[3];
    if (!match_args(kSpec, args, nargs, kwnames, a)) return nullptr;
    auto label = convert_text(a[0], "label");
    if (!label) return nullptr;
    auto property = convert_text(a[1], "property");
    if (!property) return nullptr;
    std::optional<std::string> language_text;
    if (!optional_text(a[2], "language", language_text)) return nullptr;
    search::fts_mod::Language language;
    if (language_text) {
      auto parsed = search::fts_mod::Language::parse(*language_text);
      if (!parsed) return raise_value(parsed.error().text());
      language = *parsed;
    }
    const auto& graph = graph_of(self);
    auto r = without_gil([&] { return search::fts_mod::create_text_index(graph, *label, *property, language); });
    if (!r) return raise_core(r.error());
    Py_RETURN_NONE;
  });
}

PyObject* drop_text_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    auto names = index_names("KavroDB.drop_text_index()", args, nargs, kwnames);
    if (!names) return nullptr;
    const auto& graph = graph_of(self);
    auto r = without_gil([&] { return search::fts_mod::drop_text_index(graph, names->label, names->property); });
    if (!r) return raise_core(r.error());
    Py_RETURN_NONE;
  });
}

PyObject* has_text_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    auto names = index_names("KavroDB.has_text_index()", args, nargs, kwnames);
    if (!names) return nullptr;
    const auto& graph = graph_of(self);
    auto r = without_gil([&] { return store::fts_mod::has_text_index(*graph.store, names->label, names->property); });
    if (!r) return raise_core(r.error());
    return PyBool_FromLong(*r ? 1 : 0);
  });
}

PyObject* list_text_indexes(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    const auto& graph = graph_of(self);
    auto r = without_gil([&] { return store::fts_mod::list_text_indexes(*graph.store); });
    if (!r) return raise_core(r.error());
    std::string json = "[";
    for (const store::IndexListing& e : *r) {
      if (json.size() > 1) json += ',';
      json += "{\"label\":";
      value::append_json_string(e.name, json);
      json += ",\"language\":";
      value::append_json_string(search::fts_mod::Language::from_byte(e.tag).name(), json);
      json += ",\"property\":";
      value::append_json_string(e.property, json);
      json += '}';
    }
    json += ']';
    return text(json);
  });
}

PyObject* text_search(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* kParams[] = {"query", "label", "property", "limit"};
    static constexpr ArgSpec kSpec{"KavroDB.text_search()", kParams, 1};
    PyObject* a[4];
    if (!match_args(kSpec, args, nargs, kwnames, a)) return nullptr;
    auto query = convert_text(a[0], "query");
    if (!query) return nullptr;
    search::text::TextSearchOptions options;
    if (!optional_text(a[1], "label", options.label)) return nullptr;
    if (!optional_text(a[2], "property", options.property)) return nullptr;
    if (a[3] != nullptr) {
      auto limit = convert_u64(a[3], "limit");
      if (!limit) return nullptr;
      options.limit = *limit;
    }
    const auto& graph = graph_of(self);
    auto r = without_gil([&] { return search::text::search(*graph.store, *query, options); });
    if (!r) return raise_runtime(r.error().text());
    std::string json = "[";
    for (const search::text::TextHit& hit : *r) {
      if (json.size() > 1) json += ',';
      json += "{\"label\":";
      value::append_json_string(hit.label, json);
      json += ",\"node\":" + std::to_string(hit.node) + ",\"property\":";
      value::append_json_string(hit.property, json);
      json += ",\"score\":";
      value::append_json_float(static_cast<double>(hit.score), json);
      json += '}';
    }
    json += ']';
    return text(json);
  });
}

}  // namespace kavrodb::python
