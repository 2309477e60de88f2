// Multiway joins and expand-intersect.
#include "cypher/plan/join_rewrites.h"

#include <type_traits>

#include "cypher/plan/plan_walk.h"
#include "cypher/plan/variables.h"

namespace kavrodb::plan::optimize {
namespace {

// The inner plan of an Apply is optimised on its own before these passes run.
using MultiwayDescent =
    OpSet<PlanOp::Unwind, PlanOp::Expand, PlanOp::Filter, PlanOp::Project, PlanOp::HashJoin,
          PlanOp::Aggregate, PlanOp::Sort, PlanOp::Limit, PlanOp::OptionalMatch, PlanOp::Distinct,
          PlanOp::WritePart, PlanOp::Apply, MultiwayJoin>;
using IntersectDescent =
    OpUnion<MultiwayDescent, OpSet<CorrelatedIndexSeek, PlanOp::ProcedureCall, ExpandIntersect>>;

}  // namespace

PlanOp wrap_in_filters(PlanOp op, std::vector<FilterExpr> predicates) {
  // Built from the inside out, so the last predicate is wrapped first: {p0, p1} gives p0 over p1
  // over `op`, and an empty list returns `op` as it came. Callers must therefore collect
  // predicates outermost first.
  for (auto it = predicates.rbegin(); it != predicates.rend(); ++it)
    op = PlanOp::Filter{Box<PlanOp>(std::move(op)), std::move(*it)};
  return op;
}

PlanOp form_multiway_joins(PlanOp plan) {
  rewrite_inputs<MultiwayDescent>(plan, form_multiway_joins);
  auto* e = plan.get_if<PlanOp::Expand>();
  // For a->b, b->c, c->a the third hop qualifies: its destination a is already an output of the
  // plan below it. The names are read here, before the moves below empty the hop.
  if (!e || !e->single_hop() || !read::output_variables(*e->input).contains(e->dst_var)) return plan;
  return MultiwayJoin{std::move(e->input),    std::move(e->src_var),    std::move(e->dst_var),
                      std::move(e->rel_type), std::move(e->rel_var),    e->is_incoming,
                      e->is_undirected,       std::move(e->unique_rels)};
}

PlanOp expand_intersect(PlanOp plan) {
  rewrite_inputs<IntersectDescent>(plan, expand_intersect);
  auto* m = plan.get_if<MultiwayJoin>();
  if (!m || m->closing_is_undirected) return plan;
  std::vector<FilterExpr> between;
  // This first walk only looks. Nothing is moved until every check has passed, so an early return
  // hands back an intact plan.
  const PlanOp* below = m->input.get();
  while (const auto* f = below->get_if<PlanOp::Filter>()) below = f->input.get();
  const auto* x = below->get_if<PlanOp::Expand>();
  // With a->b, b->c closed by c->a, the hop b->c must end at c, and a must be bound below that
  // hop, since both neighbour sets start from nodes known beforehand.
  if (!x || x->is_undirected || !x->single_hop() || x->dst_var != m->closing_src_var ||
      !read::output_variables(*x->input).contains(m->closing_dst_var))
    return plan;
  // Take the filters off, top-down, then the expansion below them.
  PlanOp rest = std::move(*m->input);
  while (auto* f = rest.get_if<PlanOp::Filter>()) {
    between.push_back(std::move(f->expression));
    // The input goes through a local because `f` lives inside `rest`; assigning directly would
    // destroy the Filter that owns the source.
    PlanOp next = std::move(*f->input);
    rest = std::move(next);
  }
  // The walk above already found an Expand under these Filters, so this access cannot throw.
  auto& hop = rest.as<PlanOp::Expand>();
  ExpandIntersect out{std::move(hop.input),        std::move(hop.src_var),
                      std::move(hop.rel_var),      std::move(hop.dst_var),
                      std::move(hop.rel_type),     hop.is_incoming,
                      std::move(hop.unique_rels),  std::move(m->closing_dst_var),
                      std::move(m->closing_rel_type), std::move(m->closing_rel_var),
                      m->closing_is_incoming,      std::move(m->closing_unique_rels)};
  return wrap_in_filters(PlanOp(std::move(out)), std::move(between));
}

}  // namespace kavrodb::plan::optimize
