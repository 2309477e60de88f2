// set_thread_count: the thread count of the sparse-matrix library and the
// parallel path counting, stored in the handle.
#include <Python.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <shared_mutex>

#include "python/method.h"
#include "python/methods.h"
#include "topology/graphblas_wrappers.h"
#include "topology/matrix_slot.h"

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

// Stores the count; when a matrix set exists the library follows at once
// (process-wide: every database open in the process), else the next build
// applies it.
std::expected<void, store::GraphError> store_thread_count(const query::Database& db, std::int32_t n) {
  const graph::Graph& graph = db.graph();
  graph.thread_count->store(n);
  bool has_set = false;
  {
    std::shared_lock read(graph.matrices->lock);
    has_set = graph.matrices->set != nullptr;
  }
  if (!has_set) return {};
  auto ok = topology::matrices::apply_thread_count(n);
  if (!ok) return std::unexpected(topology::grb::error_to_graph_error(ok.error()));
  return {};
}

}  // namespace

PyObject* set_thread_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<1> kSig{"KavroDB.set_thread_count()", {"n"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig, store_thread_count, I32{0});
}

}  // namespace kavrodb::python
