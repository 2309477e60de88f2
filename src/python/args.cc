/*
 * Binds the arguments of a Python call to parameter slots and converts single objects to text or
 * numbers. Both match_args overloads clear the slots, copy the positional arguments, place the
 * keywords and check the required parameters last; the first mismatch raises TypeError. Slots and
 * text views borrow from the caller's objects, which must outlive them, and the GIL must be held
 * throughout.
 */
#include "python/args.h"

#include <string>
#include <vector>

#include "python/py_ref.h"

namespace kavrodb::python {

namespace {

void type_error(const std::string& text) { PyErr_SetString(PyExc_TypeError, text.c_str()); }

const char* was_were(std::size_t n) { return n == 1 ? "was" : "were"; }

// Returns false in both cases so that match_args can return the call itself. With one required
// parameter of two and three arguments given, the text reads "takes from 1 to 2 positional
// arguments but 3 were given".
bool too_many_positional(const ParamList& sig, std::size_t given) {
  const std::size_t n = sig.params.size();
  std::string text = sig.name;
  if (sig.required == n) {
    text += " takes " + std::to_string(n) + " positional arguments but " + std::to_string(given) +
            " " + was_were(given) + " given";
  } else {
    text += " takes from " + std::to_string(sig.required) + " to " + std::to_string(n) +
            " positional arguments but " + std::to_string(given) + " " + was_were(given) + " given";
  }
  type_error(text);
  return false;
}

// Matches one keyword name against the parameters; fills its slot.
bool place_keyword(const ParamList& sig, PyObject* key, PyObject* value, std::size_t nargs,
                   PyObject** out) {
  Py_ssize_t len = 0;
  const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &len) : nullptr;
  if (name == nullptr) {
    // Drops the encoding error of a name that has no UTF-8 form; such a name gets the same
    // TypeError as a key that is not a str.
    PyErr_Clear();
    type_error(std::string(sig.name) + " keywords must be strings");
    return false;
  }
  std::string_view kw(name, static_cast<std::size_t>(len));
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    if (kw == sig.params[i]) {
      // Slots below `nargs` were filled by position, and a later slot that is not null by an
      // earlier keyword; either way the parameter already has its value.
      if (i < nargs || out[i] != nullptr) {
        type_error(std::string(sig.name) + " got multiple values for argument '" + std::string(kw) + "'");
        return false;
      }
      out[i] = value;
      return true;
    }
  }
  type_error(std::string(sig.name) + " got an unexpected keyword argument '" + std::string(kw) + "'");
  return false;
}

// Names all the missing parameters at once. Two are joined as "'a' and 'b'", three as "'a', 'b',
// and 'c'".
bool check_required(const ParamList& sig, PyObject** out) {
  std::vector<const char*> missing;
  for (std::size_t i = 0; i < sig.required; ++i) {
    if (out[i] == nullptr) missing.push_back(sig.params[i]);
  }
  if (missing.empty()) return true;
  std::string text = std::string(sig.name) + " missing " + std::to_string(missing.size()) +
                     " required positional " + (missing.size() == 1 ? "argument" : "arguments") + ": ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) {
      if (missing.size() == 2) {
        text += " and ";
      } else {
        text += (i + 1 == missing.size()) ? ", and " : ", ";
      }
    }
    text += "'" + std::string(missing[i]) + "'";
  }
  type_error(text);
  return false;
}

}  // namespace

bool match_args(const ParamList& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                PyObject** out) {
  const std::size_t n = sig.params.size();
  // Cleared before anything can fail, since a null slot is what marks a parameter as not given.
  for (std::size_t i = 0; i < n; ++i) out[i] = nullptr;
  const auto given = static_cast<std::size_t>(nargs);
  if (given > n) return too_many_positional(sig, given);
  for (std::size_t i = 0; i < given; ++i) out[i] = args[i];
  if (kwnames != nullptr) {
    const Py_ssize_t nkw = PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      // Keyword values follow the positional ones in `args`, in the order of `kwnames`: with nargs
      // = 2, the first keyword's value is args[2].
      if (!place_keyword(sig, PyTuple_GetItem(kwnames, k), args[nargs + k], given, out)) return false;
    }
  }
  return check_required(sig, out);
}

bool match_args(const ParamList& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
  const std::size_t n = sig.params.size();
  for (std::size_t i = 0; i < n; ++i) out[i] = nullptr;
  const auto given = static_cast<std::size_t>(PyTuple_Size(args));
  if (given > n) return too_many_positional(sig, given);
  for (std::size_t i = 0; i < given; ++i) out[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));
  if (kwargs != nullptr) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!place_keyword(sig, key, value, given, out)) return false;
    }
  }
  return check_required(sig, out);
}

void add_processing_note(const char* param) {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  // The exception is taken out first because Python code must not be called with one pending;
  // normalizing makes it an instance that has methods.
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (value != nullptr) {
    const std::string note = std::string("while processing '") + param + "'";
    PyRef result = PyRef::steal(PyObject_CallMethod(value, "add_note", "s", note.c_str()));
    // Before Python 3.11 exceptions have no add_note; the original exception is then restored
    // without the note.
    if (!result) PyErr_Clear();
  }
  PyErr_Restore(type, value, tb);
}

std::optional<std::string_view> text_of(PyObject* obj) {
  if (!PyUnicode_Check(obj)) {
    PyRef type_name = PyRef::steal(PyType_GetName(Py_TYPE(obj)));
    const char* tn = type_name ? PyUnicode_AsUTF8AndSize(type_name.get(), nullptr) : nullptr;
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'str'", tn ? tn : "?");
    return std::nullopt;
  }
  Py_ssize_t len = 0;
  // The view points into the UTF-8 copy cached in the str, so it lives only as long as `obj`. A
  // lone surrogate cannot be encoded and fails here with the exception set.
  const char* data = PyUnicode_AsUTF8AndSize(obj, &len);
  if (data == nullptr) return std::nullopt;
  return std::string_view(data, static_cast<std::size_t>(len));
}

std::optional<std::uint64_t> u64_of(PyObject* obj) {
  PyRef index = PyRef::steal(PyNumber_Index(obj));
  if (!index) return std::nullopt;
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  // All ones is both the error mark and the valid number 2^64 - 1, so only a pending exception
  // tells them apart.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

std::optional<std::string_view> convert_text(PyObject* obj, const char* param) {
  auto r = text_of(obj);
  if (!r) add_processing_note(param);
  return r;
}

std::optional<std::uint64_t> convert_u64(PyObject* obj, const char* param) {
  auto r = u64_of(obj);
  if (!r) add_processing_note(param);
  return r;
}

}  // namespace kavrodb::python
