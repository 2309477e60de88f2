// Turning engine results into Python values, or their errors into exceptions.
#pragma once

#include <Python.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cypher/syntax/cypher_error.h"
#include "python/errors.h"
#include "python/py_ref.h"
#include "store/graph_error.h"

namespace kavrodb::python {

inline PyObject* text(const std::string& s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// Each takes a new reference and gives null with an exception set on failure.
inline PyObject* to_python_value(std::uint64_t id) { return PyLong_FromUnsignedLongLong(id); }
inline PyObject* to_python_value(const std::string& s) { return text(s); }
template <class T>
PyObject* to_python_value(const std::optional<T>& v) {
  if (!v) Py_RETURN_NONE;
  return to_python_value(*v);
}
template <class T>
PyObject* to_python_value(const std::vector<T>& items) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = to_python_value(items[i]);
    if (item == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
  }
  return list.release();
}

inline std::string error_text(const store::GraphError& e) { return e.text(); }
inline std::string error_text(const syntax::CypherError& e) { return e.to_string(); }

// The value of an engine result (None for void), or RuntimeError with the
// error's display text.
template <class T, class E>
PyObject* to_python(const std::expected<T, E>& r) {
  if (!r) return raise_runtime(error_text(r.error()));
  if constexpr (std::is_void_v<T>) {
    Py_RETURN_NONE;
  } else {
    return to_python_value(*r);
  }
}

}  // namespace kavrodb::python
