// Text-index and text-search methods: create_text_index, drop_text_index,
// has_text_index, list_text_indexes, text_search.
#include <optional>
#include <string>

#include "python/method.h"
#include "python/methods.h"
#include "search/text_index.h"
#include "search/text_search.h"
#include "store/fts_index.h"
#include "value/json_write.h"

namespace kavrodb::python {

namespace {

using store::GraphError;

// Failures of index management are raised as the search error's storage kind.
PyObject* raise_core(const GraphError& e) { return raise_runtime(search::text::TextError::core(e).text()); }

std::optional<std::string> owned(const std::optional<std::string_view>& v) {
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

}  // namespace

PyObject* create_text_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<3> kSig{"KavroDB.create_text_index()", {"label", "property", "language"}, 2};
  return with_args(
      kSig, FastCall{args, nargs, kwnames},
      [&](std::string_view label, std::string_view property,
          const std::optional<std::string_view>& language_text) -> PyObject* {
        search::fts_mod::Language language;
        if (language_text) {
          auto parsed = search::fts_mod::Language::parse(*language_text);
          if (!parsed) return raise_value(parsed.error().text());
          language = *parsed;
        }
        const auto& graph = database_of(self).graph();
        auto r = without_gil([&] { return search::fts_mod::create_text_index(graph, label, property, language); });
        if (!r) return raise_core(r.error());
        Py_RETURN_NONE;
      },
      Text{0}, Text{1}, Maybe{Text{2}});
}

PyObject* drop_text_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<2> kSig{"KavroDB.drop_text_index()", {"label", "property"}};
  return with_args(
      kSig, FastCall{args, nargs, kwnames},
      [&](std::string_view label, std::string_view property) -> PyObject* {
        const auto& graph = database_of(self).graph();
        auto r = without_gil([&] { return search::fts_mod::drop_text_index(graph, label, property); });
        if (!r) return raise_core(r.error());
        Py_RETURN_NONE;
      },
      Text{0}, Text{1});
}

PyObject* has_text_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<2> kSig{"KavroDB.has_text_index()", {"label", "property"}};
  return with_args(
      kSig, FastCall{args, nargs, kwnames},
      [&](std::string_view label, std::string_view property) -> PyObject* {
        const auto& graph = database_of(self).graph();
        auto r = without_gil([&] { return store::fts_mod::has_text_index(*graph.store, label, property); });
        if (!r) return raise_core(r.error());
        return PyBool_FromLong(*r ? 1 : 0);
      },
      Text{0}, Text{1});
}

PyObject* list_text_indexes(PyObject* self, PyObject*) {
  static constexpr Signature<0> kSig{"KavroDB.list_text_indexes()", {}};
  return with_args(kSig, FastCall{nullptr, 0, nullptr}, [&]() -> PyObject* {
    const auto& graph = database_of(self).graph();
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
  static constexpr Signature<4> kSig{"KavroDB.text_search()", {"query", "label", "property", "limit"}, 1};
  return with_args(
      kSig, FastCall{args, nargs, kwnames},
      [&](std::string_view query, const std::optional<std::string_view>& label,
          const std::optional<std::string_view>& property, const std::optional<std::uint64_t>& limit) -> PyObject* {
        search::text::TextSearchOptions options;
        options.label = owned(label);
        options.property = owned(property);
        if (limit) options.limit = *limit;
        const auto& graph = database_of(self).graph();
        auto r = without_gil([&] { return search::text::search(*graph.store, query, options); });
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
      },
      Text{0}, Maybe{Text{1}}, Maybe{Text{2}}, Maybe{U64{3}});
}

}  // namespace kavrodb::python
