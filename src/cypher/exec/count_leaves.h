// The fused counting leaves: TriangleCount and PathCount answer a whole
// counted pattern over the adjacency snapshot and give one row binding the
// count, instead of a row per match.
#pragma once

#include <vector>

#include "cypher/exec/row_pipeline.h"
#include "cypher/plan/plan_op.h"

namespace kavrodb::exec::read {

ExecResult<std::vector<Row>> triangle_count_leaf(const PullContext& ctx, const plan::TriangleCount& plan);
ExecResult<std::vector<Row>> path_count_leaf(const PullContext& ctx, const plan::PathCount& plan);
// One row per group of far vertices: the grouping columns and the count (see
// grouped_degree_leaf.cc).
ExecResult<std::vector<Row>> grouped_degree_leaf(const PullContext& ctx, const plan::GroupedDegree& plan);

// The ids (ascending) of the nodes carrying `label` whose current value of
// the predicate's property compares with the predicate's value as asked. A
// null value matches nothing; a list or map value is an error.
ExecResult<std::vector<eval::NodeId>> vertex_filter_ids(const PullContext& ctx, std::string_view label,
                                                        const plan::VertexPred& pred);

}  // namespace kavrodb::exec::read
