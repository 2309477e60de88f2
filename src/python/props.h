// The argument rules shared by the node and edge methods: the properties text
// must be one JSON object, labels are a str or a sequence of str.
#pragma once

#include <Python.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "value/json_value.h"

namespace kavrodb::python {

// "null", "a boolean", "a number", "a string", "an array" or "an object".
const char* json_kind_phrase(const value::JsonValue& v);

// Whether `obj` is a sequence for the interpreter or registered as one with
// collections.abc.Sequence.
bool is_sequence(PyObject* obj);

// Parses a text that must hold one JSON object (parameters, filters); raises
// ValueError "<what> must be a JSON object: " + the JSON reader's message, or
// + "expected an object, got <kind>", and returns nullopt otherwise.
std::optional<value::JsonValue> parse_object_text(std::string_view text, std::string_view what);

// Parses a properties text; on failure raises ValueError (the JSON message with
// its position, or "props must be a JSON object, got …") and returns nullopt.
std::optional<value::JsonValue> parse_props(std::string_view text);
// The same without touching the interpreter (callable without its lock): the
// failure is the ValueError's message.
std::expected<value::JsonValue, std::string> read_props(std::string_view text);

// The labels rule: a str is one label; any other object must be a sequence of
// str. Raises ValueError "labels must be a string or a list of strings" and
// returns nullopt otherwise.
std::optional<std::vector<std::string>> parse_labels(PyObject* labels);

}  // namespace kavrodb::python
