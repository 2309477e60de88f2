// The nearest-neighbour rewrite: `ORDER BY vector_dist(v, q) LIMIT n` over a
// label scan of v with equality filters on v's properties becomes one
// VectorTopK leaf that asks the vector index for the skip + n nearest nodes.
#pragma once

#include <optional>
#include <string_view>

#include "cypher/plan/plan_op.h"

namespace kavrodb::plan::optimize {

// Top-down through Project, Limit and WritePart: the first Limit over a Sort
// of one ascending vector_dist(v, constant) (or vector_dist(constant, v)),
// over at most one Project, over equality Filters of v's properties with
// constants, over the LabelScan of v, becomes Limit over [Project over]
// VectorTopK. Anything else comes back unchanged.
PlanOp vector_top_k(PlanOp plan);

// The replacement for `plan` when it is such a Limit.
std::optional<PlanOp> match_vector_top_k(const PlanOp& plan);

// Whether a function name is vector_dist, ASCII letters compared without case.
bool is_vector_dist(std::string_view name);

// A parameter, a literal, or a `__list__` call of constants.
bool is_constant_value(const syntax::Expr& e);

// (p, value) when `property` is v.p and `value` a constant.
std::optional<PropEntry> vector_prop_filter(std::string_view variable, const syntax::Expr& property,
                                            const syntax::Expr& value);

}  // namespace kavrodb::plan::optimize
