// Variable-length expansions whose paths are never looked at: when only the
// distinct end nodes of such an expansion reach the answer, it visits each
// node its source reaches once instead of enumerating every path to it.
#pragma once

#include "cypher/plan/plan_op.h"

namespace kavrodb::plan::optimize {

// Sets `distinct_ends` on every variable-length Expand whose rows feed only a
// DISTINCT (Distinct, or an Aggregate whose aggregations are all DISTINCT, or
// that only groups) through operators whose output rows, as a set, depend
// only on the set of their input rows (Filter, Project, Sort, Unwind,
// Distinct, HashJoin, CorrelatedIndexSeek, Expand), and none of which reads
// the expansion's relationship variable. Only where reachability gives the
// same ends as paths under relationship uniqueness: no path kept, at most 1
// hop at least (the expansion itself decides whether a source is an end of
// its own), and with an upper bound either 0 hops at least or one
// direction (the walk then goes no further than the bound). Sets `any_end`
// besides where none of them but the Filters stacked directly over the
// expansion reads its end node.
// Nothing else of the plan changes.
PlanOp distinct_end_expansions(PlanOp plan);

}  // namespace kavrodb::plan::optimize
