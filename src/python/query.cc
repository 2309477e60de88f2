// Query and explain methods: Cypher text in, JSON or plan text out.
#include <string>

#include "cypher/eval/value.h"
#include "python/method.h"
#include "python/methods.h"
#include "python/props.h"

namespace kavrodb::python {

namespace {

using query::Database;

// The parameters text as a name-to-value map; ValueError otherwise.
struct QueryParams {
  std::size_t at;
  std::optional<eval::Params> operator()(PyObject* arg, const char* name) const {
    auto text = convert_text(arg, name);
    if (!text) return std::nullopt;
    auto parsed = parse_object_text(*text, "parameters");
    if (!parsed) return std::nullopt;
    eval::Params params;
    for (auto& [key, v] : parsed->as_map()) params.insert_or_assign(key, std::move(v));
    return params;
  }
};

}  // namespace

PyObject* query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<2> kSig{"KavroDB.query()", {"cypher", "params"}, 1};
  return method(
      self, FastCall{args, nargs, kwnames}, kSig,
      [](const Database& db, std::string_view cypher, const std::optional<eval::Params>& params) {
        // Both arms name an object, so the parameters are passed, never copied.
        static const eval::Params kNone;
        return db.query_json(cypher, params ? *params : kNone);
      },
      Text{0}, Maybe{QueryParams{1}});
}

PyObject* explain(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<1> kSig{"KavroDB.explain()", {"cypher"}};
  return method(
      self, FastCall{args, nargs, kwnames}, kSig,
      [](const Database& db, std::string_view cypher) { return db.explain(cypher); }, Text{0});
}

}  // namespace kavrodb::python
