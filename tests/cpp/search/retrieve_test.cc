/*
 * Checks retrieval over a small graph: finding seed nodes by vector, by text or by both, fusing
 * the two rankings into one score, and expanding from the seeds along edges. The text side is a
 * callback, so the tests dictate its ranking, while the vector side searches embeddings stored by
 * the fixture. A hybrid call first makes sure that some side is usable, and an error from either
 * side fails the whole call. Seeds are cut to the node budget with ties going to the smaller id,
 * and the edges returned have both ends among the result nodes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "search/retrieve.h"
#include "vector_fixture.h"

namespace kavrodb::search::retrieve {
namespace {

using testing::VectorGraph;

// Tests build their own graph through the inherited helpers; what is added here is the scripted
// text side and a way to compare results regardless of order.
class RetrieveTest : public VectorGraph {
 protected:
  // A text side answering every query with `ranked`; a blank text fails.
  TextSearch text_side(std::vector<store::NodeId> ranked) {
    // The ranking is captured by copy because the callback outlives the argument it was made from.
    return [ranked](const graph::Graph&, std::string_view text, const std::optional<std::string>&,
                    const std::optional<std::string>&, std::uint64_t limit)
               -> std::expected<std::vector<store::NodeId>, std::string> {
      if (text.find_first_not_of(" \t\n") == std::string_view::npos) {
        return std::unexpected(std::string("text query must not be empty"));
      }
      // The result is cut to the limit asked for, and min keeps the end iterator inside a shorter
      // ranking.
      std::vector<store::NodeId> out(ranked.begin(),
                                     ranked.begin() + std::min<std::size_t>(limit, ranked.size()));
      return out;
    };
  }
  static std::vector<store::NodeId> sorted(std::vector<store::NodeId> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST(FusedScore, ReciprocalRankAndWeightedSumInSinglePrecision) {
  // Rank 0 with k = 60 gives 1 / (60 + 0 + 1) = 1/61, and two sides at rank 0 give 2/61. Widening
  // to double pins the exact single-precision result, which a computation kept in double would
  // miss.
  EXPECT_EQ(double(fused_score(Rrf{60}, 0, std::nullopt, 10, 10)), 0.016393441706895828);
  EXPECT_EQ(double(fused_score(Rrf{60}, 0, 0, 10, 10)), 0.032786883413791656);
  EXPECT_EQ(fused_score(Rrf{0}, 0, std::nullopt, 10, 10), 1.0f);
  const WeightedSum half{0.5f, 0.5f};
  EXPECT_EQ(fused_score(half, 0, 0, 10, 10), 1.0f);
  EXPECT_EQ(fused_score(half, 0, std::nullopt, 10, 10), 0.5f);
  // Vector rank 0 adds 0.5 * 1 and text rank 1 of 10 adds 0.5 * 9/10, which makes 0.95 in single
  // precision.
  EXPECT_EQ(double(fused_score(half, 0, 1, 10, 10)), 0.949999988079071);
  // Rank 9 of 10 is worth (10 - 9) / 10, exactly 0.1f. Computing 1 - 9/10 in single precision
  // would give a slightly different number and fail here.
  EXPECT_EQ(fused_score(WeightedSum{1.0f, 0.0f}, 9, std::nullopt, 10, 10), 0.1f);
}

TEST_F(RetrieveTest, NoQueryBeforeAnythingIsRead) {
  HybridOptions off_vector;
  // A limit of 0 switches a side off, so a query vector that is present does not count, and the
  // empty text leaves nothing to search with. The second half mirrors this for text.
  off_vector.vector_k = 0;
  const std::vector<float> v{1.0f};
  auto r = retrieve_hybrid(graph(), v, "", off_vector, text_side({}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), RetrievalError::Kind::NoQuery);
  EXPECT_EQ(r.error().text(), "at least one of the text query or the query vector is required");
  HybridOptions off_text;
  off_text.text_k = 0;
  r = retrieve_hybrid(graph(), {}, "words", off_text, text_side({}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), RetrievalError::Kind::NoQuery);
}

TEST_F(RetrieveTest, BlankTextFailsTheWholeCall) {
  const auto a = node();
  embed(a, {1.0f, 0.0f});
  const std::vector<float> q{1.0f, 0.0f};
  // Blanks are not the same as an empty text: the text side is asked and fails. The vector side
  // could find a, yet no partial result comes back.
  auto r = retrieve_hybrid(graph(), q, "   ", HybridOptions{}, text_side({a}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "text search error: text query must not be empty");
}

TEST_F(RetrieveTest, VectorSideOnEmptyIndexFailsEvenWithText) {
  const std::vector<float> q{1.0f, 0.0f};
  // The node has no embedding, so the index is empty. The text side has a hit to offer, but it
  // does not make up for the failed vector side.
  auto r = retrieve_hybrid(graph(), q, "words", HybridOptions{}, text_side({node()}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(
      r.error().text(),
      "vector index error: vector index is empty: this graph has no stored embeddings, upsert vectors before "
      "searching");
}

TEST_F(RetrieveTest, WeightedScoresOfBothSides) {
  const auto a = node(), b = node(), c = node();
  embed(a, {1.0f, 0.0f});
  embed(b, {0.0f, 1.0f});
  HybridOptions options;
  options.fusion = WeightedSum{0.5f, 0.5f};
  options.hops = 0;
  const std::vector<float> q{1.0f, 0.0f};
  // Node c has no embedding, so just the text side can find it. The factors 0.9 and 0.8 below are
  // (10 - 1) / 10 and (10 - 2) / 10, so they depend on default limits of 10.
  auto r = retrieve_hybrid(graph(), q, "words", options, text_side({b, a, c}));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->scores.at(a), 0.949999988079071f);  // vector rank 0, text rank 1
  EXPECT_EQ(r->scores.at(b), 0.5f * 0.9f + 0.5f);  // vector rank 1, text rank 0
  EXPECT_EQ(r->scores.at(c), 0.5f * 0.8f);         // text rank 2 only
  EXPECT_EQ(sorted(r->nodes), sorted({a, b, c}));
}

TEST_F(RetrieveTest, EqualScoresGoBySmallerIdUnderABudget) {
  const auto a = node(), b = node();
  embed(a, {1.0f, 0.0f});
  HybridOptions options;
  // With the vector side off, a is no candidate and b is returned even though its id may be
  // larger.
  options.vector_k = 0;
  options.max_nodes = 1;
  auto r = retrieve_hybrid(graph(), {}, "words", options, text_side({b}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->nodes, std::vector<store::NodeId>{b});
  // Two candidates at rank 0 of their own side tie: the smaller id wins.
  options.vector_k = 10;
  const std::vector<float> q{1.0f, 0.0f};
  r = retrieve_hybrid(graph(), q, "words", options, text_side({b}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->nodes, std::vector<store::NodeId>{std::min(a, b)});
  EXPECT_TRUE(r->truncated);
  // The candidate that lost its place to the budget loses its score as well.
  EXPECT_EQ(r->scores.size(), 1u);
  EXPECT_TRUE(r->scores.contains(std::min(a, b)));
}

TEST_F(RetrieveTest, NanWeightsSortWithoutFault) {
  std::vector<store::NodeId> ids;
  for (int i = 0; i < 20; ++i) {
    ids.push_back(node());
    // The vectors turn away from the query as i grows, so the nearest nodes are those created
    // first.
    embed(ids.back(), {1.0f, float(i)});
  }
  HybridOptions options;
  options.fusion = WeightedSum{std::numeric_limits<float>::quiet_NaN(), 0.5f};
  options.max_nodes = 5;
  options.hops = 0;
  const std::vector<float> q{1.0f, 0.0f};
  // The text side ranks the two largest ids first. That the smallest ids are still chosen shows
  // that ranks have no effect once the scores are NaN.
  auto r = retrieve_hybrid(graph(), q, "words", options, text_side({ids[19], ids[18]}));
  ASSERT_TRUE(r.has_value());
  // Every score is NaN: the seeds are the smallest ids.
  EXPECT_EQ(sorted(r->nodes), std::vector<store::NodeId>(ids.begin(), ids.begin() + 5));
}

TEST_F(RetrieveTest, MaxDistanceBoundaryAndDistanceScores) {
  const auto a = node(), b = node();
  embed(a, {0.0f, 0.0f});
  embed(b, {3.0f, 4.0f});
  // The limits below are in L2 terms, so the metric has to be switched before searching. The
  // distance is the squared one: 3 * 3 + 4 * 4 = 25, with no root taken.
  ASSERT_TRUE(vector::reindex(graph(), vector::Metric::L2, vector::Quantization::Float32).has_value());
  VectorRetrievalOptions options;
  options.hops = 0;
  options.max_distance = 25.0f;
  const std::vector<float> q{0.0f, 0.0f};
  auto r = retrieve_vector(graph(), q, options);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(sorted(r->nodes), sorted({a, b}));  // a hit at exactly the limit is kept
  // A vector-only retrieval reports the distance itself as the score, so here a smaller score is a
  // closer node.
  EXPECT_EQ(r->scores.at(b), 25.0f);
  options.max_distance = 24.9f;
  r = retrieve_vector(graph(), q, options);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->nodes, std::vector<store::NodeId>{a});
  EXPECT_FALSE(r->scores.contains(b));
}

TEST_F(RetrieveTest, HopsAndEdgesAmongResultNodes) {
  // seed -> x -> y; z -> seed (incoming only); seed -> seed (loop); seed -> x twice.
  const auto seed = node(), x = node(), y = node(), z = node();
  // The two edges from seed to x are separate edges with their own ids, and both are expected in
  // the results.
  const auto e1 = edge(seed, x), e2 = edge(x, y), e3 = edge(z, seed), e4 = edge(seed, seed),
             e5 = edge(seed, x);
  embed(seed, {1.0f, 0.0f});
  VectorRetrievalOptions options;
  options.hops = 0;
  const std::vector<float> q{1.0f, 0.0f};
  auto r = retrieve_vector(graph(), q, options);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->nodes, std::vector<store::NodeId>{seed});
  // Without hops the loop is the one edge that has both ends in the result.
  EXPECT_EQ(r->edges, std::vector<store::EdgeId>{e4});
  options.hops = 1;
  r = retrieve_vector(graph(), q, options);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(sorted(r->nodes), sorted({seed, x}));
  EXPECT_EQ(sorted(r->edges), sorted({e1, e4, e5}));  // not e2 (y outside), not e3 (z outside)
  // Node x came in by expansion and gets no score; the seed keeps its own.
  EXPECT_EQ(r->scores.size(), 1u);
  options.hops = 2;
  r = retrieve_vector(graph(), q, options);
  ASSERT_TRUE(r.has_value());
  // Expansion follows edges from source to target, so z, which just points at seed, stays out even
  // at two hops.
  EXPECT_EQ(sorted(r->nodes), sorted({seed, x, y}));
  EXPECT_EQ(sorted(r->edges), sorted({e1, e2, e4, e5}));
  (void)e3;
}

TEST_F(RetrieveTest, BothSidesFindingNothingIsAnEmptyResult) {
  const auto a = node();
  embed(a, {1.0f, 0.0f});
  HybridOptions options;
  // A limit of -1 turns away even a, whose vector equals the query. The index is not empty, so
  // this counts as a search that found nothing, not as an error.
  options.max_distance = -1.0f;
  const std::vector<float> q{1.0f, 0.0f};
  auto r = retrieve_hybrid(graph(), q, "words", options, text_side({}));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->nodes.empty());
  EXPECT_FALSE(r->truncated);
}

}  // namespace
}  // namespace kavrodb::search::retrieve
