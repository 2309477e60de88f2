// Hybrid retrieval: retrieve_hybrid.
#include <string>
#include <vector>

#include "python/method.h"
#include "python/methods.h"
#include "python/vector_args.h"

namespace kavrodb::python {

// Every parameter has a Maybe or Or converter, so each may be omitted. An omitted Or argument
// takes its fallback, while an explicit None is still converted and refused: hops omitted gives 2,
// hops=None raises TypeError and hops=256 raises OverflowError.
PyObject* retrieve_hybrid(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The number inside each converter below is a position in this name list, and the lambda takes
  // its parameters in the same order. A new name in the middle shifts all three: U8{7} reads
  // "hops" because it is the eighth name.
  static constexpr Signature<14> kSig{
      "KavroDB.retrieve_hybrid()",
      {"vector", "text_query", "vector_k", "text_k", "text_label", "text_property", "vector_label", "hops",
       "max_distance", "max_nodes", "fusion_strategy", "rrf_k", "vector_weight", "text_weight"},
      0};
  // An explicit empty list or empty str reaches the engine with size zero, just as an omitted one
  // does.
  return method(
      self, FastCall{args, nargs, kwnames}, kSig,
      [](const database::Database& db, const std::optional<std::vector<float>>& vector,
         const std::optional<std::string_view>& text_query, std::uint64_t vector_k, std::uint64_t text_k,
         const std::optional<std::string>& text_label, const std::optional<std::string>& text_property,
         const std::optional<std::string>& vector_label, std::uint8_t hops,
         const std::optional<float>& max_distance, const std::optional<std::uint64_t>& max_nodes,
         const std::string& fusion, std::uint32_t rrf_k, float vector_weight, float text_weight) {
        // The strategy name is only lower-cased here ("RRF" becomes "rrf") and not checked. The
        // fallback skips that conversion, so it must be written in lower case.
        const database::HybridQuery options{.vector_k = vector_k,
                                            .text_k = text_k,
                                            .text_label = text_label,
                                            .text_property = text_property,
                                            .vector_label = vector_label,
                                            .hops = hops,
                                            .max_distance = max_distance,
                                            .max_nodes = max_nodes,
                                            .fusion = fusion,
                                            .rrf_k = rrf_k,
                                            .vector_weight = vector_weight,
                                            .text_weight = text_weight};
        // Absent: an empty embedding, an empty text.
        return db.retrieve_hybrid_json(vector ? std::span<const float>(*vector) : std::span<const float>(),
                                       text_query.value_or(std::string_view()), options);
      },
      Maybe{Vector{0}}, Maybe{Text{1}}, Or{U64{2}, std::uint64_t{10}}, Or{U64{3}, std::uint64_t{10}},
      Maybe{OwnedText{4}}, Maybe{OwnedText{5}}, Maybe{OwnedText{6}}, Or{U8{7}, std::uint8_t{2}},
      Maybe{F32{8}}, Maybe{U64{9}}, Or{Lowered{10}, std::string("rrf")}, Or{U32{11}, std::uint32_t{60}},
      Or{F32{12}, 0.5f}, Or{F32{13}, 0.5f});
}

}  // namespace kavrodb::python
