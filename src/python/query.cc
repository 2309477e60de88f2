// Query and explain methods: Cypher text in, JSON or plan text out.
#include <unistd.h>

#include <csignal>
#include <string>

#include "python/method.h"
#include "python/methods.h"
#include "python/props.h"
#include "value/statement_limits.h"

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

// Ctrl-C while a statement runs. Python's handler of SIGINT only notes the
// signal when it comes and runs at the interpreter's next check, which
// comes after the statement. So the statement's own thread, from its loop
// checks, asks the interpreter now and then (taking its lock for a moment)
// whether SIGINT came, taking the note, and the statement stops; afterwards
// the signal is given back to Python, whose handler then runs (by default
// it raises KeyboardInterrupt). Only the main thread asks: Python runs
// signal handlers on no other.
class SigintWatch {
 public:
  value::InterruptPoll poll() {
    static thread_local const bool main_thread = gettid() == getpid();
    return main_thread ? value::InterruptPoll{&SigintWatch::ask, this} : value::InterruptPoll{};
  }
  bool seen() const { return seen_; }

 private:
  static bool ask(void* self) {
    const PyGILState_STATE held = PyGILState_Ensure();
    const bool interrupted = PyOS_InterruptOccurred() != 0;
    PyGILState_Release(held);
    if (interrupted) static_cast<SigintWatch*>(self)->seen_ = true;
    return interrupted;
  }
  bool seen_ = false;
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
        if (sigint.seen()) {
          // Python's handler runs now when the statement stopped for it, else
          // at the interpreter's next check, right after this call.
          PyErr_SetInterruptEx(SIGINT);
          if (!result && PyErr_CheckSignals() < 0) return nullptr;
        }
        return to_python(result);
      },
      Text{0}, Maybe{QueryParams{1}});
}

PyObject* explain(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<1> kSig{"KavroDB.explain()", {"cypher"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig, &Database::explain, Text{0});
}

}  // namespace kavrodb::python
