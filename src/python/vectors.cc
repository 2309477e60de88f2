// Vector methods: upsert_vector, remove_vector, vector_search,
// configure_vector_index.
#include <string>
#include <utility>
#include <vector>

#include "python/method.h"
#include "python/methods.h"
#include "python/vector_args.h"

namespace kavrodb::python {

namespace {

using database::Database;

// The filter text as (name, value) pairs; raises ValueError otherwise.
std::optional<std::vector<std::pair<std::string, value::JsonValue>>> parse_filter(std::string_view text) {
  // The second argument names the parameter in the message: the text [1] raises "properties must
  // be a JSON object: expected an object, got an array".
  auto parsed = parse_object_text(text, "properties");
  if (!parsed) return std::nullopt;
  std::vector<std::pair<std::string, value::JsonValue>> out;
  // Names are copied and values moved out of `parsed`, which is not used afterwards. The text {}
  // gives an empty list, not the nullopt that means failure.
  for (auto& [name, v] : parsed->as_map()) out.emplace_back(std::string(name), std::move(v));
  return out;
}

}  // namespace

// The converters follow the order of the engine method's parameters, so it can be passed directly
// without a lambda.
PyObject* upsert_vector(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<2> kSig{"KavroDB.upsert_vector()", {"id", "vector"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig, &Database::upsert_vector, U64{0}, Vector{1});
}

PyObject* remove_vector(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<1> kSig{"KavroDB.remove_vector()", {"id"}};
  return method(self, FastCall{args, nargs, kwnames}, kSig, &Database::remove_vector, U64{0});
}

// Only vector and k are required. This uses with_args instead of `method` because the filter needs
// a second parsing step that can raise.
PyObject* vector_search(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<5> kSig{
      "KavroDB.vector_search()", {"vector", "k", "label", "properties", "rescore_factor"}, 2};
  return with_args(
      kSig, FastCall{args, nargs, kwnames},
      [&](const std::vector<float>& vector, std::uint64_t k, const std::optional<std::string>& label,
          const std::optional<std::string_view>& properties,
          const std::optional<std::uint64_t>& rescore_factor) -> PyObject* {
        // Parsed once every argument is converted.
        database::VectorQuery options{k, label, std::nullopt, rescore_factor};
        // Parsing comes before on_database because a bad filter raises a Python exception, which
        // needs the interpreter lock. An omitted filter leaves the field at nullopt, while {} sets
        // it to an empty list.
        if (properties) {
          options.properties = parse_filter(*properties);
          if (!options.properties) return nullptr;
        }
        // `vector` and `options` are captured by reference and outlive the call.
        return on_database(self, [&](const Database& db) { return db.vector_search_json(vector, options); });
      },
      Vector{0}, U64{1}, Maybe{OwnedText{2}}, Maybe{Text{3}}, Maybe{U64{4}});
}

// Only metric is required. Both names are lower-cased, so "Float32" arrives as "float32"; the
// fallback bypasses Lowered and must already be lower case. An omitted reindex is false, and a
// given one must be a Python or numpy bool.
PyObject* configure_vector_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<3> kSig{
      "KavroDB.configure_vector_index()", {"metric", "quantization", "reindex"}, 1};
  return method(self, FastCall{args, nargs, kwnames}, kSig, &Database::configure_vector_index, Lowered{0},
                Or{Lowered{1}, std::string("float32")}, Or{Flag{2}, false});
}

}  // namespace kavrodb::python
