// Turning engine results into Python values, or their errors into exceptions.
#pragma once

#include <Python.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "database/error.h"
#include "python/errors.h"
#include "python/py_ref.h"

namespace kavrodb::python {

inline PyObject* text(const std::string& s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// Each takes a new reference and gives null with an exception set on failure.
inline PyObject* to_python_value(std::uint64_t id) { return PyLong_FromUnsignedLongLong(id); }
inline PyObject* to_python_value(bool b) { return PyBool_FromLong(b ? 1 : 0); }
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

// The error as its exception: ValueError for a refused argument, else
// RuntimeError, with the error's display text.
inline PyObject* raise_error(const database::Error& e) {
  return e.kind() == database::Error::Kind::Argument ? raise_value(e.text()) : raise_runtime(e.text());
}

// The value of a database result (None for void), or its error raised.
template <class T>
PyObject* to_python(const std::expected<T, database::Error>& r) {
  if (!r) return raise_error(r.error());
  if constexpr (std::is_void_v<T>) {
    Py_RETURN_NONE;
  } else {
    return to_python_value(*r);
  }
}

}  // namespace kavrodb::python
