// Rewrites that replace a whole counting plan by one cheap operator: a bare
// count over one label or one relationship type answered from the stored
// counts, and the counts of directed triangles and of one- or two-hop
// directed paths fused into TriangleCount and PathCount leaves that the
// executor answers over the adjacency snapshot.
//
// Every pass takes the plan by value and gives back a plan; a shape it does
// not recognise comes back unchanged. The rule matches only at an Aggregate
// with no grouping and exactly one count without DISTINCT; the passes reach
// it only through the single-input operators each one descends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/plan/plan_op.h"

namespace kavrodb::graph {
class ReadTxn;
}

namespace kavrodb::plan::optimize {

// ---- Stored counts in the statement's read transaction (none when the read
// failed; 0 for an unknown name) ----

std::optional<std::uint64_t> label_node_count(const graph::ReadTxn& read, std::string_view label);
std::optional<std::uint64_t> type_edge_count(const graph::ReadTxn& read, std::string_view type);

// ---- The passes ----

// count(*) or count(v) over a labelled LabelScan, or over a typed directed
// single hop from an unlabelled scan, becomes a projected literal when the
// stored count is known and not 0. Descends non-barrier projections, Sort,
// Limit and Distinct. The counts are read in `read`, the statement's read
// transaction, so the literal is of the commit the statement runs on; without
// one nothing changes.
PlanOp count_from_statistics(PlanOp plan, const graph::ReadTxn* read);

// The count of a directed three-cycle (scan, two outgoing hops and the
// closing MultiwayJoin, with at most one label per vertex) becomes
// TriangleCount. Descends Filter, Project, Sort, Limit and Distinct.
PlanOp fuse_triangle_count(PlanOp plan);

// The count of a directed one- or two-hop path from a LabelScan, with labels
// and simple property comparisons on its vertices, becomes PathCount.
// Descends Filter, Project, Sort, Limit and Distinct.
PlanOp fuse_path_count(PlanOp plan);
std::optional<PlanOp> path_count_of(const PlanOp::Aggregate& aggregate);

// A grouped count of single-hop neighbours (count(*), count(a) or count(a.p)
// of a scanned vertex a, grouped by properties of the far vertex b) becomes
// GroupedDegree. Descends Filter, Project, Sort, Limit and Distinct.
PlanOp fuse_grouped_degree(PlanOp plan);

// A Limit over a Sort over a Project over a GroupedDegree, whose first sort
// key is the count, bounds the groups the GroupedDegree keeps to skip +
// count in the sort's direction. Descends Filter, Project, Sort, Limit and
// Distinct.
PlanOp grouped_degree_window(PlanOp plan);

// Whether the first ORDER BY item sorts `variable` descending, naming it
// directly or through a projection item that binds it bare; none when it
// cannot tell (no sort item, a first item that is not a bare variable, or a
// projection item that is not a property read or a bare variable).
std::optional<bool> sort_direction_of(std::span<const syntax::SortItem> order_by,
                                      std::span<const ProjectItem> projection, std::string_view variable);

// ---- Matching helpers ----

// A filter conjunct the fused operators can take: a label on a variable, or
// a comparison of one of its properties with a literal.
struct LabelFact {
  std::string_view variable;
  std::string_view label;
};
struct ComparisonFact {
  std::string_view variable;
  std::string property;
  CmpOp cmp = CmpOp::Eq;
  Expr value;
};
using FilterFact = std::variant<LabelFact, ComparisonFact>;

// Converts the consecutive Filters from `plan` down; stops at the first
// operator that is not a Filter or whose predicate does not convert, and
// returns the facts with that operator.
std::pair<std::vector<FilterFact>, const PlanOp*> peel_filter_facts(const PlanOp& plan);

// The label and predicates the facts put on `variable`; none when a fact is
// on another variable or names a second label.
std::optional<std::pair<std::optional<std::string>, std::vector<VertexPred>>> vertex_filter_for(
    const std::vector<FilterFact>& facts, std::string_view variable);

// Merges two optional labels; none (the outer optional) on a conflict.
std::optional<std::optional<std::string>> merge_labels(const std::optional<std::string>& first,
                                                       const std::optional<std::string>& second);

// The Expand at `plan` when it is a plain outgoing single hop.
const PlanOp::Expand* single_hop_out(const PlanOp& plan);

// True for count(*) and for count(v) of a bare variable named in `variables`.
bool counts_pattern_rows(const AggItem& item, const std::vector<std::string_view>& variables);

}  // namespace kavrodb::plan::optimize
