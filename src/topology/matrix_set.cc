#include "topology/matrix_set.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <new>
#include <vector>

#include "topology/alloc_guard.h"
#include "topology/parallel_parts.h"

namespace kavrodb::topology {

namespace {

using store::GraphError;

std::unexpected<GraphError> fail(const GrbError& error) {
  return std::unexpected(grb::error_to_graph_error(error));
}

// Keeps the smaller weight; a stored NaN yields to the new value, a new NaN
// never replaces a stored value.
double fold_weight(double stored, double incoming) {
  if (std::isnan(stored)) return incoming;
  if (!std::isnan(incoming) && incoming < stored) return incoming;
  return stored;
}

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

// An array from malloc, as the library takes it over when a matrix is packed.
template <typename T>
struct LibraryArray {
  std::unique_ptr<T[], FreeDeleter> data;
  std::size_t size = 0;

  // Uninitialised; at least one element is allocated.
  static LibraryArray make(std::size_t size) {
    LibraryArray a;
    a.data.reset(static_cast<T*>(std::malloc(a.bytes_for(size))));
    if (!a.data) throw std::bad_alloc();
    a.size = size;
    return a;
  }
  std::size_t bytes() const { return bytes_for(size); }
  LibraryArray copy() const {
    LibraryArray c = make(size);
    if (size != 0) std::memcpy(c.data.get(), data.get(), size * sizeof(T));
    return c;
  }
  T& operator[](std::size_t i) { return data[i]; }

 private:
  static std::size_t bytes_for(std::size_t size) { return std::max<std::size_t>(1, size) * sizeof(T); }
};

// A row-compressed sparsity pattern: sorted, distinct columns per row.
struct Pattern {
  LibraryArray<GrB_Index> offsets;
  LibraryArray<GrB_Index> columns;
};

// Hands the arrays over to the library (which frees them with the matrix) as
// the content of a new n x n matrix. `values` holds one entry per column, or
// a single entry for an iso-valued matrix. On failure the arrays are freed.
template <typename T>
std::expected<GrbMatrix, GrbError> pack_matrix(const GrbContext& context, GrB_Type type, std::uint64_t n,
                                               Pattern pattern, LibraryArray<T> values, bool iso) {
  GrB_Matrix raw = nullptr;
  if (auto ok = grb::check(GrB_Matrix_new(&raw, type, n, n), "GrB_Matrix_new"); !ok) {
    return std::unexpected(ok.error());
  }
  GrbMatrix matrix(context, raw);
  const std::size_t ap_bytes = pattern.offsets.bytes();
  const std::size_t aj_bytes = pattern.columns.bytes();
  const std::size_t ax_bytes = values.bytes();
  GrB_Index* ap = pattern.offsets.data.release();
  GrB_Index* aj = pattern.columns.data.release();
  void* ax = values.data.release();
  const GrB_Info info =
      GxB_Matrix_pack_CSR(matrix.get(), &ap, &aj, &ax, ap_bytes, aj_bytes, ax_bytes, iso, /*jumbled=*/false, nullptr);
  // The library owns and clears the pointers it took; free what it left.
  std::free(ap);
  std::free(aj);
  std::free(ax);
  if (auto ok = grb::check(info, "GxB_Matrix_pack_CSR"); !ok) return std::unexpected(ok.error());
  if (auto ok = grb::materialize(matrix); !ok) return std::unexpected(ok.error());
  return matrix;
}

LibraryArray<std::int32_t> iso_one() {
  auto one = LibraryArray<std::int32_t>::make(1);
  one[0] = 1;
  return one;
}

// Below this many edges one thread folds each side.
constexpr std::size_t kParallelMinimum = 1 << 16;

std::size_t fold_parts(std::size_t m, std::int32_t thread_count) {
  if (m < kParallelMinimum) return 1;
  return std::clamp<std::size_t>(m / (kParallelMinimum / 4), 1,
                                 static_cast<std::size_t>(matrices::resolve_thread_count(thread_count)));
}

// Turns per-row entry counts (row i at counts[i + 1], counts[0] = 0) into
// the offsets of two patterns with the same rows, and sizes their columns.
void finish_offsets(std::vector<std::uint64_t>& counts, Pattern& first, Pattern& second) {
  first.offsets = LibraryArray<GrB_Index>::make(counts.size());
  first.offsets[0] = 0;
  for (std::size_t i = 1; i < counts.size(); ++i) first.offsets[i] = first.offsets[i - 1] + counts[i];
  second.offsets = first.offsets.copy();
  const std::size_t entries = first.offsets[counts.size() - 1];
  first.columns = LibraryArray<GrB_Index>::make(entries);
  second.columns = LibraryArray<GrB_Index>::make(entries);
}

// One outgoing run sorted by target, as target << 32 | position within the
// run.
using SortedRun = std::vector<std::uint64_t>;

// Below this many edges a run is sorted by insertion and its distinct
// targets are counted by comparing each with those before it.
constexpr std::size_t kShortRun = 16;

void sort_run(const CsrSnapshot& s, std::size_t i, SortedRun& run) {
  const std::uint64_t begin = s.out_offsets[i];
  const std::uint64_t end = s.out_offsets[i + 1];
  run.clear();
  for (std::uint64_t p = begin; p < end; ++p) run.push_back(std::uint64_t{s.out_targets[p]} << 32 | (p - begin));
  if (run.size() > kShortRun) {
    std::sort(run.begin(), run.end());
    return;
  }
  for (std::size_t k = 1; k < run.size(); ++k) {
    const std::uint64_t v = run[k];
    std::size_t at = k;
    for (; at > 0 && run[at - 1] > v; --at) run[at] = run[at - 1];
    run[at] = v;
  }
}

// The number of distinct targets in the outgoing run of i.
std::uint64_t distinct_targets(const CsrSnapshot& s, std::size_t i, SortedRun& run) {
  const std::uint64_t begin = s.out_offsets[i];
  const std::uint64_t end = s.out_offsets[i + 1];
  std::uint64_t distinct = end - begin;
  if (distinct <= kShortRun) {
    for (std::uint64_t p = begin + 1; p < end; ++p) {
      for (std::uint64_t q = begin; q < p; ++q) {
        if (s.out_targets[q] == s.out_targets[p]) {
          --distinct;
          break;
        }
      }
    }
    return distinct;
  }
  sort_run(s, i, run);
  for (std::size_t k = 1; k < run.size(); ++k) distinct -= (run[k] >> 32) == (run[k - 1] >> 32);
  return distinct;
}

// Outgoing side: rows are sources; `adjacency` and `weight_pattern` get the
// same pattern. Each run (ascending edge id) is sorted by target and its
// parallel edges folded into one entry with the folded weight. One pass
// counts the distinct targets of every row, the second writes the rows in
// place; rows are split over `parts` threads.
void fold_outgoing(const CsrSnapshot& s, std::size_t parts, Pattern& adjacency, Pattern& weight_pattern,
                   LibraryArray<double>& weights) {
  const std::size_t n = s.node_ids.size();
  std::vector<std::uint64_t> counts(n + 1, 0);
  const auto bounds = row_bounds(s.out_offsets, parts);
  for_each_part(parts, [&](std::size_t part) {
    SortedRun run;
    for (std::size_t i = bounds[part]; i < bounds[part + 1]; ++i) counts[i + 1] = distinct_targets(s, i, run);
  });
  finish_offsets(counts, adjacency, weight_pattern);
  weights = LibraryArray<double>::make(adjacency.columns.size);
  for_each_part(parts, [&](std::size_t part) {
    SortedRun run;
    for (std::size_t i = bounds[part]; i < bounds[part + 1]; ++i) {
      const std::uint64_t begin = s.out_offsets[i];
      std::uint64_t at = adjacency.offsets[i];
      if (s.out_offsets[i + 1] - begin == 1) {
        adjacency.columns[at] = weight_pattern.columns[at] = s.out_targets[begin];
        weights[at] = s.out_weights[begin];
        continue;
      }
      sort_run(s, i, run);
      for (std::size_t k = 0; k < run.size(); ++k) {
        const std::uint32_t target = static_cast<std::uint32_t>(run[k] >> 32);
        const double w = s.out_weights[begin + static_cast<std::uint32_t>(run[k])];
        if (k > 0 && target == run[k - 1] >> 32) {
          weights[at - 1] = fold_weight(weights[at - 1], w);
        } else {
          adjacency.columns[at] = weight_pattern.columns[at] = target;
          weights[at] = w;
          ++at;
        }
      }
    }
  });
}

// Incoming side: rows are targets; `adjacency_t` and `transition_pattern`
// get the same pattern. The sources of a run are ascending, so parallel
// edges stand together; each adds 1 / outdeg(source). Rows are split over
// `parts` threads: one pass counts the distinct sources, the second writes
// them.
void fold_incoming(const CsrSnapshot& s, std::size_t parts, Pattern& adjacency_t, Pattern& transition_pattern,
                   LibraryArray<float>& transition) {
  const std::size_t n = s.node_ids.size();
  std::vector<float> inverse_degree(n);
  std::vector<std::uint64_t> counts(n + 1, 0);
  const auto bounds = row_bounds(s.in_offsets, parts);
  for_each_part(parts, [&](std::size_t part) {
    // The degrees of a slice of the nodes, beside the counting of the rows.
    for (std::size_t i = part * n / parts; i < (part + 1) * n / parts; ++i) {
      const std::uint64_t degree = s.out_offsets[i + 1] - s.out_offsets[i];
      inverse_degree[i] = degree != 0 ? 1.0f / static_cast<float>(degree) : 0.0f;
    }
    for (std::size_t j = bounds[part]; j < bounds[part + 1]; ++j) {
      const std::uint64_t begin = s.in_offsets[j];
      std::uint64_t distinct = 0;
      for (std::uint64_t p = begin; p < s.in_offsets[j + 1]; ++p) {
        if (p == begin || s.in_sources[p - 1] != s.in_sources[p]) ++distinct;
      }
      counts[j + 1] = distinct;
    }
  });
  finish_offsets(counts, adjacency_t, transition_pattern);
  transition = LibraryArray<float>::make(adjacency_t.columns.size);
  for_each_part(parts, [&](std::size_t part) {
    for (std::size_t j = bounds[part]; j < bounds[part + 1]; ++j) {
      const std::uint64_t begin = s.in_offsets[j];
      std::uint64_t at = adjacency_t.offsets[j];
      for (std::uint64_t p = begin; p < s.in_offsets[j + 1]; ++p) {
        const std::uint32_t i = s.in_sources[p];
        if (p > begin && s.in_sources[p - 1] == i) {
          transition[at - 1] += inverse_degree[i];
        } else {
          adjacency_t.columns[at] = transition_pattern.columns[at] = i;
          transition[at] = 0.0f + inverse_degree[i];
          ++at;
        }
      }
    }
  });
}

}  // namespace

namespace {

std::expected<MatrixSet, GraphError> build_unguarded(const CsrSnapshot& snapshot, std::int32_t thread_count) {
  auto context = grb::init_context();
  if (!context) return fail(context.error());
  if (auto ok = matrices::apply_thread_count(thread_count); !ok) {
    return fail(ok.error());
  }

  const std::uint64_t n = snapshot.node_ids.size();
  MatrixSet set;
  set.context = *context;
  const std::size_t parts = fold_parts(snapshot.out_targets.size(), thread_count);
  Pattern outgoing, weight_pattern, incoming, transition_pattern;
  LibraryArray<double> weights;
  LibraryArray<float> transition;
  // The numbering is copied beside the folding (which runs on the calling
  // thread, with threads of its own).
  for_each_part(parts > 1 ? 2 : 1, [&](std::size_t part) {
    if (parts == 1 || part == 1) {
      set.node_ids = snapshot.node_ids;
      set.index_of = snapshot.index_of;
    }
    if (part == 0) {
      PartPool pool(parts);
      PoolScope scope(pool);
      fold_outgoing(snapshot, parts, outgoing, weight_pattern, weights);
      fold_incoming(snapshot, parts, incoming, transition_pattern, transition);
    }
  });
  auto adjacency = pack_matrix(set.context, GrB_INT32, n, std::move(outgoing), iso_one(), true);
  if (!adjacency) return fail(adjacency.error());
  set.adjacency = std::move(*adjacency);
  auto weight_matrix = pack_matrix(set.context, GrB_FP64, n, std::move(weight_pattern), std::move(weights), false);
  if (!weight_matrix) return fail(weight_matrix.error());
  set.weights = std::move(*weight_matrix);
  auto adjacency_t = pack_matrix(set.context, GrB_INT32, n, std::move(incoming), iso_one(), true);
  if (!adjacency_t) return fail(adjacency_t.error());
  set.adjacency_t = std::move(*adjacency_t);
  auto transition_matrix =
      pack_matrix(set.context, GrB_FP32, n, std::move(transition_pattern), std::move(transition), false);
  if (!transition_matrix) return fail(transition_matrix.error());
  set.transition = std::move(*transition_matrix);

  set.n = n;
  return set;
}

}  // namespace

std::expected<MatrixSet, GraphError> MatrixSet::build(const CsrSnapshot& snapshot, std::int32_t thread_count) {
  return catch_out_of_memory([&] { return build_unguarded(snapshot, thread_count); });
}

std::expected<void, GraphError> MatrixSet::apply_delta(
    std::span<const std::uint64_t> added_nodes, std::span<const NodePair> added_edges,
    std::span<const NodePair> removed_edges) {
  return catch_out_of_memory([&]() -> std::expected<void, GraphError> {
    for (const std::uint64_t id : added_nodes) {
      if (index_of.contains(id)) continue;
      index_of.emplace(id, static_cast<std::uint32_t>(node_ids.size()));
      node_ids.push_back(id);
    }
    if (node_ids.size() > n) {
      const std::uint64_t size = node_ids.size();
      for (GrbMatrix* matrix : {&adjacency, &adjacency_t, &transition, &weights}) {
        if (auto ok = grb::check(GrB_Matrix_resize(matrix->get(), size, size),
                                 "GrB_Matrix_resize");
            !ok) {
          return fail(ok.error());
        }
      }
      n = size;
      // Readers of the two matrices the edges do not touch need them complete.
      for (const GrbMatrix* matrix : {&transition, &weights}) {
        if (auto ok = grb::materialize(*matrix); !ok) return fail(ok.error());
      }
    }

    const auto dense = [this](std::uint64_t id) -> std::optional<GrB_Index> {
      const auto it = index_of.find(id);
      if (it == index_of.end()) return std::nullopt;
      return it->second;
    };
    for (const auto& [source, target] : added_edges) {
      const auto s = dense(source);
      const auto t = dense(target);
      if (!s || !t) continue;
      if (auto ok = grb::check(GrB_Matrix_setElement_INT32(adjacency.get(), 1, *s, *t),
                               "GrB_Matrix_setElement");
          !ok) {
        return fail(ok.error());
      }
      if (auto ok = grb::check(GrB_Matrix_setElement_INT32(adjacency_t.get(), 1, *t, *s),
                               "GrB_Matrix_setElement");
          !ok) {
        return fail(ok.error());
      }
    }
    for (const auto& [source, target] : removed_edges) {
      const auto s = dense(source);
      const auto t = dense(target);
      if (!s || !t) continue;
      if (auto ok = grb::check(GrB_Matrix_removeElement(adjacency.get(), *s, *t),
                               "GrB_Matrix_removeElement");
          !ok) {
        return fail(ok.error());
      }
      if (auto ok = grb::check(GrB_Matrix_removeElement(adjacency_t.get(), *t, *s),
                               "GrB_Matrix_removeElement");
          !ok) {
        return fail(ok.error());
      }
    }
    for (const GrbMatrix* matrix : {&adjacency, &adjacency_t}) {
      if (auto ok = grb::materialize(*matrix); !ok) return fail(ok.error());
    }
    return {};
  });
}

}  // namespace kavrodb::topology
