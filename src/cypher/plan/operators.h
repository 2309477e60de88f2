// The operators shared by the logical plan and the physical operator tree.
// Each is a template over the tree type `P` that owns its inputs, so that the
// logical and the physical form have the same fields in the same order and
// the lowering is a field-by-field copy.
#pragma once

#include <cstdint>
#include <type_traits>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cypher/plan/plan_items.h"
#include "cypher/syntax/box.h"
#include "cypher/syntax/statement.h"
#include "value/json_value.h"

namespace kavrodb::plan {

using syntax::Box;

// A Limit count, or Expand max_hops, of all ones means "no bound".
inline constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

// True when T is one of Ts.
template <class T, class... Ts>
inline constexpr bool is_one_of = (std::is_same_v<T, Ts> || ...);

// a + b, or kUnbounded when the sum does not fit.
inline constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > kUnbounded - a ? kUnbounded : a + b;
}

namespace ops {

// One row that binds nothing.
template <class P> struct SingleRow {
  friend bool operator==(const SingleRow&, const SingleRow&) = default;
};

// Per input row, one row per element of the list `expr` yields.
template <class P> struct Unwind {
  Box<P> input;
  Expr expr;
  std::string variable;
  friend bool operator==(const Unwind&, const Unwind&) = default;
};

// One row per node carrying `label` (every node when absent).
template <class P> struct LabelScan {
  std::string variable;
  std::optional<std::string> label;
  friend bool operator==(const LabelScan&, const LabelScan&) = default;
};

// Per input row, one row per relationship (or path of min..max hops when
// variable length) at `src_var`. With `needs_path` the path ending at
// `dst_var` is bound under its hidden path name (syntax::path_name).
template <class P> struct Expand {
  Box<P> input;
  std::string src_var;
  std::string rel_var;
  std::string dst_var;
  std::optional<std::string> rel_type;
  bool is_incoming = false;
  bool is_undirected = false;
  std::uint64_t min_hops = 1;
  std::uint64_t max_hops = 1;
  std::vector<std::string> unique_rels;
  bool needs_path = false;
  bool is_var_length = false;
  // Set by the optimiser on a variable-length expansion of which only the
  // distinct end nodes are used: one row per node reached (each node
  // reachable within the bounds once per input row), the relationship
  // variable left unbound.
  bool distinct_ends = false;
  // Set besides `distinct_ends` when nothing above reads the end node but
  // the Filters stacked directly over the expansion: per input row one end
  // that passes them is enough, and the walk stops at the first.
  bool any_end = false;
  // One hop exactly, with no path to keep.
  bool single_hop() const { return min_hops == 1 && max_hops == 1 && !is_var_length && !needs_path; }
  friend bool operator==(const Expand&, const Expand&) = default;
};

template <class P> struct Filter {
  Box<P> input;
  FilterExpr expression;
  friend bool operator==(const Filter&, const Filter&) = default;
};

// A barrier projection's rows hold only its items; a non-barrier one keeps
// the input's columns and adds (or overwrites) its items.
template <class P> struct Project {
  Box<P> input;
  std::vector<ProjectItem> items;
  bool is_barrier = false;
  friend bool operator==(const Project&, const Project&) = default;
};

// Pairs of rows agreeing on every variable both inputs produce. When the
// inputs are patterns of one MATCH clause, `unique_rels` names the clause's
// relationship variables: a joined row binding one relationship under two of
// them (or twice within a list) is dropped.
template <class P> struct HashJoin {
  Box<P> left;
  Box<P> right;
  std::vector<std::string> unique_rels{};
  friend bool operator==(const HashJoin&, const HashJoin&) = default;
};

template <class P> struct Aggregate {
  Box<P> input;
  std::vector<ProjectItem> group_by;
  std::vector<AggItem> aggregations;
  friend bool operator==(const Aggregate&, const Aggregate&) = default;
};

template <class P> struct Sort {
  Box<P> input;
  std::vector<syntax::SortItem> items;
  friend bool operator==(const Sort&, const Sort&) = default;
};

// Without `keys` the whole row is the key.
template <class P> struct Distinct {
  Box<P> input;
  std::optional<std::vector<std::string>> keys;
  friend bool operator==(const Distinct&, const Distinct&) = default;
};

template <class P> struct Limit {
  Box<P> input;
  std::uint64_t skip = 0;
  std::uint64_t count = kUnbounded;
  friend bool operator==(const Limit&, const Limit&) = default;
};

// The input's rows; when there are none, one row with `null_vars` null.
template <class P> struct OptionalMatch {
  Box<P> input;
  std::vector<std::string> null_vars;
  friend bool operator==(const OptionalMatch&, const OptionalMatch&) = default;
};

// Per input row, the rows of `inner` run with that row as its argument: each
// SingleRow leaf of `inner` yields the input row instead of an empty one.
// Used for an OPTIONAL MATCH that depends on earlier variables: `inner` is
// an OptionalMatch, so every input row yields at least one row. `inner` is a
// scope of its own, optimised as a plan run once per outer row.
template <class P> struct Apply {
  Box<P> input;
  Box<P> inner;
  friend bool operator==(const Apply&, const Apply&) = default;
};

// Runs the writing clause `part` for every input row.
template <class P> struct WritePart {
  Box<P> input;
  syntax::Clause part;
  friend bool operator==(const WritePart&, const WritePart&) = default;
};

// Per input row, one row per entry of `rows`, binding `output_vars`.
template <class P> struct ProcedureCall {
  Box<P> input;
  std::vector<std::string> output_vars;
  syntax::CallRows rows;
  friend bool operator==(const ProcedureCall&, const ProcedureCall&) = default;
};

}  // namespace ops
}  // namespace kavrodb::plan
