// backup, backup_compact and the static restore: hot copies of the open
// database into one file, and such a file made into a new database directory.
#include <Python.h>

#include <string>

#include "python/method.h"
#include "python/methods.h"

namespace kavrodb::python {

namespace {

auto backup_work(bool compact) {
  return [compact](const database::Database& db, const std::string& path) {
    return db.backup(path, compact);
  };
}

}  // namespace

PyObject* backup(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<1> kSig{"KavroDB.backup()", {"path"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig, backup_work(false), Path{0});
}

PyObject* backup_compact(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<1> kSig{"KavroDB.backup_compact()", {"path"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig, backup_work(true), Path{0});
}

// A static method: called on the class, `self` is null.
PyObject* restore(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<2> kSig{"KavroDB.restore()", {"snapshot_path", "destination_path"}};
  return with_args(
      kSig, FastCall{args, nargs, kwnames},
      [](const std::string& snapshot, const std::string& destination) -> PyObject* {
        auto result = without_gil([&] { return database::Database::restore(snapshot, destination); });
        if (result) defer_sigint();
        return to_python(result);
      },
      Path{0}, Path{1});
}

}  // namespace kavrodb::python
