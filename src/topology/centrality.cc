#include "topology/centrality.h"

#include <algorithm>
#include <vector>

#include "topology/parallel_parts.h"

namespace kavrodb::topology::analytics {

using store::GraphError;

namespace {

constexpr std::int32_t kUnseen = -1;

// Breadth-first levels from one source, reused across sources. `order` holds
// the reached nodes level by level, each level in ascending dense order when
// `sorted` (else in discovery order); `layer_starts` the position where each
// level begins (plus the end).
struct Levels {
  explicit Levels(std::size_t n) : level(n, kUnseen) {}
  std::vector<std::int32_t> level;
  std::vector<std::uint32_t> order;
  std::vector<std::size_t> layer_starts;

  void run(const CsrSnapshot& csr, std::uint32_t s, bool sorted = true) {
    for (std::uint32_t v : order) level[v] = kUnseen;
    order.assign(1, s);
    layer_starts.assign(1, 0);
    level[s] = 0;
    std::size_t begin = 0;
    for (std::int32_t g = 1; begin < order.size(); ++g) {
      const std::size_t end = order.size();
      layer_starts.push_back(end);
      for (std::size_t i = begin; i < end; ++i) {
        const std::uint32_t v = order[i];
        for (std::uint64_t p = csr.out_offsets[v]; p < csr.out_offsets[v + 1]; ++p) {
          const std::uint32_t t = csr.out_targets[p];
          if (level[t] != kUnseen) continue;
          level[t] = g;
          order.push_back(t);
        }
      }
      if (sorted) std::sort(order.begin() + static_cast<std::ptrdiff_t>(end), order.end());
      begin = end;
    }
    // The last start equals the end: every level is [starts[k], starts[k+1]).
  }
};

CentralityMap keyed(const CsrSnapshot& csr, std::vector<double> scores) {
  return CentralityMap{csr.node_ids, std::move(scores)};
}

// Runs body(part, source) for every source, the sources dealt out over the
// parts in turn (source s goes to part s mod parts).
template <class Body>
void each_source(std::size_t n, std::size_t parts, const Body& body) {
  for_each_part(parts, [&](std::size_t part) {
    for (std::size_t s = part; s < n; s += parts) body(part, static_cast<std::uint32_t>(s));
  });
}

std::size_t part_count(std::size_t n, std::size_t threads) { return std::max<std::size_t>(1, std::min(n, threads)); }

// The work of one part of the betweenness sum: its own buffers and its share
// of the scores.
struct BrandesPart {
  explicit BrandesPart(std::size_t n) : cb(n, 0.0), sigma(n, 0.0), delta(n, 0.0), bfs(n), stamp(n, 0) {}
  std::vector<double> cb, sigma, delta;
  Levels bfs;
  // Predecessors of the reached nodes: those of order[i] are
  // preds[pred_starts[i] .. pred_starts[i + 1]), ascending.
  std::vector<std::uint32_t> preds;
  std::vector<std::size_t> pred_starts;
  std::vector<std::uint64_t> stamp;
  std::uint64_t next_stamp = 0;

  void add_source(const CsrSnapshot& csr, std::uint32_t s) {
    bfs.run(csr, s);
    const auto& order = bfs.order;
    preds.clear();
    pred_starts.assign(1, 0);
    for (std::uint32_t v : order) sigma[v] = 0.0, delta[v] = 0.0;
    sigma[s] = 1.0;
    pred_starts.push_back(0);  // the source has none
    for (std::size_t i = 1; i < order.size(); ++i) {
      const std::uint32_t w = order[i];
      const std::int32_t up = bfs.level[w] - 1;
      const std::size_t first = preds.size();
      ++next_stamp;
      for (std::uint64_t p = csr.in_offsets[w]; p < csr.in_offsets[w + 1]; ++p) {
        const std::uint32_t v = csr.in_sources[p];
        if (bfs.level[v] != up || stamp[v] == next_stamp) continue;
        stamp[v] = next_stamp;
        preds.push_back(v);
      }
      std::sort(preds.begin() + static_cast<std::ptrdiff_t>(first), preds.end());
      for (std::size_t k = first; k < preds.size(); ++k) sigma[w] += sigma[preds[k]];
      pred_starts.push_back(preds.size());
    }
    const auto& starts = bfs.layer_starts;
    for (std::size_t layer = starts.size() - 1; layer-- > 0;) {
      for (std::size_t i = starts[layer]; i < starts[layer + 1]; ++i) {
        const std::uint32_t w = order[i];
        if (w == s) continue;
        if (sigma[w] != 0.0) {
          for (std::size_t k = pred_starts[i]; k < pred_starts[i + 1]; ++k) {
            const std::uint32_t v = preds[k];
            delta[v] = (sigma[v] / sigma[w]) * (delta[w] + 1.0) + delta[v];
          }
        }
        cb[w] = cb[w] + delta[w];
      }
    }
  }
};

}  // namespace

std::expected<CentralityMap, GraphError> betweenness_centrality(const CsrSnapshot& csr, std::size_t threads) {
  const std::size_t n = csr.node_count();
  const std::size_t parts = part_count(n, threads);
  std::vector<BrandesPart> work;
  work.reserve(parts);
  for (std::size_t k = 0; k < parts; ++k) work.emplace_back(n);
  each_source(n, parts, [&](std::size_t part, std::uint32_t s) { work[part].add_source(csr, s); });
  std::vector<double> cb(n, 0.0);
  for (const BrandesPart& part : work) {
    for (std::size_t v = 0; v < n; ++v) cb[v] += part.cb[v];
  }
  return keyed(csr, std::move(cb));
}

std::expected<CentralityMap, GraphError> harmonic_centrality(const CsrSnapshot& csr, std::size_t threads) {
  const std::size_t n = csr.node_count();
  const std::size_t parts = part_count(n, threads);
  std::vector<double> scores(n, 0.0);
  std::vector<Levels> work;
  work.reserve(parts);
  for (std::size_t k = 0; k < parts; ++k) work.emplace_back(n);
  each_source(n, parts, [&](std::size_t part, std::uint32_t s) {
    Levels& bfs = work[part];
    bfs.run(csr, s, false);  // only the level sizes count
    double sum = 0.0;
    const auto& starts = bfs.layer_starts;
    for (std::size_t g = 1; g + 1 < starts.size(); ++g) {
      const double add = 1.0 / static_cast<double>(g);
      for (std::size_t i = starts[g]; i < starts[g + 1]; ++i) sum += add;
    }
    scores[s] = sum;
  });
  return keyed(csr, std::move(scores));
}

}  // namespace kavrodb::topology::analytics
