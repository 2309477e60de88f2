// The optimiser: turns a lowered PlanOp tree into the tree that runs. It
// takes every filter predicate out of the tree, splits it into conjuncts, drops the always-true
// ones, runs the rewrite passes in their fixed order and puts every conjunct
// back at the lowest operator that binds all its variables.
//
// The optimiser never fails: a pass that cannot apply leaves the tree as it
// is, and missing statistics select defaults. It runs on the calling thread
// and shares nothing between calls.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cypher/plan/plan_op.h"
#include "cypher/semantic/name_set.h"

namespace kavrodb::topology {
class ReadTxn;
}

namespace kavrodb::plan::optimize {

// One predicate taken out of the plan, with the number of Limit operators
// that stood above its Filter (within the part of the tree that was walked).
// `scope_depth` counts the operators that bind names anew (non-barrier
// projections, unwinds, aggregates) standing above its Filter the same way.
struct Conjunct {
  FilterExpr predicate;
  std::uint64_t limit_depth = 0;
  std::uint64_t scope_depth = 0;
  friend bool operator==(const Conjunct&, const Conjunct&) = default;
};

// Optimises `plan` (the ORDER BY ... LIMIT rewrites for the row pipeline
// excepted: `order_limit_rewrites` in access_paths.h, applied to the plan the
// row pipeline runs). `read` is the statement's read transaction, through which
// the stored counts are read; it may be null (no statistics or index
// information is then read); `read_only` is true when the statement's lowered tree holds
// no WritePart; `row_pipeline_only` is the calling thread's engine switch,
// which turns off the fused-operator passes.
// A tree of row operators only (SingleRow, Unwind, Project, Aggregate, Sort,
// Distinct, Limit, WritePart, ProcedureCall), which no pass rewrites, is
// returned as it is without running them.
PlanOp optimize(PlanOp plan, const topology::ReadTxn* read, bool read_only, bool row_pipeline_only);

// `optimize` without that shortcut: every pass runs.
PlanOp run_passes(PlanOp plan, const topology::ReadTxn* read, bool read_only, bool row_pipeline_only);

// Below an Apply: a Filter chain directly over HashJoin(input, LabelScan v:L
// under its own filters) holding `v.p = e`, where `e` reads only names
// `input` binds, gets a CorrelatedIndexSeek of v by p = e per input row in
// place of the join, the scan's filters above it. The filters stay and
// re-check the seek's candidates.
PlanOp correlated_index_seeks(PlanOp plan);

// ---- Filter extraction ----

// Removes every Filter of the part of the tree reachable without crossing a
// barrier projection, a write part, an optional match or a procedure call,
// and returns the tree with the predicates in bottom-up order (deeper first,
// left join input before right). The inputs of barrier projections and write
// parts are optimised on their own with the same arguments.
std::pair<PlanOp, std::vector<Conjunct>> extract_filters(PlanOp plan, const topology::ReadTxn* read,
                                                         bool read_only, bool row_pipeline_only);

// Appends the conjuncts of `predicate`: an AND in the general form is split
// into its operands, left first, recursively, unless it is a label test
// v:L1:...:Lk; anything else is appended as is.
void split_conjuncts(FilterExpr predicate, std::vector<FilterExpr>& out);

// False exactly for the constant-true forms: Eq of two equal non-null
// literals of one kind, Ne of two different literals of comparable kinds, and
// the literal true.
bool is_not_always_true(const Conjunct& conjunct);

// ---- Filter placement ----

// Puts every conjunct of `conjuncts` back into `plan` as a Filter of its own,
// directly above the lowest operator whose rows bind all its variables,
// never into the input of a barrier projection, optional match, write part
// or procedure call, and never across a Limit it did not come from below.
// On return `conjuncts` holds the ones not placed, in order.
PlanOp push_down_filters(PlanOp plan, std::vector<Conjunct>& conjuncts);

// The free variables a conjunct reads.
semantic::NameSet conjunct_variables(const Conjunct& conjunct);

// True when every name of `names` is in `within`.
bool names_within(const semantic::NameSet& names, const semantic::NameSet& within);

}  // namespace kavrodb::plan::optimize
