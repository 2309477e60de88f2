/*
 * Turns Python arguments and JSON texts into the labels and property objects that the methods work
 * with. Property texts must hold a JSON object: read_props checks this and reports failure as a
 * plain string, and parse_props wraps it to raise ValueError. Labels are read straight from Python
 * objects, with their failures folded into one message. Everything but read_props and
 * json_kind_phrase touches the interpreter and needs its lock held.
 */
#include "python/props.h"

#include "python/errors.h"
#include "python/py_ref.h"
#include "value/json_read.h"

namespace kavrodb::python {

// Accepts what the C API calls a sequence, then falls back to an isinstance test against
// collections.abc.Sequence. A failed import or test counts as no, and its exception is cleared.
// Sets and generators are therefore refused.
bool is_sequence(PyObject* obj) {
  if (PySequence_Check(obj)) return true;
  PyRef abc = PyRef::steal(PyImport_ImportModule("collections.abc"));
  PyRef seq = abc ? PyRef::steal(PyObject_GetAttrString(abc.get(), "Sequence")) : PyRef();
  const int r = seq ? PyObject_IsInstance(obj, seq.get()) : -1;
  PyErr_Clear();
  return r == 1;
}

// The phrases carry their article so that they fit after "got ". Both callers have already ruled
// out an object.
const char* json_kind_phrase(const value::JsonValue& v) {
  switch (v.kind()) {
    case value::JsonValue::Kind::Null: return "null";
    case value::JsonValue::Kind::Bool: return "a boolean";
    case value::JsonValue::Kind::Number: return "a number";
    case value::JsonValue::Kind::String: return "a string";
    case value::JsonValue::Kind::List: return "an array";
    default: return "an object";
  }
}

// `what` opens both messages: with "params" and the text [1] the error reads "params must be a
// JSON object: expected an object, got an array".
std::optional<value::JsonValue> parse_object_text(std::string_view text, std::string_view what) {
  auto parsed = value::parse_json(text);
  if (!parsed) {
    raise_value(std::string(what) + " must be a JSON object: " + parsed.error().text());
    return std::nullopt;
  }
  if (!parsed->is_map()) {
    raise_value(std::string(what) + " must be a JSON object: expected an object, got " +
                json_kind_phrase(*parsed));
    return std::nullopt;
  }
  return std::move(*parsed);
}

// Makes no Python call, which lets read_items_with_props run it without the interpreter lock.
std::expected<value::JsonValue, std::string> read_props(std::string_view text) {
  auto parsed = value::parse_json(text);
  if (!parsed) return std::unexpected(parsed.error().text());
  if (!parsed->is_map()) {
    return std::unexpected(
        std::string("props must be a JSON object, got ") + json_kind_phrase(*parsed) +
        "; a non-object would be stored but no property read or predicate could ever see it");
  }
  return std::move(*parsed);
}

std::optional<value::JsonValue> parse_props(std::string_view text) {
  auto props = read_props(text);
  if (!props) {
    raise_value(props.error());
    return std::nullopt;
  }
  return std::move(*props);
}

std::optional<std::vector<std::string>> parse_labels(PyObject* labels) {
  std::vector<std::string> names;
  auto fail = [] {
    PyErr_Clear();
    raise_value("labels must be a string or a list of strings");
    return std::nullopt;
  };
  // A str must be handled before the sequence case, because it is itself a sequence: "Person"
  // would otherwise become six one-letter labels.
  if (PyUnicode_Check(labels)) {
    Py_ssize_t len = 0;
    const char* data = PyUnicode_AsUTF8AndSize(labels, &len);
    if (data == nullptr) return fail();
    names.emplace_back(data, static_cast<std::size_t>(len));
    return names;
  }
  if (!is_sequence(labels)) return fail();
  PyRef iter = PyRef::steal(PyObject_GetIter(labels));
  if (!iter) return fail();
  while (PyRef item = PyRef::steal(PyIter_Next(iter.get()))) {
    if (!PyUnicode_Check(item.get())) return fail();
    Py_ssize_t len = 0;
    const char* data = PyUnicode_AsUTF8AndSize(item.get(), &len);
    if (data == nullptr) return fail();
    names.emplace_back(data, static_cast<std::size_t>(len));
  }
  // PyIter_Next gives null both at the end and on an error, so only this check tells a finished
  // list from a broken one. An empty list passes and gives no labels.
  if (PyErr_Occurred()) return fail();
  return names;
}

}  // namespace kavrodb::python
