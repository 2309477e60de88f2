// Query and explain methods: Cypher text in, JSON or plan text out.
#include <csignal>
#include <string>

#include "python/method.h"
#include "python/methods.h"
#include "python/props.h"
#include "python/sigint.h"

namespace kavrodb::python {

namespace {

using database::Database;
using database::Params;

// The parameters text as a name-to-value map; ValueError otherwise.
struct QueryParams {
  std::size_t at;
  std::optional<Params> operator()(PyObject* arg, const char* name) const {
    auto text = convert_text(arg, name);
    if (!text) return std::nullopt;
    auto parsed = parse_object_text(*text, "parameters");
    if (!parsed) return std::nullopt;
    Params params;
    for (auto& [key, v] : parsed->as_map()) params.insert_or_assign(key, std::move(v));
    return params;
  }
};

}  // namespace

PyObject* query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<2> kSig{"KavroDB.query()", {"cypher", "params"}, 1};
  return with_args(
      kSig, FastCall{args, nargs, kwnames},
      [&](std::string_view cypher, const std::optional<Params>& params) -> PyObject* {
        const Database* db = database_of(self);
        if (db == nullptr) return nullptr;
        // Both arms name an object, so the parameters are passed, never copied.
        static const Params kNone;
        SigintWatch sigint;
        auto result =
            without_gil([&] { return db->query_json(cypher, params ? *params : kNone, sigint.poll()); });
        if (result) {
          defer_sigint(sigint.seen());
        } else if (sigint.seen()) {
          // The statement stopped for it (and committed nothing): Python's
          // handler runs now.
          PyErr_SetInterruptEx(SIGINT);
          if (PyErr_CheckSignals() < 0) return nullptr;
        }
        // The one step after a writing statement's commit that can still
        // fail: making the str may raise MemoryError. It cannot come before
        // the commit, which runs without the interpreter lock.
        return to_python(result);
      },
      Text{0}, Maybe{QueryParams{1}});
}

PyObject* explain(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<1> kSig{"KavroDB.explain()", {"cypher"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig, &Database::explain, Text{0});
}

}  // namespace kavrodb::python
