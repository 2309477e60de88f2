#include "search/bm25.h"

#include <algorithm>
#include <cmath>

namespace kavrodb::search::text {
namespace {

struct ScoredDoc {
  float score;
  store::NodeId node;
};

// Heap order: the root is the lowest score, and among equal lowest scores the
// smallest node id.
bool stronger(const ScoredDoc& a, const ScoredDoc& b) {
  return a.score > b.score || (a.score == b.score && a.node > b.node);
}

store::NodeId current(const TermCursor& c) { return c.postings[c.position].first; }

}  // namespace

float Bm25::idf(float n_docs, float doc_freq) const {
  const float num = (n_docs - doc_freq) + 0.5f;
  const float den = doc_freq + 0.5f;
  return std::log(num / den + 1.0f);
}

float Bm25::score(float tf, float doc_len, float avg_doc_len, float idf, float query_weight) const {
  const float ratio = avg_doc_len > 0.0f ? doc_len / avg_doc_len : 1.0f;
  const float numerator = (k1 + 1.0f) * tf;
  const float denominator = (ratio * b + (1.0f - b)) * k1 + tf;
  return (idf * query_weight) * (numerator / denominator);
}

float Bm25::max_score(float idf, std::uint32_t) const { return (k1 + 1.0f) * idf; }

std::vector<std::pair<store::NodeId, float>> wand_top_k(std::vector<TermCursor> cursors, std::uint64_t k,
                                                        const DocLengths& doc_lengths, float avg_doc_len,
                                                        const Scorer& scorer) {
  std::vector<std::pair<store::NodeId, float>> out;
  if (k == 0) return out;
  float threshold = 0.0f;
  std::vector<ScoredDoc> heap;
  for (;;) {
    std::erase_if(cursors, [](const TermCursor& c) { return c.position >= c.postings.size(); });
    if (cursors.empty()) break;
    // Stable insertion sort by current node: the list is short and nearly
    // sorted after each step, and this allocates nothing.
    for (std::size_t i = 1; i < cursors.size(); ++i)
      for (std::size_t j = i; j > 0 && current(cursors[j]) < current(cursors[j - 1]); --j)
        std::swap(cursors[j], cursors[j - 1]);
    std::size_t pivot = cursors.size();
    float bound = 0.0f;
    for (std::size_t i = 0; i < cursors.size(); ++i) {
      bound = bound + cursors[i].upper_bound;
      if (bound > threshold) {
        pivot = i;
        break;
      }
    }
    if (pivot == cursors.size()) break;
    const store::NodeId p = current(cursors[pivot]);
    if (current(cursors.front()) == p) {
      const float dl = static_cast<float>(doc_lengths(p));
      float total = 0.0f;
      for (TermCursor& c : cursors) {
        if (current(c) != p) break;
        const float tf = static_cast<float>(c.postings[c.position].second);
        total = total + scorer.score(tf, dl, avg_doc_len, c.idf, c.query_weight);
        ++c.position;
      }
      if (total > threshold) {
        heap.push_back({total, p});
        std::push_heap(heap.begin(), heap.end(), stronger);
        if (heap.size() > k) {
          std::pop_heap(heap.begin(), heap.end(), stronger);
          heap.pop_back();
        }
        if (heap.size() == k) threshold = heap.front().score;
      }
    } else {
      for (std::size_t i = 0; i < pivot; ++i) {
        TermCursor& c = cursors[i];
        auto it = std::partition_point(c.postings.begin() + static_cast<std::ptrdiff_t>(c.position), c.postings.end(),
                                       [p](const auto& e) { return e.first < p; });
        c.position = static_cast<std::size_t>(it - c.postings.begin());
      }
    }
  }
  std::sort(heap.begin(), heap.end(), [](const ScoredDoc& a, const ScoredDoc& b) {
    return a.score > b.score || (a.score == b.score && a.node < b.node);
  });
  out.reserve(heap.size());
  for (const ScoredDoc& d : heap) out.emplace_back(d.node, d.score);
  return out;
}

}  // namespace kavrodb::search::text
