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

TermList single_block(std::span<const store::NodeId> nodes, std::span<const std::uint32_t> tfs, float idf,
                      float query_weight, const Scorer& scorer) {
  TermList t;
  t.nodes = nodes;
  t.tfs = tfs;
  t.block_size = nodes.size();
  t.block_last = nodes.last(1);
  t.idf = idf;
  t.query_weight = query_weight;
  t.upper_bound = query_weight * scorer.max_score(idf, *std::max_element(tfs.begin(), tfs.end()));
  t.block_bound = {t.upper_bound};
  return t;
}

std::vector<std::pair<store::NodeId, float>> wand_top_k(std::vector<TermCursor> cursors, std::uint64_t k,
                                                        const DocLengths& doc_lengths, float avg_doc_len,
                                                        const Scorer& scorer) {
  std::vector<std::vector<store::NodeId>> nodes(cursors.size());
  std::vector<std::vector<std::uint32_t>> tfs(cursors.size());
  std::vector<TermList> terms;
  for (std::size_t i = 0; i < cursors.size(); ++i) {
    const TermCursor& c = cursors[i];
    for (std::size_t p = c.position; p < c.postings.size(); ++p) {
      nodes[i].push_back(c.postings[p].first);
      tfs[i].push_back(c.postings[p].second);
    }
    if (nodes[i].empty()) continue;
    TermList& t = terms.emplace_back(single_block(nodes[i], tfs[i], c.idf, c.query_weight, scorer));
    t.upper_bound = c.upper_bound;
    t.block_bound = {c.upper_bound};
  }
  return block_max_wand(terms, k, doc_lengths, avg_doc_len, scorer);
}

namespace {

// One term's place in the loop, with the list's arrays at hand.
struct Place {
  const store::NodeId* nodes;
  const std::uint32_t* tfs;
  std::size_t size;
  std::size_t block_size;
  const store::NodeId* block_last;
  const float* block_bound;
  std::size_t blocks;
  const TermList* list;
  std::size_t pos = 0;    // current posting; exhausted at size
  std::size_t block = 0;  // the block holding pos, or a later one the loop looked at
  store::NodeId node = 0;  // nodes[pos] while not exhausted

  explicit Place(const TermList& t)
      : nodes(t.nodes.data()),
        tfs(t.tfs.data()),
        size(t.nodes.size()),
        block_size(t.block_size),
        block_last(t.block_last.data()),
        block_bound(t.block_bound.data()),
        blocks(t.block_last.size()),
        list(&t),
        node(t.nodes.front()) {}

  bool done() const { return pos >= size; }
  void step() {
    if (++pos < size) node = nodes[pos];
  }

  // Moves the block forward to the first one whose last node is >= target;
  // false when there is none.
  bool to_block(store::NodeId target) {
    if (block >= blocks || block_last[block] >= target) return block < blocks;
    std::size_t lo = block, hi = block + 1, step = 1;
    while (hi < blocks && block_last[hi] < target) {
      lo = hi;
      step *= 2;
      hi = lo + step;
    }
    hi = std::min(hi, blocks);
    block = static_cast<std::size_t>(std::partition_point(block_last + lo + 1, block_last + hi,
                                                          [target](store::NodeId x) { return x < target; }) -
                                     block_last);
    return block < blocks;
  }

  // Moves to the first posting whose node is >= target (none: exhausted).
  void advance_to(store::NodeId target) {
    if (done() || node >= target) return;
    if (!to_block(target)) {
      pos = size;
      return;
    }
    const std::size_t from = std::max(pos, block * block_size);
    const std::size_t to = std::min(size, (block + 1) * block_size);
    pos = static_cast<std::size_t>(
        std::partition_point(nodes + from, nodes + to, [target](store::NodeId x) { return x < target; }) -
        nodes);
    node = nodes[pos];  // the block's last node is >= target
  }

  void finish() { pos = size; }
};

}  // namespace

std::vector<std::pair<store::NodeId, float>> block_max_wand(std::span<const TermList> terms, std::uint64_t k,
                                                            const DocLengths& doc_lengths, float avg_doc_len,
                                                            const Scorer& scorer) {
  std::vector<std::pair<store::NodeId, float>> out;
  if (k == 0) return out;
  std::vector<Place> places;
  places.reserve(terms.size());
  for (const TermList& t : terms)
    if (!t.nodes.empty()) places.emplace_back(t);
  // Bounds are summed in another order than scores: raising a bound sum by a
  // few units in the last place per term keeps it at or above the score sum.
  const float slack = static_cast<float>(2 * places.size() + 8) * 0x1p-24f;
  const auto raised = [slack](float x) { return x + std::fabs(x) * slack; };

  std::vector<std::size_t> order(places.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto at = [&](std::size_t i) { return places[order[i]].node; };
  float threshold = 0.0f;
  std::vector<ScoredDoc> heap;
  for (;;) {
    std::erase_if(order, [&](std::size_t i) { return places[i].done(); });
    if (order.empty()) break;
    // Stable insertion sort by current node: short and nearly sorted.
    for (std::size_t i = 1; i < order.size(); ++i)
      for (std::size_t j = i; j > 0 && at(j) < at(j - 1); --j) std::swap(order[j], order[j - 1]);
    // Pivot: the first place where the bounds so far may beat the threshold,
    // extended over every list standing on the same node.
    std::size_t pivot = order.size();
    float bound = 0.0f;
    for (std::size_t i = 0; i < order.size(); ++i) {
      bound = bound + places[order[i]].list->upper_bound;
      if (raised(bound) > threshold) {
        pivot = i;
        break;
      }
    }
    if (pivot == order.size()) break;
    const store::NodeId p = at(pivot);
    while (pivot + 1 < order.size() && at(pivot + 1) == p) ++pivot;
    // Nothing from p up to the end of the shortest of the current blocks
    // can score above the sum of those blocks' bounds.
    float block_sum = 0.0f;
    store::NodeId run_end = ~store::NodeId{0};
    for (std::size_t i = 0; i <= pivot; ++i) {
      Place& pl = places[order[i]];
      if (!pl.to_block(p)) continue;
      block_sum = block_sum + pl.block_bound[pl.block];
      run_end = std::min(run_end, pl.block_last[pl.block]);
    }
    if (!(raised(block_sum) > threshold)) {
      const bool to_end = run_end == ~store::NodeId{0};
      store::NodeId target = to_end ? run_end : run_end + 1;
      if (pivot + 1 < order.size()) target = std::min(target, at(pivot + 1));
      for (std::size_t i = 0; i <= pivot; ++i) {
        Place& pl = places[order[i]];
        if (to_end && target == run_end) pl.finish();
        else pl.advance_to(target);
      }
      continue;
    }
    // Bring the lists before the pivot up to p: then no list stands below
    // p, and the lists on p are all that p holds.
    if (at(0) != p)
      for (std::size_t i = 0; i < pivot; ++i) places[order[i]].advance_to(p);
    float on_p = 0.0f;
    for (std::size_t i = 0; i <= pivot; ++i) {
      Place& pl = places[order[i]];
      if (!pl.done() && pl.node == p) on_p = on_p + pl.block_bound[pl.block];
    }
    if (raised(on_p) > threshold) {
      const float dl = static_cast<float>(doc_lengths(p));
      float total = 0.0f;
      for (Place& pl : places) {
        if (pl.done() || pl.node != p) continue;
        const float tf = static_cast<float>(pl.tfs[pl.pos]);
        total = total + scorer.score(tf, dl, avg_doc_len, pl.list->idf, pl.list->query_weight);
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
    }
    for (std::size_t i = 0; i <= pivot; ++i) {
      Place& pl = places[order[i]];
      if (!pl.done() && pl.node == p) pl.step();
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
