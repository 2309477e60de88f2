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
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/plan/plan_op.h"
#include "cypher/semantic/name_set.h"

namespace kavrodb::graph {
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

// The rewrite passes of the driver, in the order it runs them: join order
// and expansion direction before filter placement, the others after it;
// those from CountFromStatistics to ExpandIntersect only with the
// row-pipeline switch off, PatternCount only for a read-only statement with
// a read transaction; DistinctEnds last, under both engine settings. Each
// can be left out: tests switch them off one at a time.
enum class Pass : std::uint8_t {
  JoinOrder,            // order_hash_join_inputs
  ExpandDirection,      // choose_expand_direction
  VectorTopK,           // vector_top_k
  IndexScans,           // select_index_scans
  CorrelatedSeeks,      // correlated_index_seeks
  JoinToExpand,         // hash_join_to_expand
  MultiwayJoins,        // form_multiway_joins
  CountFromStatistics,  // count_from_statistics
  TriangleCount,        // fuse_triangle_count
  PathCount,            // fuse_path_count
  GroupedDegree,        // fuse_grouped_degree
  GroupedDegreeWindow,  // grouped_degree_window
  PatternCount,         // pattern_count_rewrite
  ExpandIntersect,      // expand_intersect
  DistinctEnds,         // distinct_end_expansions
};
inline constexpr std::size_t kPassCount = 15;

// The name of the function that runs `pass` ("select_index_scans").
std::string_view pass_name(Pass pass);

// A set of passes.
class PassSet {
 public:
  PassSet() = default;
  PassSet(std::initializer_list<Pass> passes) {
    for (Pass p : passes) bits_ |= bit(p);
  }
  bool contains(Pass p) const { return (bits_ & bit(p)) != 0; }
  friend bool operator==(const PassSet&, const PassSet&) = default;

 private:
  static std::uint32_t bit(Pass p) { return std::uint32_t{1} << static_cast<unsigned>(p); }
  std::uint32_t bits_ = 0;
};

struct Options {
  // True when the statement's lowered tree holds no WritePart.
  bool read_only = true;
  // The calling thread's engine switch: on, the fused-operator passes do not
  // run.
  bool row_pipeline_only = false;
  // The plan runs once for every row of an outer plan (the inner plan of an
  // Apply), so a join in it is made anew per outer row.
  bool per_outer_row = false;
  // Passes left out.
  PassSet skipped{};
};

// Optimises `plan`. `read` is the statement's read transaction, through which
// the stored counts are read; it may be null (no statistics or index
// information is then read).
// A tree of row operators only (SingleRow, Unwind, Project, Aggregate, Sort,
// Distinct, Limit, WritePart, ProcedureCall), which no pass rewrites, is
// returned as it is without running them.
PlanOp optimize(PlanOp plan, const graph::ReadTxn* read, const Options& options);

// `optimize` without that shortcut: every pass runs.
PlanOp run_passes(PlanOp plan, const graph::ReadTxn* read, const Options& options);

// ---- Filter extraction ----

// Removes every Filter of the part of the tree reachable without crossing a
// barrier projection, a write part, an optional match or a procedure call,
// and returns the tree with the predicates in bottom-up order (deeper first,
// left join input before right). The inputs of barrier projections and write
// parts are optimised on their own with the same arguments, the inner plan of
// an Apply (an optional match's pattern below its null row) on its own as a
// plan run per outer row.
std::pair<PlanOp, std::vector<Conjunct>> extract_filters(PlanOp plan, const graph::ReadTxn* read,
                                                         const Options& options);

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
