// The fused leaves: TriangleCount, PathCount and GroupedDegree answer a whole
// counted pattern over the adjacency snapshot (one row binding the count, or
// one per group) instead of a row per match; VectorTopK answers a
// nearest-neighbour ORDER BY ... LIMIT from the vector index.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "cypher/exec/row_pipeline.h"
#include "cypher/plan/plan_op.h"

namespace kavrodb::exec::read {

ExecResult<std::vector<Row>> triangle_count_leaf(const PullContext& ctx, const plan::TriangleCount& plan);
ExecResult<std::vector<Row>> path_count_leaf(const PullContext& ctx, const plan::PathCount& plan);
// One row per group of far vertices: the grouping columns and the count (see
// grouped_degree_leaf.cc).
ExecResult<std::vector<Row>> grouped_degree_leaf(const PullContext& ctx, const plan::GroupedDegree& plan);
// The `k` nodes nearest to the query, nearest first (see vector_leaf.cc).
ExecResult<std::vector<Row>> vector_top_k_leaf(const PullContext& ctx, const plan::VectorTopK& plan);

// The ids (ascending) of the nodes carrying `label` whose current value of
// the predicate's property compares with the predicate's value as a Filter
// comparing them would: a null value matches nothing, and a list or a map
// compares as the filter compares it.
ExecResult<std::vector<eval::NodeId>> vertex_filter_ids(const PullContext& ctx, std::string_view label,
                                                        const plan::VertexPred& pred);
// The ids (ascending) every one of `preds` admits; all preds must be given.
ExecResult<std::vector<eval::NodeId>> vertex_filters_ids(const PullContext& ctx, std::string_view label,
                                                         std::span<const plan::VertexPred> preds);

}  // namespace kavrodb::exec::read
