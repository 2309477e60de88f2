// The preamble every method of `KavroDB` shares, written once: the method
// guard, matching the arguments to the signature, converting them in the
// method's own order (each failure raised with its parameter's note), then
// the engine work without the interpreter lock and its outcome as a Python
// value or exception.
//
// A method is one call:
//
//   PyObject* get_edge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
//     static constexpr Signature<1> kSig{"KavroDB.get_edge()", {"id"}};
//     return method(self, FastCall{args, nargs, kwnames}, kSig, &Database::edge_json, U64{0});
//   }
//
// where `edge_json`, a member of database::Database (or any callable taking
// the database first), returns a std::expected that `to_python` (results.h)
// turns into the result. A method
// without arguments (METH_NOARGS) passes `FastCall{}` and a `Signature<0>`;
// one that receives no instance, or builds its result itself, uses
// `with_args`.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "database/database.h"
#include "python/args.h"
#include "python/database.h"
#include "python/errors.h"
#include "python/props.h"
#include "python/py_ref.h"
#include "python/results.h"
#include "python/sigint.h"
#include "value/json_value.h"

namespace kavrodb::python {

// A method's name as its errors show it ("KavroDB.add_node()") and its
// parameters in signature order; the first `required` must be given.
template <std::size_t N>
struct Signature {
  const char* name;
  std::array<const char*, N> params;
  std::size_t required = N;
  ParamList param_list() const { return {name, params, required}; }
};

// The arguments of a fast call, and of a call with a tuple and a dict.
struct FastCall {
  PyObject* const* args;
  Py_ssize_t nargs;
  PyObject* kwnames;
  bool match(const ParamList& sig, PyObject** out) const {
    return match_args(sig, args, nargs, kwnames, out);
  }
};
struct TupleCall {
  PyObject* args;
  PyObject* kwargs;
  bool match(const ParamList& sig, PyObject** out) const { return match_args(sig, args, kwargs, out); }
};

// Converters: each names the position of its parameter in the signature and
// turns the matched argument (null when not given) into a value, or gives
// nullopt with an exception set.
struct Text {
  std::size_t at;
  std::optional<std::string_view> operator()(PyObject* arg, const char* name) const {
    return convert_text(arg, name);
  }
};
// The same, copied out (for values the engine keeps).
struct OwnedText {
  std::size_t at;
  std::optional<std::string> operator()(PyObject* arg, const char* name) const {
    auto text = convert_text(arg, name);
    if (!text) return std::nullopt;
    return std::string(*text);
  }
};
// A path, copied out. A NUL would end the path the operating system sees
// before the text does, naming another file: ValueError "invalid argument:
// <parameter> contains a NUL character", as Python's own open() refuses one.
struct Path {
  std::size_t at;
  std::optional<std::string> operator()(PyObject* arg, const char* name) const {
    auto text = convert_text(arg, name);
    if (!text) return std::nullopt;
    if (text->find('\0') != std::string_view::npos) {
      raise_value("invalid argument: " + std::string(name) + " contains a NUL character");
      add_processing_note(name);
      return std::nullopt;
    }
    return std::string(*text);
  }
};
struct U64 {
  std::size_t at;
  std::optional<std::uint64_t> operator()(PyObject* arg, const char* name) const {
    return convert_u64(arg, name);
  }
};
// A properties text parsed into its JSON object (ValueError otherwise).
struct Props {
  std::size_t at;
  std::optional<value::JsonValue> operator()(PyObject* arg, const char* name) const {
    auto text = convert_text(arg, name);
    if (!text) return std::nullopt;
    return parse_props(*text);
  }
};
// A str or a sequence of str (ValueError otherwise).
struct Labels {
  std::size_t at;
  std::optional<std::vector<std::string>> operator()(PyObject* arg, const char*) const {
    return parse_labels(arg);
  }
};
// Reads the items of a batch whose items carry a properties text, in two
// steps. Holding the interpreter lock, `read(PyObject*)` checks each item's
// shape and copies it out, the properties still as text in its member
// `props` (std::optional<Text>, nullopt with an exception set); reading stops
// at the first bad item. Then the texts read are parsed without the lock, and
// `finish(Text&&, value::JsonValue&&)` makes each item's value. The first
// failure in item order raises: a bad properties text (ValueError) before
// the bad item, else the bad item's or the iteration's own exception.
// Returns the values in order, or nullopt with that exception set.
template <class Read, class Finish>
auto read_items_with_props(PyObject* items, Read&& read, Finish&& finish)
    -> std::optional<std::vector<std::invoke_result_t<
        Finish&, typename std::invoke_result_t<Read&, PyObject*>::value_type&&, value::JsonValue&&>>> {
  using Text = typename std::invoke_result_t<Read&, PyObject*>::value_type;
  using Item = std::invoke_result_t<Finish&, Text&&, value::JsonValue&&>;
  std::vector<Text> texts;
  if (PyRef iter = PyRef::steal(PyObject_GetIter(items))) {
    while (PyRef item = PyRef::steal(PyIter_Next(iter.get()))) {
      auto text = read(item.get());
      if (!text) break;
      texts.push_back(std::move(*text));
    }
  }
  PyObject* pending[3] = {nullptr, nullptr, nullptr};
  PyErr_Fetch(&pending[0], &pending[1], &pending[2]);
  PyRef type = PyRef::steal(pending[0]), value = PyRef::steal(pending[1]), trace = PyRef::steal(pending[2]);
  std::optional<std::string> bad_props;
  std::vector<Item> out;
  without_gil([&] {
    out.reserve(texts.size());
    for (Text& t : texts) {
      auto props = read_props(t.props);
      if (!props) {
        bad_props = std::move(props.error());
        return;
      }
      out.push_back(finish(std::move(t), std::move(*props)));
    }
  });
  if (bad_props) {
    raise_value(*bad_props);
    return std::nullopt;
  }
  if (type) {
    PyErr_Restore(type.release(), value.release(), trace.release());
    return std::nullopt;
  }
  return out;
}

// An optional parameter: absent or None gives an empty optional, anything
// else goes through `Conv`.
template <class Conv>
struct Maybe {
  Conv conv;
  std::size_t at = conv.at;
  auto operator()(PyObject* arg, const char* name) const
      -> std::optional<std::optional<typename decltype(conv(arg, name))::value_type>> {
    using Value = typename decltype(conv(arg, name))::value_type;
    if (arg == nullptr || arg == Py_None) return std::optional<std::optional<Value>>(std::in_place);
    auto v = conv(arg, name);
    if (!v) return std::nullopt;
    return std::optional<Value>(std::move(*v));
  }
};
template <class Conv>
Maybe(Conv) -> Maybe<Conv>;

// Converts the matched argument of `conv`'s parameter into `out`; false
// with an exception set on failure.
template <class Conv, std::size_t N, class Value>
bool convert_one(const Conv& conv, const std::array<PyObject*, N + 1>& matched, const Signature<N>& sig,
                 Value& out) {
  out = conv(matched[conv.at], sig.params[conv.at]);
  return out.has_value();
}

// Inside the method guard: matches `call` to `sig`, converts the arguments
// with `conv...` in the order given (the first failure raises), then returns
// `body(values...)`, run holding the interpreter lock.
template <std::size_t N, class Call, class Body, class... Conv>
PyObject* with_args(const Signature<N>& sig, const Call& call, Body&& body, const Conv&... conv) noexcept {
  return guarded([&]() -> PyObject* {
    std::array<PyObject*, N + 1> matched{};  // one spare: no zero-length array
    if (!call.match(sig.param_list(), matched.data())) return nullptr;
    const std::tuple<const Conv&...> convs(conv...);
    std::tuple<decltype(conv(nullptr, ""))...> values;
    // Left to right, stopping at the first failure.
    const bool converted = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (convert_one(std::get<I>(convs), matched, sig, std::get<I>(values)) && ...);
    }(std::index_sequence_for<Conv...>{});
    if (!converted) return nullptr;
    return std::apply([&](auto&... v) { return body(*v...); }, values);
  });
}

// The engine work of a method: `work(database)` runs without the
// interpreter lock, and its result (a std::expected) becomes the return value
// or exception by `to_python`; a Ctrl-C that came while it worked and
// succeeded is raised after the return (python/sigint.h).
template <class Work>
PyObject* on_database(PyObject* self, Work&& work) {
  const database::Database* db = database_of(self);
  if (db == nullptr) return nullptr;
  auto result = without_gil([&] { return work(*db); });
  if (result) defer_sigint();
  return to_python(result);
}

// A method of the class: as `with_args`, then `work(database, values...)`
// (`work` may be a member of database::Database) runs without the
// interpreter lock, and its result (a std::expected) becomes the return
// value or exception by `to_python`.
template <std::size_t N, class Call, class Work, class... Conv>
PyObject* method(PyObject* self, const Call& call, const Signature<N>& sig, Work&& work,
                 const Conv&... conv) noexcept {
  return with_args(
      sig, call,
      [&](const auto&... values) -> PyObject* {
        return on_database(self,
                           [&](const database::Database& db) { return std::invoke(work, db, values...); });
      },
      conv...);
}

}  // namespace kavrodb::python
