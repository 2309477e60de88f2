// Query and explain methods: Cypher text in, JSON or plan text out.
#include <string>

#include "cypher/query/explain_statement.h"
#include "cypher/query/query_entry.h"
#include "python/args.h"
#include "python/database.h"
#include "python/errors.h"
#include "python/methods.h"
#include "python/props.h"
#include "python/py_ref.h"
#include "python/results.h"

namespace kavrodb::python {

namespace {

// The parameters text as a name-to-value map; raises ValueError otherwise.
std::optional<eval::Params> parse_params(std::string_view text) {
  auto parsed = parse_object_text(text, "parameters");
  if (!parsed) return std::nullopt;
  eval::Params params;
  for (auto& [name, v] : parsed->as_map()) params.insert_or_assign(name, std::move(v));
  return params;
}

}  // namespace

PyObject* query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* kParams[] = {"cypher", "params"};
    static constexpr ArgSpec kSpec{"KavroDB.query()", kParams, 1};
    PyObject* a[2];
    if (!match_args(kSpec, args, nargs, kwnames, a)) return nullptr;
    auto cypher = convert_text(a[0], "cypher");
    if (!cypher) return nullptr;
    eval::Params params;
    if (a[1] != nullptr && a[1] != Py_None) {
      auto text = convert_text(a[1], "params");
      if (!text) return nullptr;
      auto parsed = parse_params(*text);
      if (!parsed) return nullptr;
      params = std::move(*parsed);
    }
    const auto& graph = graph_of(self);
    std::string json;
    std::optional<syntax::CypherError> error;
    without_gil([&] {
      auto result = kavrodb::query::execute_cypher(graph, *cypher, params);
      if (result) kavrodb::query::write_result_json(*result, json);
      else error = std::move(result.error());
    });
    if (error) return raise_runtime(error->to_string());
    return text(json);
  });
}

PyObject* explain(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* kParams[] = {"cypher"};
    static constexpr ArgSpec kSpec{"KavroDB.explain()", kParams, 1};
    PyObject* a[1];
    if (!match_args(kSpec, args, nargs, kwnames, a)) return nullptr;
    auto cypher = convert_text(a[0], "cypher");
    if (!cypher) return nullptr;
    const auto& graph = graph_of(self);
    auto r = without_gil([&] { return kavrodb::query::explain_text(graph, *cypher); });
    if (!r) return raise_runtime(r.error().to_string());
    return text(*r);
  });
}

}  // namespace kavrodb::python
