// Argument matching and conversion shared by every method of the class: the
// interpreter's own TypeError texts for mismatches, and conversion failures
// raised with the note "while processing '<parameter>'".
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavrodb::python {

// The parameters of one method: positional-or-keyword, in signature order; the
// first `required` of them must be given.
struct ParamList {
  const char* name;  // "KavroDB.add_node()" or "KavroDB.__new__()"
  std::span<const char* const> params;
  std::size_t required;
};

// Fills `out` (one slot per parameter, null when not given; borrowed
// references) from a fast-call argument vector. Raises TypeError and returns
// false on a mismatch.
bool match_args(const ParamList& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                PyObject** out);
// The same for a tuple of positional arguments and an optional keyword dict.
bool match_args(const ParamList& sig, PyObject* args, PyObject* kwargs, PyObject** out);

// Adds "while processing '<param>'" to the pending exception.
void add_processing_note(const char* param);

// A str (or subclass) as UTF-8; anything else raises TypeError. Both carry the
// note naming `param`. Returns nullopt with an exception set on failure.
std::optional<std::string_view> convert_text(PyObject* obj, const char* param);
// An int or any object with __index__ as an unsigned 64-bit number; negative or
// too large raises OverflowError, a non-integer TypeError; both with the note.
std::optional<std::uint64_t> convert_u64(PyObject* obj, const char* param);

// Without notes, for item checks that replace the error with their own text.
std::optional<std::string_view> text_of(PyObject* obj);
std::optional<std::uint64_t> u64_of(PyObject* obj);

}  // namespace kavrodb::python
