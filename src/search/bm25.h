// Ranking of one text index: the scoring interface with its BM25 default,
// the per-term posting lists with their block bounds and the
// document-at-a-time WAND loop that finds the k best documents without
// scoring every one that holds a query term. Everything here works on lists
// in memory and reads no storage. Every score, weight and statistic is a
// 32-bit float computed in single precision in the order written.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "store/ids.h"

namespace kavrodb::search::text {

// A scoring function; a search only calls it. max_score(idf, max_tf) times
// the query weight must bound every score of the term's postings, or WAND
// loses hits.
class Scorer {
 public:
  virtual ~Scorer() = default;
  // Weight of a term held by `doc_freq` of the index's `n_docs` documents.
  virtual float idf(float n_docs, float doc_freq) const = 0;
  // The term's contribution to one document's score.
  virtual float score(float tf, float doc_len, float avg_doc_len, float idf, float query_weight) const = 0;
  // Upper bound of `score` over postings whose largest tf is `max_tf`, before
  // the query weight.
  virtual float max_score(float idf, std::uint32_t max_tf) const = 0;
  // Whether `score` depends on doc_len. When it does not, a search reads no
  // document lengths and passes 0.
  virtual bool uses_doc_length() const { return true; }
};

// Okapi BM25.
class Bm25 final : public Scorer {
 public:
  float k1 = 1.2f;
  float b = 0.75f;

  // ln(((n_docs - doc_freq) + 0.5) / (doc_freq + 0.5) + 1.0); negative when
  // doc_freq exceeds n_docs.
  float idf(float n_docs, float doc_freq) const override;
  // (idf * qw) * ((k1 + 1) * tf / ((ratio * b + (1 - b)) * k1 + tf)), with
  // ratio = doc_len / avg_doc_len, or 1 when avg_doc_len is not above 0.
  float score(float tf, float doc_len, float avg_doc_len, float idf, float query_weight) const override;
  // (k1 + 1) * idf; max_tf is not needed.
  float max_score(float idf, std::uint32_t max_tf) const override;
};

// The postings of one query term, borrowed, with a score bound for each block
// of `block_size` postings (the last block may be shorter).
struct TermList {
  std::span<const store::NodeId> nodes;  // strictly ascending
  std::span<const std::uint32_t> tfs;    // alongside
  std::size_t block_size = 1;
  std::span<const store::NodeId> block_last;  // node of each block's last posting
  std::vector<float> block_bound;             // query_weight included; bounds every score in the block
  float idf = 0.0f;
  float upper_bound = 0.0f;  // at or above every block bound
  float query_weight = 1.0f;  // occurrences of the term in the query
};

// `nodes` with `tfs` (borrowed, not empty) as one block bounded by the
// scorer's own bound, query_weight * max_score(idf, largest tf).
TermList single_block(std::span<const store::NodeId> nodes, std::span<const std::uint32_t> tfs, float idf,
                      float query_weight, const Scorer& scorer);

// Document length of a node; 0 for a node that has none.
using DocLengths = std::function<std::uint32_t(store::NodeId)>;

// Largest k: no bound.
inline constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

// The postings of one query term with its weights, owned.
struct TermCursor {
  std::vector<std::pair<store::NodeId, std::uint32_t>> postings;  // strictly ascending node ids
  std::size_t position = 0;                                        // exhausted at postings.size()
  float idf = 0.0f;
  float upper_bound = 0.0f;   // query_weight * max_score(idf, largest tf)
  float query_weight = 1.0f;  // occurrences of the term in the query
};

// block_max_wand over the postings of `cursors` from their positions, each
// list one block bounded by its cursor's upper_bound.
std::vector<std::pair<store::NodeId, float>> wand_top_k(std::vector<TermCursor> cursors, std::uint64_t k,
                                                        const DocLengths& doc_lengths, float avg_doc_len,
                                                        const Scorer& scorer);

// The best documents over `terms`: at most k (node, score) pairs with a
// total score above 0, best first, equal scores by ascending node id. With k
// bounded a document enters a full top-k only when it beats the weakest kept
// score, and displaces the smallest node id among the weakest. k = 0 gives
// nothing. Every block run whose bounds cannot beat the k-th best score so
// far is skipped (block-max WAND). Cannot fail; `doc_lengths` is called once
// per scored document. A document's term scores are summed in the order of
// `terms`.
std::vector<std::pair<store::NodeId, float>> block_max_wand(std::span<const TermList> terms, std::uint64_t k,
                                                            const DocLengths& doc_lengths, float avg_doc_len,
                                                            const Scorer& scorer);

}  // namespace kavrodb::search::text
