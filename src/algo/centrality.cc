#include "algo/centrality.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "topology/parallel_parts.h"
#include "value/statement_limits.h"

namespace kavrodb::algo {

using topology::CsrSnapshot;
using topology::for_each_part;

using store::GraphError;

namespace {

constexpr std::int32_t kUnseen = -1;

// Breadth-first levels from one source, reused across sources. `order` holds
// the reached nodes level by level, each level in ascending dense order;
// `layer_starts` the position where each level begins (plus the end).
struct Levels {
  explicit Levels(std::size_t n) : level(n, kUnseen), marks((n + 63) / 64, 0) {}
  std::vector<std::int32_t> level;
  std::vector<std::uint32_t> order;
  std::vector<std::size_t> layer_starts;
  std::vector<std::uint64_t> marks;  // one bit per node of the level being put in order

  void run(const CsrSnapshot& csr, std::uint32_t s) {
    for (std::uint32_t v : order) level[v] = kUnseen;
    order.assign(1, s);
    layer_starts.assign(1, 0);
    level[s] = 0;
    std::size_t begin = 0;
    for (std::int32_t g = 1; begin < order.size(); ++g) {
      const std::size_t end = order.size();
      layer_starts.push_back(end);
      std::uint32_t low = UINT32_MAX, high = 0;
      for (std::size_t i = begin; i < end; ++i) {
        const std::uint32_t v = order[i];
        for (std::uint64_t p = csr.out_offsets[v]; p < csr.out_offsets[v + 1]; ++p) {
          const std::uint32_t t = csr.out_targets[p];
          if (level[t] != kUnseen) continue;
          level[t] = g;
          order.push_back(t);
          low = std::min(low, t);
          high = std::max(high, t);
        }
      }
      put_in_order(end, low, high);
      begin = end;
    }
    // The last start equals the end: every level is [starts[k], starts[k+1]).
  }

 private:
  // Sorts order[from..] ascending: by a scan of a bitmap over the level's
  // range when that is short for its size, else by sorting.
  void put_in_order(std::size_t from, std::uint32_t low, std::uint32_t high) {
    const std::size_t count = order.size() - from;
    if (count < 2) return;
    const std::size_t first = low / 64, last = high / 64;
    if (last - first + 1 > 8 * count) {
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(from), order.end());
      return;
    }
    for (std::size_t i = from; i < order.size(); ++i)
      marks[order[i] / 64] |= std::uint64_t{1} << (order[i] % 64);
    std::size_t at = from;
    for (std::size_t w = first; w <= last; ++w) {
      for (std::uint64_t b = marks[w]; b != 0; b &= b - 1) {
        order[at++] = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(b)));
      }
      marks[w] = 0;
    }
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

std::size_t part_count(std::size_t n, std::size_t threads) {
  return std::max<std::size_t>(1, std::min(n, threads));
}

// The work of one part of the betweenness sum: its own buffers and its share
// of the scores.
struct BrandesPart {
  explicit BrandesPart(std::size_t n) : cb(n, 0.0), sigma(n, 0.0), delta(n, 0.0), bfs(n) {}
  std::vector<double> cb, sigma, delta;
  Levels bfs;
  // Predecessors of the reached nodes: those of order[i] are
  // preds[pred_starts[i] .. pred_starts[i + 1]), ascending.
  std::vector<std::uint32_t> preds;
  std::vector<std::size_t> pred_starts;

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
      // An incoming run lists its sources ascending, parallel relationships
      // side by side: so the predecessors come ascending, each once.
      for (std::uint64_t p = csr.in_offsets[w]; p < csr.in_offsets[w + 1]; ++p) {
        const std::uint32_t v = csr.in_sources[p];
        if (bfs.level[v] != up || (preds.size() > first && preds.back() == v)) continue;
        preds.push_back(v);
        sigma[w] += sigma[v];
      }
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
  each_source(n, parts, [&](std::size_t part, std::uint32_t s) {
    if (!value::stop_requested()) work[part].add_source(csr, s);
  });
  if (value::stop_requested()) return std::unexpected(GraphError::interrupted());
  std::vector<double> cb(n, 0.0);
  for (const BrandesPart& part : work) {
    for (std::size_t v = 0; v < n; ++v) cb[v] += part.cb[v];
  }
  return keyed(csr, std::move(cb));
}

std::expected<CentralityMap, GraphError> harmonic_centrality(const CsrSnapshot& csr, std::size_t threads) {
  const std::size_t n = csr.node_count();
  constexpr std::size_t kLanes = 64;
  const std::size_t batches = (n + kLanes - 1) / kLanes;
  const std::size_t parts = part_count(batches, threads);
  std::vector<double> scores(n, 0.0);
  // The breadth-first searches of 64 sources at once, one bit per source
  // (lane): a node's `seen` word holds the sources that reached it, its
  // `frontier` word those that reached it at the current level.
  for_each_part(parts, [&](std::size_t part) {
    std::vector<std::uint64_t> seen(n), frontier(n), next(n);
    std::vector<std::uint32_t> active, reached;
    std::array<std::vector<std::uint64_t>, kLanes> level_sizes;
    for (std::size_t batch = part; batch < batches; batch += parts) {
      if (value::stop_requested()) return;
      const std::size_t first = batch * kLanes;
      const std::size_t lanes = std::min(kLanes, n - first);
      std::fill(seen.begin(), seen.end(), 0);
      std::fill(frontier.begin(), frontier.end(), 0);
      active.clear();
      for (std::size_t l = 0; l < lanes; ++l) {
        const auto s = static_cast<std::uint32_t>(first + l);
        seen[s] = frontier[s] = std::uint64_t{1} << l;
        active.push_back(s);
        level_sizes[l].clear();
      }
      while (!active.empty()) {
        reached.clear();
        for (const std::uint32_t v : active) {
          const std::uint64_t bits = frontier[v];
          for (std::uint64_t p = csr.out_offsets[v]; p < csr.out_offsets[v + 1]; ++p) {
            const std::uint32_t t = csr.out_targets[p];
            const std::uint64_t fresh = bits & ~seen[t] & ~next[t];
            if (fresh == 0) continue;
            if (next[t] == 0) reached.push_back(t);
            next[t] |= fresh;
          }
          frontier[v] = 0;
        }
        // Count this level's new nodes per source.
        std::array<std::uint64_t, kLanes> counts{};
        for (const std::uint32_t t : reached) {
          const std::uint64_t fresh = next[t];
          seen[t] |= fresh;
          frontier[t] = fresh;
          next[t] = 0;
          for (std::uint64_t b = fresh; b != 0; b &= b - 1)
            ++counts[static_cast<std::size_t>(std::countr_zero(b))];
        }
        for (std::size_t l = 0; l < lanes; ++l) {
          if (counts[l] != 0) level_sizes[l].push_back(counts[l]);
        }
        active.swap(reached);
      }
      // The sum of one source as a search of its own adds it: 1/g once for
      // each node of level g, level by level.
      for (std::size_t l = 0; l < lanes; ++l) {
        double sum = 0.0;
        for (std::size_t g = 0; g < level_sizes[l].size(); ++g) {
          const double add = 1.0 / static_cast<double>(g + 1);
          for (std::uint64_t i = 0; i < level_sizes[l][g]; ++i) sum += add;
        }
        scores[first + l] = sum;
      }
    }
  });
  if (value::stop_requested()) return std::unexpected(GraphError::interrupted());
  return keyed(csr, std::move(scores));
}

}  // namespace kavrodb::algo
