/*
 * Checks the two ends of the retrieval procedures: turning JSON arguments into search inputs, and
 * turning a search result into rows. Null arguments are accepted as "not given" and become an
 * empty vector, an empty text or the default fusion, while a wrong type gives an error that names
 * the procedure. On the way out, scored nodes are sorted by score and the nodes without a score
 * follow them. No graph is needed, since the results are built by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cypher/query/retrieval_procs.h"
#include "value/json_read.h"

namespace kavrodb::query::builtin_procs {
namespace {

using search::retrieve::Rrf;
using search::retrieve::WeightedSum;
using value::JsonValue;

// EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
// returns one.
JsonValue json(std::string_view text) {
  auto v = value::parse_json(text);
  EXPECT_TRUE(v.has_value());
  return *v;
}

constexpr std::string_view kVector = "kavrodb.retrieve.vector";

TEST(RetrievalProcs, QueryVector) {
  EXPECT_EQ(parse_query_vector(kVector, json("null")), std::vector<float>{});
  EXPECT_EQ(parse_query_vector(kVector, json("[]")), std::vector<float>{});
  // Integers and fractions are both narrowed to single precision, so the last element equals 0.1f
  // and not the double 0.1.
  EXPECT_EQ(parse_query_vector(kVector, json("[1, -2, 0.1]")), (std::vector<float>{1.0f, -2.0f, 0.1f}));
  EXPECT_EQ(
      parse_query_vector(kVector, json("\"x\"")).error(),
      "ProcedureCallFailed: procedure `kavrodb.retrieve.vector` query vector must be a list of numbers");
  EXPECT_EQ(
      parse_query_vector(kVector, json("[1, \"x\"]")).error(),
      "ProcedureCallFailed: procedure `kavrodb.retrieve.vector` query vector must contain only numbers");
}

TEST(RetrievalProcs, TextQuery) {
  EXPECT_EQ(parse_text_query("kavrodb.retrieve.hybrid", json("null")), std::string());
  EXPECT_EQ(parse_text_query("kavrodb.retrieve.hybrid", json("\"a b\"")), std::string("a b"));
  EXPECT_EQ(parse_text_query("kavrodb.retrieve.hybrid", json("5")).error(),
            "ProcedureCallFailed: procedure `kavrodb.retrieve.hybrid` text query argument must be a string");
}

TEST(RetrievalProcs, Fusion) {
  const std::string must_be =
      "ProcedureCallFailed: procedure `kavrodb.retrieve.hybrid` fusion must be the string `rrf` or a map";
  const std::string map_must =
      "ProcedureCallFailed: procedure `kavrodb.retrieve.hybrid` fusion map must have `rrfK` or both "
      "`vectorWeight` "
      "and `textWeight`";
  // std::get throws if the other alternative is held, so reading k also proves that Rrf was
  // chosen.
  auto rrf_k = [](const auto& f) { return std::get<Rrf>(*f).k; };
  EXPECT_EQ(rrf_k(config_fusion(nullptr)), 60u);
  const JsonValue null_value;
  EXPECT_EQ(rrf_k(config_fusion(&null_value)), 60u);
  for (auto text : {"\"rrf\"", "\"RrF\"", "\"RRF\""}) {
    const auto v = json(text);
    EXPECT_EQ(rrf_k(config_fusion(&v)), 60u) << text;
  }
  // The name is matched without regard to case but is not trimmed, so "rrf " with a trailing blank
  // is refused.
  for (auto text : {"\"rrf \"", "\"sum\"", "5", "true", "[1]"}) {
    const auto v = json(text);
    EXPECT_EQ(config_fusion(&v).error(), must_be) << text;
  }
  auto v = json(R"({"rrfK": 10})");
  EXPECT_EQ(rrf_k(config_fusion(&v)), 10u);
  // This is 2^32 + 1, which leaves 1 after the cut.
  v = json(R"({"rrfK": 4294967297})");
  EXPECT_EQ(rrf_k(config_fusion(&v)), 1u);  // low 32 bits
  // With both weights present the weighted sum is chosen and rrfK is ignored.
  v = json(R"({"rrfK": 10, "vectorWeight": 1, "textWeight": 0.25})");
  const auto w = std::get<WeightedSum>(*config_fusion(&v));
  EXPECT_EQ(w.vector_weight, 1.0f);
  EXPECT_EQ(w.text_weight, 0.25f);
  // One weight without the other is not enough, and rrfK must be a non-negative integer: 1.0 is
  // refused although its value is whole.
  for (auto text : {R"({"vectorWeight": 1})", "{}", R"({"rrfK": -1})", R"({"rrfK": 1.0})",
                    R"({"vectorWeight": "a", "textWeight": 1})"}) {
    const auto m = json(text);
    EXPECT_EQ(config_fusion(&m).error(), map_must) << text;
  }
}

TEST(RetrievalProcs, RowsOrderSeedsThenExpandedNodes) {
  search::retrieve::RetrievalResult r;
  r.nodes = {9, 4, 7, 2, 5, 3, 8};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Nodes 2 and 8 are left out of the scores on purpose; they stand for nodes that expansion
  // reached.
  r.scores = {{9, 0.5f}, {4, 0.25f}, {7, 0.5f}, {5, nan}, {3, std::numeric_limits<float>::infinity()}};
  auto ids = [](const auto& rows) {
    std::vector<std::uint64_t> out;
    for (const auto& row : rows) out.push_back(row[0].as_u64());
    return out;
  };
  const auto higher = retrieval_rows(r, true);
  // Infinity (3) leads, then the tie at 0.5 goes to the smaller id, 7 before 9, although the input
  // lists 9 first. Then come 0.25 (4), NaN (5) and the unscored 2 and 8.
  EXPECT_EQ(ids(higher), (std::vector<std::uint64_t>{3, 7, 9, 4, 5, 2, 8}));
  EXPECT_TRUE(higher[0][1].is_null());  // infinite score
  EXPECT_EQ(higher[1][1], JsonValue::from_double(0.5));
  EXPECT_TRUE(higher[4][1].is_null());  // NaN
  EXPECT_TRUE(higher[5][1].is_null());  // reached by expansion only
  const auto lower = retrieval_rows(r, false);
  // Reversing the direction affects just the comparison of numbers. Ties still go to the smaller
  // id, NaN still follows infinity, and unscored nodes still come last.
  EXPECT_EQ(ids(lower), (std::vector<std::uint64_t>{4, 7, 9, 3, 5, 2, 8}));
}

TEST(RetrievalProcs, ErrorText) {
  EXPECT_EQ(retrieval_error(search::retrieve::RetrievalError::no_query()),
            "ProcedureCallFailed: at least one of the text query or the query vector is required");
}

}  // namespace
}  // namespace kavrodb::query::builtin_procs
