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
#include "topology/big_array.h"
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

struct BlockDeleter {
  void operator()(void* p) const noexcept { release_big(p); }
};

// An array of allocate_big, as the library takes it over when a matrix is
// packed.
template <typename T>
struct LibraryArray {
  std::unique_ptr<T[], BlockDeleter> data;
  std::size_t size = 0;

  // Uninitialised; at least one element is allocated.
  static LibraryArray make(std::size_t size) {
    LibraryArray a;
    a.data.reset(static_cast<T*>(allocate_big(a.bytes_for(size))));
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
  const GrB_Info info = GxB_Matrix_pack_CSR(matrix.get(), &ap, &aj, &ax, ap_bytes, aj_bytes, ax_bytes, iso,
                                            /*jumbled=*/false, nullptr);
  // The library owns and clears the pointers it took; free what it left.
  release_big(ap);
  release_big(aj);
  release_big(ax);
  if (auto ok = grb::check(info, "GxB_Matrix_pack_CSR"); !ok) return std::unexpected(ok.error());
  if (auto ok = grb::materialize(matrix); !ok) return std::unexpected(ok.error());
  return matrix;
}

LibraryArray<std::int32_t> iso_one() {
  auto one = LibraryArray<std::int32_t>::make(1);
  one[0] = 1;
  return one;
}

std::size_t fold_parts(std::size_t m, std::int32_t thread_count) {
  return edge_step_parts(m, static_cast<std::size_t>(matrices::resolve_thread_count(thread_count)));
}

// Rows folded in place over the runs of one side of the snapshot: row i's
// entries are written at the front of its run [run_offsets[i],
// run_offsets[i + 1]) in `columns` and `values`, and their number at
// counts[i + 1] (counts[0] = 0).
template <typename T>
struct FoldedRows {
  LibraryArray<GrB_Index> counts;
  LibraryArray<GrB_Index> columns;
  LibraryArray<T> values;

  FoldedRows(std::size_t rows, std::size_t entries)
      : counts(LibraryArray<GrB_Index>::make(rows + 1)),
        columns(LibraryArray<GrB_Index>::make(entries)),
        values(LibraryArray<T>::make(entries)) {
    counts[0] = 0;
  }

  // Turns the counts into offsets and makes two patterns with those rows and
  // the values, moving the rows together into arrays of the exact size when
  // folding dropped entries.
  void close(const std::vector<std::uint64_t>& run_offsets, const std::vector<std::size_t>& bounds,
             Pattern& first, Pattern& second, LibraryArray<T>& folded_values) && {
    LibraryArray<GrB_Index>& offsets = counts;
    const std::size_t rows = offsets.size - 1;
    for (std::size_t i = 0; i < rows; ++i) offsets[i + 1] += offsets[i];
    const std::uint64_t entries = offsets[rows];
    second.columns = LibraryArray<GrB_Index>::make(entries);
    if (entries == run_offsets[rows]) {
      for_each_slice(entries, bounds.size() - 1, [&](std::size_t begin, std::size_t end) {
        std::copy(&columns[begin], &columns[begin] + (end - begin), &second.columns[begin]);
      });
    } else {
      auto packed_columns = LibraryArray<GrB_Index>::make(entries);
      auto packed_values = LibraryArray<T>::make(entries);
      for_each_part(bounds.size() - 1, [&](std::size_t part) {
        for (std::size_t i = bounds[part]; i < bounds[part + 1]; ++i) {
          // Rows are short: a plain loop beats a call per row.
          for (std::uint64_t from = run_offsets[i], to = offsets[i]; to < offsets[i + 1]; ++from, ++to) {
            packed_columns[to] = second.columns[to] = columns[from];
            packed_values[to] = values[from];
          }
        }
      });
      columns = std::move(packed_columns);
      values = std::move(packed_values);
    }
    second.offsets = offsets.copy();
    first.offsets = std::move(offsets);
    first.columns = std::move(columns);
    folded_values = std::move(values);
  }
};

// One outgoing run sorted by target, as target << 32 | position within the
// run.
using SortedRun = std::vector<std::uint64_t>;

// Below this many edges a run is sorted by insertion.
constexpr std::size_t kShortRun = 16;

void sort_run(const CsrSnapshot& s, std::size_t i, SortedRun& run) {
  const std::uint64_t begin = s.out_offsets[i];
  const std::uint64_t end = s.out_offsets[i + 1];
  run.clear();
  for (std::uint64_t p = begin; p < end; ++p)
    run.push_back(std::uint64_t{s.out_targets[p]} << 32 | (p - begin));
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

// Outgoing side: rows are sources; `adjacency` and `weight_pattern` get the
// same pattern. Each run (ascending edge id) is sorted by target and its
// parallel edges folded into one entry with the folded weight, written where
// the run starts; rows are split over `parts` threads.
void fold_outgoing(const CsrSnapshot& s, std::size_t parts, Pattern& adjacency, Pattern& weight_pattern,
                   LibraryArray<double>& weights) {
  FoldedRows<double> rows(s.node_ids.size(), s.out_targets.size());
  auto& [counts, columns, values] = rows;
  const auto bounds = row_bounds(s.out_offsets, parts);
  for_each_part(parts, [&](std::size_t part) {
    SortedRun run;
    for (std::size_t i = bounds[part]; i < bounds[part + 1]; ++i) {
      const std::uint64_t begin = s.out_offsets[i];
      const std::uint64_t end = s.out_offsets[i + 1];
      if (end - begin <= 1) {
        if (end != begin) {
          columns[begin] = s.out_targets[begin];
          values[begin] = s.out_weights[begin];
        }
        counts[i + 1] = end - begin;
        continue;
      }
      sort_run(s, i, run);
      std::uint64_t at = begin;
      for (std::size_t k = 0; k < run.size(); ++k) {
        const std::uint32_t target = static_cast<std::uint32_t>(run[k] >> 32);
        const double w = s.out_weights[begin + static_cast<std::uint32_t>(run[k])];
        if (k > 0 && target == run[k - 1] >> 32) {
          values[at - 1] = fold_weight(values[at - 1], w);
        } else {
          columns[at] = target;
          values[at] = w;
          ++at;
        }
      }
      counts[i + 1] = at - begin;
    }
  });
  std::move(rows).close(s.out_offsets, bounds, adjacency, weight_pattern, weights);
}

// Incoming side: rows are targets; `adjacency_t` and `transition_pattern`
// get the same pattern. The sources of a run are ascending, so parallel
// edges stand together; each adds 1 / outdeg(source). Rows are split over
// `parts` threads.
void fold_incoming(const CsrSnapshot& s, std::size_t parts, Pattern& adjacency_t, Pattern& transition_pattern,
                   LibraryArray<float>& transition) {
  const std::size_t n = s.node_ids.size();
  std::vector<float> inverse_degree(n);
  for_each_slice(n, parts, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint64_t degree = s.out_offsets[i + 1] - s.out_offsets[i];
      inverse_degree[i] = degree != 0 ? 1.0f / static_cast<float>(degree) : 0.0f;
    }
  });
  FoldedRows<float> rows(n, s.in_sources.size());
  auto& [counts, columns, values] = rows;
  const auto bounds = row_bounds(s.in_offsets, parts);
  for_each_part(parts, [&](std::size_t part) {
    for (std::size_t j = bounds[part]; j < bounds[part + 1]; ++j) {
      const std::uint64_t begin = s.in_offsets[j];
      std::uint64_t at = begin;
      for (std::uint64_t p = begin; p < s.in_offsets[j + 1]; ++p) {
        const std::uint32_t i = s.in_sources[p];
        if (p > begin && s.in_sources[p - 1] == i) {
          values[at - 1] += inverse_degree[i];
        } else {
          columns[at] = i;
          values[at] = 0.0f + inverse_degree[i];
          ++at;
        }
      }
      counts[j + 1] = at - begin;
    }
  });
  std::move(rows).close(s.in_offsets, bounds, adjacency_t, transition_pattern, transition);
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
  auto weight_matrix =
      pack_matrix(set.context, GrB_FP64, n, std::move(weight_pattern), std::move(weights), false);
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
  set.commit = snapshot.commit;
  return set;
}

}  // namespace

std::expected<MatrixSet, GraphError> MatrixSet::build(const CsrSnapshot& snapshot,
                                                      std::int32_t thread_count) {
  return catch_out_of_memory([&] { return build_unguarded(snapshot, thread_count); });
}

std::expected<void, GraphError> MatrixSet::apply_delta(
    std::span<const std::uint64_t> added_nodes, std::span<const NodePair> added_edges,
    std::span<const NodePair> removed_edges) {
  return catch_out_of_memory([&]() -> std::expected<void, GraphError> {
    commit = 0;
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
