// ORDER BY ... LIMIT over node properties answered from the cells of the
// node column cache: the rows are split over threads, each part keeps the
// best k of its rows in a bounded heap, and the parts' winners are merged.
// Both engines use it for sort keys that are plain properties of nodes; the
// row pipeline's ordered label scan and the column-batch engine's projection
// then build output only for the kept rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cypher/exec/row_pipeline.h"

namespace kavrodb::exec::read {

// One ORDER BY key: property `name` of node ids[r] for row r.
struct CellSortKey {
  std::span<const std::uint64_t> ids;
  std::string_view name;
  bool ascending = true;
};

// The rows 0 .. n-1 (n the length of every key's ids) in the order the row
// pipeline's ORDER BY gives them (keys compared as compare_sort_keys does,
// nulls last, ties in row order), cut to the first `k`: their row numbers in
// that order. None, after no work worth keeping, when the node columns cannot
// answer for the statement's commit (not built and too few rows to build
// them, a later commit held, a commit not yet recorded, a node without a
// row); the caller then orders the rows its own way. Reads nothing through
// the store but a build or refresh of the columns. Throws only
// std::bad_alloc (a charge past the statement's budget included).
std::optional<std::vector<std::size_t>> top_rows_by_cells(const PullContext& ctx,
                                                          std::span<const CellSortKey> keys, std::uint64_t k);

// One ORDER BY key of a label's nodes: their property `name`.
struct CellSortName {
  std::string_view name;
  bool ascending = true;
};

// The same over the nodes of `label` in ascending id order (a whole label
// scan), read in place from the node columns' label members: the ids of the
// first `k` in ORDER BY order. None when the columns cannot answer (as
// above, and while the running statement has written nodes).
std::optional<std::vector<std::uint64_t>> top_label_nodes_by_cells(const PullContext& ctx,
                                                                   std::string_view label,
                                                                   std::span<const CellSortName> keys,
                                                                   std::uint64_t k);

}  // namespace kavrodb::exec::read
