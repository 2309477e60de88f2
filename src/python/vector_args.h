// Conversions of the vector and retrieval methods: a sequence of numbers as
// float32 components, a lower-cased name, and the numpy-aware boolean.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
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
// An integer from 0 to 255 through the interpreter's C long conversion;
// OverflowError "out of range integral type conversion attempted" outside.
std::optional<std::uint8_t> convert_u8(PyObject* obj, const char* param);
// An unsigned 64-bit integer below 2^32 (OverflowError as above otherwise).
std::optional<std::uint32_t> convert_u32(PyObject* obj, const char* param);

// Converters for the method preamble (method.h), named by their parameter's
// position.
struct Vector {
  std::size_t at;
  std::optional<std::vector<float>> operator()(PyObject* arg, const char* name) const {
    return convert_vector(arg, name);
  }
};
struct Lowered {
  std::size_t at;
  std::optional<std::string> operator()(PyObject* arg, const char* name) const {
    return convert_lowered_text(arg, name);
  }
};
struct Flag {
  std::size_t at;
  std::optional<bool> operator()(PyObject* arg, const char* name) const { return convert_bool(arg, name); }
};
struct F32 {
  std::size_t at;
  std::optional<float> operator()(PyObject* arg, const char* name) const { return convert_f32(arg, name); }
};
struct U8 {
  std::size_t at;
  std::optional<std::uint8_t> operator()(PyObject* arg, const char* name) const {
    return convert_u8(arg, name);
  }
};
struct U32 {
  std::size_t at;
  std::optional<std::uint32_t> operator()(PyObject* arg, const char* name) const {
    return convert_u32(arg, name);
  }
};

// A parameter with a default: omitted gives `fallback` (an explicit None
// still goes through `Conv`, which refuses it).
template <class Conv, class T>
struct Or {
  Conv conv;
  T fallback;
  std::size_t at = conv.at;
  std::optional<T> operator()(PyObject* arg, const char* name) const {
    if (arg == nullptr) return fallback;
    auto v = conv(arg, name);
    if (!v) return std::nullopt;
    return T(std::move(*v));
  }
};
template <class Conv, class T>
Or(Conv, T) -> Or<Conv, T>;

}  // namespace kavrodb::python
