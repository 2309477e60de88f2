#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "search/bm25.h"

namespace kavrodb::search::text {
namespace {

using store::NodeId;
using Pairs = std::vector<std::pair<NodeId, float>>;

// Small integer scores, so sums are exact in any order and ties are common.
class IntegerScorer final : public Scorer {
 public:
  float idf(float, float doc_freq) const override {
    return 1.0f + static_cast<float>(static_cast<int>(doc_freq) % 3);
  }
  float score(float tf, float doc_len, float, float idf, float qw) const override {
    return idf * qw * (std::min(tf, 3.0f) + static_cast<float>(static_cast<int>(doc_len) % 2));
  }
  float max_score(float idf, std::uint32_t) const override { return idf * 4.0f; }
};

struct Corpus {
  std::vector<std::vector<std::pair<NodeId, std::uint32_t>>> terms;  // postings per query term
  std::vector<float> weights;
  std::map<NodeId, std::uint32_t> lengths;
};

Corpus random_corpus(std::mt19937& rng) {
  Corpus c;
  const int n_docs = std::uniform_int_distribution<int>(1, 300)(rng);
  const int n_terms = std::uniform_int_distribution<int>(1, 5)(rng);
  for (int t = 0; t < n_terms; ++t) {
    const double density = std::uniform_real_distribution<double>(0.01, 0.9)(rng);
    std::vector<std::pair<NodeId, std::uint32_t>> postings;
    for (int d = 0; d < n_docs; ++d)
      if (std::bernoulli_distribution(density)(rng))
        postings.emplace_back(static_cast<NodeId>(d * 3),
                              std::uniform_int_distribution<std::uint32_t>(1, 5)(rng));
    c.terms.push_back(std::move(postings));
    c.weights.push_back(static_cast<float>(std::uniform_int_distribution<int>(1, 2)(rng)));
  }
  for (int d = 0; d < n_docs; ++d)
    if (d % 7 != 0)
      c.lengths[static_cast<NodeId>(d * 3)] = std::uniform_int_distribution<std::uint32_t>(1, 60)(rng);
  return c;
}

// Each term's postings as one block under the scorer's own bound.
struct Whole {
  std::vector<std::vector<NodeId>> nodes;
  std::vector<std::vector<std::uint32_t>> tfs;
  std::vector<TermList> lists;
};
Whole whole_of(const Corpus& c, const Scorer& scorer, float n_docs) {
  Whole w;
  w.nodes.resize(c.terms.size());
  w.tfs.resize(c.terms.size());
  for (std::size_t i = 0; i < c.terms.size(); ++i) {
    if (c.terms[i].empty()) continue;
    for (const auto& [n, tf] : c.terms[i]) {
      w.nodes[i].push_back(n);
      w.tfs[i].push_back(tf);
    }
    const float idf = scorer.idf(n_docs, static_cast<float>(c.terms[i].size()));
    w.lists.push_back(single_block(w.nodes[i], w.tfs[i], idf, c.weights[i], scorer));
  }
  return w;
}

std::uint32_t length_of(const Corpus& c, NodeId n) {
  auto it = c.lengths.find(n);
  return it == c.lengths.end() ? 0 : it->second;
}

// Scores every document and keeps the top k by the same rules, without
// skipping: documents in ascending id; a newcomer enters only above the
// weakest kept score once k are kept, and pushes out the smallest id among the
// weakest.
Pairs brute_force(const Corpus& c, std::uint64_t k, float avg, const Scorer& scorer, float n_docs) {
  std::map<NodeId, float> totals;
  for (std::size_t i = 0; i < c.terms.size(); ++i) {
    if (c.terms[i].empty()) continue;
    const float idf = scorer.idf(n_docs, static_cast<float>(c.terms[i].size()));
    for (const auto& [n, tf] : c.terms[i])
      totals[n] +=
          scorer.score(static_cast<float>(tf), static_cast<float>(length_of(c, n)), avg, idf, c.weights[i]);
  }
  auto weaker = [](const std::pair<float, NodeId>& a, const std::pair<float, NodeId>& b) { return a < b; };
  std::set<std::pair<float, NodeId>, decltype(weaker)> kept(weaker);
  float threshold = 0.0f;
  for (const auto& [n, total] : totals) {
    if (!(total > threshold)) continue;
    kept.insert({total, n});
    if (kept.size() > k) kept.erase(kept.begin());
    if (kept.size() == k) threshold = kept.begin()->first;
  }
  Pairs out;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) out.emplace_back(it->second, it->first);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.second > b.second || (a.second == b.second && a.first < b.first);
  });
  return out;
}

TEST(Wand, SameTopKAsBruteForceWithIntegerScores) {
  std::mt19937 rng(20261217);
  IntegerScorer scorer;
  for (int round = 0; round < 300; ++round) {
    const Corpus c = random_corpus(rng);
    const float avg = 20.0f;
    for (std::uint64_t k : {std::uint64_t{1}, std::uint64_t{10}, kNoLimit}) {
      const Whole w = whole_of(c, scorer, 300.0f);
      const Pairs got = block_max_wand(w.lists, k, [&](NodeId n) { return length_of(c, n); }, avg, scorer);
      ASSERT_EQ(got, brute_force(c, k, avg, scorer, 300.0f)) << "round " << round << " k " << k;
    }
  }
}

// The cursor form: the postings from each cursor's position on, one block
// per term under the cursor's bound.
TEST(Wand, CursorsGiveTheTopKOfTheirRemainingPostings) {
  std::mt19937 rng(99);
  IntegerScorer scorer;
  for (int round = 0; round < 100; ++round) {
    Corpus c = random_corpus(rng);
    std::vector<TermCursor> cursors;
    for (std::size_t i = 0; i < c.terms.size(); ++i) {
      TermCursor t;
      t.postings = c.terms[i];
      t.position = std::min<std::size_t>(t.postings.size(), round % 3);  // some consumed already
      t.idf = scorer.idf(300.0f,
                         static_cast<float>(c.terms[i].size() - t.position));  // as the brute force has it
      t.query_weight = c.weights[i];
      std::uint32_t largest = 0;
      for (std::size_t p = t.position; p < t.postings.size(); ++p)
        largest = std::max(largest, t.postings[p].second);
      t.upper_bound = t.query_weight * scorer.max_score(t.idf, largest);
      c.terms[i].erase(c.terms[i].begin(), c.terms[i].begin() + static_cast<std::ptrdiff_t>(t.position));
      cursors.push_back(std::move(t));
    }
    for (std::uint64_t k : {std::uint64_t{1}, std::uint64_t{10}, kNoLimit}) {
      const Pairs got = wand_top_k(cursors, k, [&](NodeId n) { return length_of(c, n); }, 20.0f, scorer);
      ASSERT_EQ(got, brute_force(c, k, 20.0f, scorer, 300.0f)) << "round " << round << " k " << k;
    }
  }
}

TEST(Wand, SameTopKAsBruteForceWithBm25) {
  std::mt19937 rng(7);
  Bm25 bm25;
  for (int round = 0; round < 200; ++round) {
    const Corpus c = random_corpus(rng);
    std::map<NodeId, float> all;
    for (const auto& [n, s] : brute_force(c, kNoLimit, 30.5f, bm25, 400.0f)) all[n] = s;
    for (std::uint64_t k : {std::uint64_t{1}, std::uint64_t{10}, kNoLimit}) {
      const Whole w = whole_of(c, bm25, 400.0f);
      const Pairs got = block_max_wand(w.lists, k, [&](NodeId n) { return length_of(c, n); }, 30.5f, bm25);
      const Pairs want = brute_force(c, k, 30.5f, bm25, 400.0f);
      ASSERT_EQ(got.size(), want.size()) << "round " << round << " k " << k;
      // A document's terms may be added in another order, so the last bit of a
      // score may differ and near-ties may swap: compare the score sequence,
      // and each returned document's own score.
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].second, want[i].second, 1e-5f) << "round " << round << " k " << k;
        ASSERT_TRUE(all.contains(got[i].first));
        EXPECT_NEAR(got[i].second, all[got[i].first], 1e-5f);
      }
    }
  }
}

// Lists cut into blocks of `block_size` postings, each bounded by its best
// score: the tightest bound there is.
struct Blocked {
  std::vector<std::vector<NodeId>> nodes, lasts;
  std::vector<std::vector<std::uint32_t>> tfs;
  std::vector<TermList> lists;
};
Blocked blocked_of(const Corpus& c, const Scorer& scorer, float n_docs, float avg, std::size_t block_size) {
  Blocked b;
  b.nodes.resize(c.terms.size());
  b.lasts.resize(c.terms.size());
  b.tfs.resize(c.terms.size());
  for (std::size_t i = 0; i < c.terms.size(); ++i) {
    if (c.terms[i].empty()) continue;
    for (const auto& [n, tf] : c.terms[i]) {
      b.nodes[i].push_back(n);
      b.tfs[i].push_back(tf);
    }
    TermList t;
    t.upper_bound = -std::numeric_limits<float>::infinity();
    t.nodes = b.nodes[i];
    t.tfs = b.tfs[i];
    t.block_size = block_size;
    t.idf = scorer.idf(n_docs, static_cast<float>(c.terms[i].size()));
    t.query_weight = c.weights[i];
    for (std::size_t start = 0; start < c.terms[i].size(); start += block_size) {
      const std::size_t end = std::min(c.terms[i].size(), start + block_size);
      float best = -std::numeric_limits<float>::infinity();
      for (std::size_t j = start; j < end; ++j) {
        const auto [n, tf] = c.terms[i][j];
        best = std::max(best, scorer.score(static_cast<float>(tf), static_cast<float>(length_of(c, n)), avg,
                                           t.idf, t.query_weight));
      }
      b.lasts[i].push_back(c.terms[i][end - 1].first);
      t.block_bound.push_back(best);
      t.upper_bound = std::max(t.upper_bound, t.block_bound.back());
    }
    t.block_last = b.lasts[i];
    b.lists.push_back(std::move(t));
  }
  return b;
}

TEST(Wand, BlockMaxGivesExactlyTheBruteForceTopK) {
  // Scores are summed in term order on both sides, so they agree to the bit;
  // small blocks make many block runs to skip, and few lengths make ties.
  std::mt19937 rng(11);
  Bm25 bm25;
  IntegerScorer integer;
  for (int round = 0; round < 300; ++round) {
    const Corpus c = random_corpus(rng);
    const std::size_t block_size = std::uniform_int_distribution<std::size_t>(1, 9)(rng);
    for (const Scorer* scorer : {static_cast<const Scorer*>(&bm25), static_cast<const Scorer*>(&integer)}) {
      const Blocked b = blocked_of(c, *scorer, 400.0f, 30.5f, block_size);
      for (std::uint64_t k : {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{10}, kNoLimit}) {
        const Pairs got =
            block_max_wand(b.lists, k, [&](NodeId n) { return length_of(c, n); }, 30.5f, *scorer);
        ASSERT_EQ(got, brute_force(c, k, 30.5f, *scorer, 400.0f)) << "round " << round << " k " << k;
      }
    }
  }
}

// A scorer whose score is the term frequency itself.
class TfScorer final : public Scorer {
 public:
  float idf(float, float) const override { return 1.0f; }
  float score(float tf, float, float, float, float qw) const override { return tf * qw; }
  float max_score(float, std::uint32_t max_tf) const override { return static_cast<float>(max_tf); }
};

// One term as one block, under the scorer's bound or `ub` when given.
Pairs run_one(const std::vector<std::pair<NodeId, std::uint32_t>>& postings, std::uint64_t k,
              const Scorer& scorer, float weight = 1.0f, float ub = -1.0f) {
  std::vector<NodeId> nodes;
  std::vector<std::uint32_t> tfs;
  for (const auto& [n, tf] : postings) {
    nodes.push_back(n);
    tfs.push_back(tf);
  }
  TermList t = single_block(nodes, tfs, 1.0f, weight, scorer);
  if (ub >= 0.0f) {
    t.upper_bound = ub;
    t.block_bound = {ub};
  }
  return block_max_wand(std::span(&t, 1), k, [](NodeId) { return 10u; }, 10.0f, scorer);
}

TEST(Wand, SingleBlockTakesTheScorersBound) {
  TfScorer tf;
  const std::vector<NodeId> nodes = {2, 5, 9};
  const std::vector<std::uint32_t> tfs = {1, 3, 2};
  const TermList t = single_block(nodes, tfs, 1.5f, 2.0f, tf);
  EXPECT_EQ(t.block_size, 3u);
  EXPECT_EQ(std::vector<NodeId>(t.block_last.begin(), t.block_last.end()), std::vector<NodeId>{9});
  // The query weight times the bound of the largest tf.
  EXPECT_EQ(t.upper_bound, 6.0f);
  EXPECT_EQ(t.block_bound, std::vector<float>{6.0f});
  EXPECT_EQ(t.idf, 1.5f);
  EXPECT_EQ(t.query_weight, 2.0f);
  EXPECT_EQ(t.nodes.data(), nodes.data());
  EXPECT_EQ(t.tfs.data(), tfs.data());
}

TEST(Wand, TieRules) {
  TfScorer tf;
  // k = 2 with scores 1, 1, 2: node 3 pushes out node 1, the smallest id among the weakest.
  EXPECT_EQ(run_one({{1, 1}, {2, 1}, {3, 2}}, 2, tf), (Pairs{{3, 2.0f}, {2, 1.0f}}));
  // k = 1 with equal scores: the first one stays.
  EXPECT_EQ(run_one({{1, 1}, {2, 1}}, 1, tf), (Pairs{{1, 1.0f}}));
  // A term whose bound is 0 never makes a pivot.
  EXPECT_EQ(run_one({{1, 1}, {2, 1}}, 5, tf, 1.0f, 0.0f), Pairs{});
  // Weight 2 doubles every score.
  EXPECT_EQ(run_one({{4, 3}}, 5, tf, 2.0f), (Pairs{{4, 6.0f}}));
  // k = 0 gives nothing.
  EXPECT_EQ(run_one({{4, 3}}, 0, tf), Pairs{});
  // BM25: equal lengths, tf 1 and 3, k = 1 keeps the higher tf.
  Bm25 bm25;
  ASSERT_EQ(run_one({{1, 1}, {2, 3}}, 1, bm25).size(), 1u);
  EXPECT_EQ(run_one({{1, 1}, {2, 3}}, 1, bm25)[0].first, 2u);
}

TEST(Bm25, SinglePrecisionSteps) {
  Bm25 bm25;
  const float idf = bm25.idf(1.0f, 1.0f);
  EXPECT_EQ(idf, std::log(1.0f / 3.0f + 1.0f));
  // One document of three terms searched for its only term.
  EXPECT_EQ(bm25.score(3.0f, 3.0f, 3.0f, idf, 1.0f), 0.45207196f);
  // avg_doc_len 0 reads as ratio 1.
  EXPECT_EQ(bm25.score(3.0f, 99.0f, 0.0f, idf, 1.0f), 0.45207196f);
  // More documents than documents counted: negative idf.
  EXPECT_LT(bm25.idf(1.0f, 5.0f), 0.0f);
}

}  // namespace
}  // namespace kavrodb::search::text
