// set_thread_count: the thread count of the sparse-matrix library and the
// parallel path counting, stored in the handle.
#include <Python.h>

#include <climits>
#include <mutex>
#include <shared_mutex>

#include "python/args.h"
#include "python/database.h"
#include "python/errors.h"
#include "python/methods.h"
#include "python/py_ref.h"
#include "topology/graphblas_wrappers.h"

namespace kavrodb::python {

namespace {

// A Python int (or __index__ object) in the signed 32-bit range; otherwise
// OverflowError (TypeError for a non-integer), with the note naming `param`.
std::optional<std::int32_t> convert_i32(PyObject* obj, const char* param) {
  PyRef index = PyRef::steal(PyNumber_Index(obj));
  if (index) {
    const long v = PyLong_AsLong(index.get());
    if (!(v == -1 && PyErr_Occurred())) {
      if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<std::int32_t>(v);
      PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
    }
  }
  add_processing_note(param);
  return std::nullopt;
}

}  // namespace

PyObject* set_thread_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* kParams[] = {"n"};
    static constexpr ArgSpec kSpec{"KavroDB.set_thread_count()", kParams, 1};
    PyObject* a[1];
    if (!match_args(kSpec, args, nargs, kwnames, a)) return nullptr;
    auto n = convert_i32(a[0], "n");
    if (!n) return nullptr;
    const auto& graph = graph_of(self);
    auto r = without_gil([&]() -> std::expected<void, topology::GrbError> {
      graph.thread_count->store(*n);
      bool has_set = false;
      {
        std::shared_lock read(graph.matrices->lock);
        has_set = graph.matrices->set != nullptr;
      }
      // Process-wide: every database open in the process follows.
      if (has_set) return topology::matrices::apply_thread_count(*n);
      return {};
    });
    if (!r) return raise_runtime("graphblas: " + r.error().text);
    Py_RETURN_NONE;
  });
}

}  // namespace kavrodb::python
