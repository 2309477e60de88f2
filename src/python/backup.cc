// backup, backup_compact and the static restore: hot copies of the open
// database into one file, and such a file made into a new database directory.
#include <Python.h>

#include <string>
#include <string_view>

#include "python/method.h"
#include "python/methods.h"

namespace kavrodb::python {

namespace {

auto backup_work(bool compact) {
  return [compact](const database::Database& db, std::string_view path) {
    return db.backup(std::string(path), compact);
  };
}

}  // namespace

PyObject* backup(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<1> kSig{"KavroDB.backup()", {"path"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig, backup_work(false), Text{0});
}

PyObject* backup_compact(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<1> kSig{"KavroDB.backup_compact()", {"path"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig, backup_work(true), Text{0});
}

// A static method: called on the class, `self` is null.
PyObject* restore(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<2> kSig{"KavroDB.restore()", {"snapshot_path", "destination_path"}};
  return with_args(
      kSig, FastCall{args, nargs, kwnames},
      [](std::string_view snapshot, std::string_view destination) -> PyObject* {
        auto result = without_gil([&] {
          return database::Database::restore(std::string(snapshot), std::string(destination));
        });
        if (result) defer_sigint();
        return to_python(result);
      },
      Text{0}, Text{1});
}

}  // namespace kavrodb::python
