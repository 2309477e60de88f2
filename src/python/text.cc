// Text-index and text-search methods: create_text_index, drop_text_index,
// has_text_index, list_text_indexes, text_search.
#include <optional>
#include <string>

#include "python/method.h"
#include "python/methods.h"

namespace kavrodb::python {

namespace {

using database::Database;

}  // namespace

// Only label and property are required. An omitted language is passed on as an empty optional, so
// no default language is chosen in this layer.
PyObject* create_text_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<3> kSig{"KavroDB.create_text_index()", {"label", "property", "language"}, 2};
  return method(self, FastCall{args, nargs, kwnames}, kSig, &Database::create_text_index, Text{0}, Text{1},
                Maybe{Text{2}});
}

// Both arguments have the same C++ type, so a swap of the two positions would still compile; label
// must stay first.
PyObject* drop_text_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<2> kSig{"KavroDB.drop_text_index()", {"label", "property"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig, &Database::drop_text_index, Text{0}, Text{1});
}

// Takes the pair in the same order as create_text_index.
PyObject* has_text_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<2> kSig{"KavroDB.has_text_index()", {"label", "property"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig, &Database::has_text_index, Text{0}, Text{1});
}

// Has no arguments to match, so it passes an empty FastCall to share the other methods' path.
PyObject* list_text_indexes(PyObject* self, PyObject*) {
  static constexpr Signature<0> kSig{"KavroDB.list_text_indexes()", {}};
  return method(self, FastCall{nullptr, 0, nullptr}, kSig, &Database::list_text_indexes_json);
}

// A lambda stands in for the member pointer because the engine takes the three options as one
// struct.
PyObject* text_search(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<4> kSig{"KavroDB.text_search()", {"query", "label", "property", "limit"}, 1};
  return method(
      self, FastCall{args, nargs, kwnames}, kSig,
      [](const Database& db, std::string_view query, const std::optional<std::string>& label,
         const std::optional<std::string>& property, const std::optional<std::uint64_t>& limit) {
        // The braces fill the struct by position. An omitted limit becomes 10, but limit=0 is a
        // given value and stays 0.
        return db.text_search_json(query, {label, property, limit.value_or(10)});
      },
      Text{0}, Maybe{OwnedText{1}}, Maybe{OwnedText{2}}, Maybe{U64{3}});
}

}  // namespace kavrodb::python
