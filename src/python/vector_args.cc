/*
 * Turns Python arguments into C++ values for the vector and retrieval methods. A converter returns
 * a filled optional, or an empty one with a Python exception set, so its caller only has to stop.
 * The parameter's note is added after the exception is set, and all of this needs the interpreter
 * lock.
 */
#include "python/vector_args.h"

#include <string_view>

#include "python/args.h"
#include "python/props.h"
#include "python/py_ref.h"

namespace kavrodb::python {

namespace {

// Serves error messages and type checks, so a failed lookup is cleared and gives "?" instead of
// raising.
std::string type_name_of(PyObject* obj) {
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(obj)));
  const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return "?";
  }
  // The characters belong to `name`; the returned string copies them before that reference is
  // dropped.
  return text;
}

std::string type_module_of(PyObject* obj) {
  PyRef module =
      PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__module__"));
  const char* text =
      module && PyUnicode_Check(module.get()) ? PyUnicode_AsUTF8AndSize(module.get(), nullptr) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return {};
  }
  return text;
}

// An empty sequence gives an empty vector.
std::optional<std::vector<float>> read_vector(PyObject* obj) {
  // A str is itself a sequence, so it has to be refused before the sequence check.
  if (PyUnicode_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return std::nullopt;
  }
  if (!is_sequence(obj)) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'Sequence'", type_name_of(obj).c_str());
    return std::nullopt;
  }
  // The length is read once. If item conversion runs Python code that shortens the sequence, the
  // item fetch fails and ends the loop.
  const Py_ssize_t n = PySequence_Size(obj);
  if (n < 0) return std::nullopt;
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyRef item = PyRef::steal(PySequence_GetItem(obj, i));
    if (!item) return std::nullopt;
    // -1.0 is also a valid component, so only a pending exception marks it as a failure.
    const double v = PyFloat_AsDouble(item.get());
    if (v == -1.0 && PyErr_Occurred()) return std::nullopt;
    out.push_back(static_cast<float>(v));
  }
  return out;
}

}  // namespace

std::optional<std::vector<float>> convert_vector(PyObject* obj, const char* param) {
  auto r = read_vector(obj);
  if (!r) add_processing_note(param);
  return r;
}

std::optional<std::string> convert_lowered_text(PyObject* obj, const char* param) {
  // Serves as the type check only; the lower-casing needs the Python object.
  if (!convert_text(obj, param)) return std::nullopt;
  PyRef lowered = PyRef::steal(PyObject_CallMethod(obj, "lower", nullptr));
  if (!lowered) return std::nullopt;
  Py_ssize_t len = 0;
  const char* data = PyUnicode_AsUTF8AndSize(lowered.get(), &len);
  if (data == nullptr) return std::nullopt;
  return std::string(data, static_cast<std::size_t>(len));
}

// Truthiness is not enough: the int 1 is refused with TypeError.
std::optional<bool> convert_bool(PyObject* obj, const char* param) {
  if (PyBool_Check(obj)) return obj == Py_True;
  const std::string name = type_name_of(obj);
  // The type's name differs between NumPy releases, so both are accepted.
  if (type_module_of(obj) == "numpy" && (name == "bool_" || name == "bool")) {
    PyRef method =
        PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__bool__"));
    if (!method) {
      // Drops the AttributeError so that the TypeError replaces it.
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "object of type '%s' does not define a '__bool__' conversion",
                   name.c_str());
      add_processing_note(param);
      return std::nullopt;
    }
    PyRef result = PyRef::steal(PyObject_CallFunctionObjArgs(method.get(), obj, nullptr));
    if (!result) {
      add_processing_note(param);
      return std::nullopt;
    }
    const int truth = PyObject_IsTrue(result.get());
    if (truth < 0) {
      add_processing_note(param);
      return std::nullopt;
    }
    return truth == 1;
  }
  PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyBool'", name.c_str());
  add_processing_note(param);
  return std::nullopt;
}

std::optional<float> convert_f32(PyObject* obj, const char* param) {
  const double v = PyFloat_AsDouble(obj);
  if (v == -1.0 && PyErr_Occurred()) {
    add_processing_note(param);
    return std::nullopt;
  }
  return static_cast<float>(v);
}

namespace {

void out_of_range(const char* param) {
  PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
  add_processing_note(param);
}

}  // namespace

// -1 passes the first test when no exception is pending and then fails the range test, as 256
// does; 255 is accepted.
std::optional<std::uint8_t> convert_u8(PyObject* obj, const char* param) {
  const long v = PyLong_AsLong(obj);
  if (v == -1 && PyErr_Occurred()) {
    add_processing_note(param);
    return std::nullopt;
  }
  if (v < 0 || v > 255) {
    out_of_range(param);
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(v);
}

// Narrows the result of convert_u64: 4294967295 passes, 4294967296 raises OverflowError.
std::optional<std::uint32_t> convert_u32(PyObject* obj, const char* param) {
  auto v = convert_u64(obj, param);
  if (!v) return std::nullopt;
  if (*v > 0xffffffffull) {
    out_of_range(param);
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*v);
}

}  // namespace kavrodb::python
