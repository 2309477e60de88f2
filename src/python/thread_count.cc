// set_thread_count: the thread count of the sparse-matrix library and the
// parallel path counting, stored in the handle.
#include <Python.h>

#include <climits>
#include <cstdint>
#include <optional>

#include "python/method.h"
#include "python/methods.h"

namespace kavrodb::python {

namespace {

// A Python int (or __index__ object) in the signed 32-bit range; otherwise
// OverflowError (TypeError for a non-integer), with the parameter's note.
struct I32 {
  std::size_t at;
  std::optional<std::int32_t> operator()(PyObject* arg, const char* name) const {
    PyRef index = PyRef::steal(PyNumber_Index(arg));
    if (index) {
      const long v = PyLong_AsLong(index.get());
      if (!(v == -1 && PyErr_Occurred())) {
        if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<std::int32_t>(v);
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
      }
    }
    add_processing_note(name);
    return std::nullopt;
  }
};

}  // namespace

PyObject* set_thread_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<1> kSig{"KavroDB.set_thread_count()", {"n"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig, &database::Database::set_thread_count, I32{0});
}

}  // namespace kavrodb::python
