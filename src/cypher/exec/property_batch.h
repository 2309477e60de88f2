// Batched reads of plain property accesses (`v.k` of a node variable) for a
// whole batch of rows at once: one lock hold of the node columns instead of
// one per row; and numeric node properties as plain numbers, for the sorts
// and filters of both engines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cypher/exec/row_pipeline.h"
#include "cypher/syntax/expr.h"

namespace kavrodb::exec::read {

// The value of `expr` in each of `rows`, in row order, when `expr` is `v.k`
// with a non-empty key, every row binds `v` to a node, no node has properties
// written by the running statement and the batched lookup succeeds. Else none:
// the caller evaluates row by row, which gives the same values and reports
// any failure exactly as it always has. Never fails.
std::optional<std::vector<eval::JsonValue>> node_property_column(const PullContext& ctx,
                                                                 std::span<const Row> rows,
                                                                 const syntax::Expr& expr);

// Numeric node properties as plain numbers, one per node, read from the
// built node columns: `ints` when the property's column holds only integers
// and nulls, `floats` when it holds only floats and nulls. A property no node
// has reads as integers, all null.
struct NumberColumn {
  bool is_int = true;
  std::vector<std::int64_t> ints;  // is_int
  std::vector<double> floats;      // !is_int
  std::vector<char> null;          // 1 where the node lacks the property
};

// One entry per name: the cells of that property of each of `ids`, which
// give the values node_property_values would; none for a name whose column
// holds other kinds (floats too, unless `floats`: a caller that compares
// integer cells only is spared reading float ones). The columns are used when they hold the statement's
// commit, built or refreshed first where the lookup rules would do so for
// this many ids. Every entry is none when the lookup would read through the
// transaction instead (decided without counting a miss: the caller reads the
// values next, and that read counts it), when the columns cannot be brought
// up to date, or when an id has no row (the caller's read reports it). Does
// not look at properties the running statement wrote.
std::vector<std::optional<NumberColumn>> number_columns(const PullContext& ctx,
                                                        std::span<const std::uint64_t> ids,
                                                        std::span<const std::string> names, bool floats);

}  // namespace kavrodb::exec::read
