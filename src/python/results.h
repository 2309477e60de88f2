// Turning engine results into Python values, or their errors into exceptions.
#pragma once

#include <Python.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "python/errors.h"
#include "store/graph_error.h"

namespace kavrodb::python {

inline PyObject* none_or_raise(const std::expected<void, store::GraphError>& r) {
  if (!r) return raise_runtime(r.error().text());
  Py_RETURN_NONE;
}

inline PyObject* id_or_raise(const std::expected<std::uint64_t, store::GraphError>& r) {
  if (!r) return raise_runtime(r.error().text());
  return PyLong_FromUnsignedLongLong(*r);
}

inline PyObject* ids_or_raise(const std::expected<std::vector<std::uint64_t>, store::GraphError>& r) {
  if (!r) return raise_runtime(r.error().text());
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(r->size()));
  if (list == nullptr) return nullptr;
  for (std::size_t i = 0; i < r->size(); ++i) {
    PyObject* id = PyLong_FromUnsignedLongLong((*r)[i]);
    if (id == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SetItem(list, static_cast<Py_ssize_t>(i), id);
  }
  return list;
}

inline PyObject* text(const std::string& s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

inline PyObject* text_or_none(const std::expected<std::optional<std::string>, store::GraphError>& r) {
  if (!r) return raise_runtime(r.error().text());
  if (!*r) Py_RETURN_NONE;
  return text(**r);
}

}  // namespace kavrodb::python
