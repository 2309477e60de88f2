// Rewrites for cyclic patterns: a single hop that ends at a node its input
// already binds becomes a MultiwayJoin (a check of the relationships between
// two bound nodes instead of an expansion), and a directed MultiwayJoin over
// the directed single hop that produced its closing source becomes one
// ExpandIntersect (the new node found as the intersection of two neighbour
// sets).
//
// Both passes take the plan by value, never fail and return every shape they
// do not recognise unchanged.
#pragma once

#include <vector>

#include "cypher/plan/plan_op.h"
#include "cypher/semantic/name_set.h"

namespace kavrodb::plan::optimize {

// Bottom-up: every plain single hop (one hop, no path, not variable length,
// any direction) whose destination is among the output variables of its
// input becomes a MultiwayJoin with the hop's fields. Descends every operator
// with inputs except the leaves, CorrelatedIndexSeek, ProcedureCall and the
// operators of later passes; of an Apply only its outer input.
PlanOp form_multiway_joins(PlanOp plan);

// Bottom-up: a MultiwayJoin with a directed closing relationship, under which
// (past any Filters) stands a directed plain single hop producing the join's
// closing source from an input that binds the join's closing destination,
// becomes an ExpandIntersect; the Filters between the two are put back above
// it in their order.
PlanOp expand_intersect(PlanOp plan);

// `op` under one Filter per predicate, the first predicate outermost.
PlanOp wrap_in_filters(PlanOp op, std::vector<FilterExpr> predicates);

}  // namespace kavrodb::plan::optimize
