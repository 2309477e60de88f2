// Conversions of the vector and retrieval methods: a sequence of numbers as
// float32 components, a lower-cased name, and the numpy-aware boolean.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <vector>

namespace kavrodb::python {

// A str is refused (TypeError); anything else must pass the sequence check or
// be a collections.abc.Sequence (else TypeError); each item goes through the
// interpreter's float conversion and is narrowed to float32 (its TypeError on
// the first failing item). Failures carry the note naming `param`.
std::optional<std::vector<float>> convert_vector(PyObject* obj, const char* param);
// A str lower-cased with Python's full Unicode mapping.
std::optional<std::string> convert_lowered_text(PyObject* obj, const char* param);
// A bool as it is; a numpy bool through its type's __bool__; anything else
// (None included) TypeError.
std::optional<bool> convert_bool(PyObject* obj, const char* param);
// A number through the interpreter's float conversion, narrowed to float32.
std::optional<float> convert_f32(PyObject* obj, const char* param);

}  // namespace kavrodb::python
