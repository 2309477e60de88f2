/*
 * Asks the running interpreter's import machinery where pyarrow lives and hands that lookup to the
 * database layer as a callback, with every Python failure on the way ending in one plain error
 * text or a shorter list.
 */
#include "python/pyarrow_dirs.h"

#include <Python.h>

#include <expected>
#include <string>
#include <vector>

#include "database/arrow_dirs.h"
#include "python/py_ref.h"

namespace kavrodb::python {

namespace {

// The directories of the package `pyarrow` as importlib.util.find_spec
// reports them on the current sys.path; runs on an engine thread, which
// holds no interpreter lock.
std::expected<std::vector<std::string>, std::string> pyarrow_dirs() {
  const std::string missing = "pyarrow is not found by this Python";
  if (!Py_IsInitialized()) return std::unexpected(missing);
  const PyGILState_STATE gil = PyGILState_Ensure();
  std::vector<std::string> dirs;
  {
    // The inner block closes before the lock is released, so each PyRef drops its reference while
    // the lock is still held.
    PyRef util = PyRef::steal(PyImport_ImportModule("importlib.util"));
    // A failed step leaves a null PyRef and the later steps are skipped; find_spec gives None for
    // an absent package.
    PyRef spec = util ? PyRef::steal(PyObject_CallMethod(util.get(), "find_spec", "s", "pyarrow")) : PyRef();
    PyRef places = spec && spec.get() != Py_None
                       ? PyRef::steal(PyObject_GetAttrString(spec.get(), "submodule_search_locations"))
                       : PyRef();
    PyRef it = places && places.get() != Py_None ? PyRef::steal(PyObject_GetIter(places.get())) : PyRef();
    while (it) {
      PyRef item = PyRef::steal(PyIter_Next(it.get()));
      if (!item) break;
      Py_ssize_t size = 0;
      const char* text = PyUnicode_Check(item.get()) ? PyUnicode_AsUTF8AndSize(item.get(), &size) : nullptr;
      if (text != nullptr) dirs.emplace_back(text, static_cast<std::size_t>(size));
    }
    // Nothing on this thread would receive a Python exception, so it must not stay set.
    PyErr_Clear();
  }
  PyGILState_Release(gil);
  if (dirs.empty()) return std::unexpected(missing);
  return dirs;
}

}  // namespace

void install_pyarrow_lookup() { database::set_arrow_library_dirs(&pyarrow_dirs); }

}  // namespace kavrodb::python
