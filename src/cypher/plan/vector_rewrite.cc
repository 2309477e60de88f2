// The nearest-neighbour rewrite.
#include "cypher/plan/vector_rewrite.h"

#include <limits>

#include "cypher/plan/plan_walk.h"
#include "value/ascii.h"

namespace kavrodb::plan::optimize {
namespace {

// The operators the rewrite looks below for a Limit over a Sort by distance.
using VectorTopKDescent = OpSet<PlanOp::Project, PlanOp::Limit, PlanOp::WritePart>;

using syntax::Expr;

// A variable standing alone is a Prop with an empty key, so `v` passes and `v.p` gives null. The
// pointer returned points into `e`.
const Expr::Prop* bare_variable(const Expr& e) {
  const auto* p = e.get_if<Expr::Prop>();
  return p && p->key.empty() ? p : nullptr;
}

}  // namespace

bool is_vector_dist(std::string_view name) {
  return value::ascii_iequals(name, "vector_dist");
}

namespace {

// The two sides of an equality filter.
std::optional<std::pair<const Expr*, const Expr*>> equality_sides(const FilterExpr& f) {
  // An equality comes in two shapes: kind Eq keeps its sides in left and right, while kind Expr
  // keeps a whole expression in left, which must be an Eq operation with both operands present.
  if (f.kind == FilterExpr::Kind::Eq) return std::pair(&f.left, &f.right);
  if (f.kind != FilterExpr::Kind::Expr) return std::nullopt;
  const auto* b = f.left.get_if<Expr::BinaryOp>();
  if (!b || b->op != syntax::BinOp::Eq || !b->left || !b->right) return std::nullopt;
  return std::pair(b->left.get(), b->right.get());
}

}  // namespace

bool is_constant_value(const Expr& e) {
  if (e.is<Expr::Param>() || e.is<syntax::Literal>()) return true;
  const auto* call = e.get_if<Expr::FunctionCall>();
  if (!call || call->name != "__list__") return false;
  // Nested lists pass by recursion, and a `__list__` call without arguments is constant because
  // the loop finds nothing to refuse.
  for (const auto& arg : call->args) {
    if (!is_constant_value(arg)) return false;
  }
  return true;
}

std::optional<PropEntry> vector_prop_filter(std::string_view variable, const Expr& property,
                                            const Expr& value) {
  const auto* p = property.get_if<Expr::Prop>();
  if (!p || p->variable != variable || p->key.empty() || !is_constant_value(value)) return std::nullopt;
  return PropEntry{p->key, value};
}

std::optional<PlanOp> match_vector_top_k(const PlanOp& plan) {
  const auto* limit = plan.get_if<PlanOp::Limit>();
  if (!limit) return std::nullopt;
  const auto* sort = limit->input->get_if<PlanOp::Sort>();
  if (!sort || sort->items.size() != 1 || !sort->items[0].ascending) return std::nullopt;
  const auto* call = sort->items[0].expr.get_if<Expr::FunctionCall>();
  if (!call || !is_vector_dist(call->name) || call->args.size() != 2) return std::nullopt;
  const Expr::Prop* v = bare_variable(call->args[0]);
  const Expr* query = &call->args[1];
  // The distance may be written with its arguments either way round, so the second argument is
  // tried as the variable when the first is not one.
  if (!v) {
    v = bare_variable(call->args[1]);
    query = &call->args[0];
  }
  if (!v || !is_constant_value(*query)) return std::nullopt;

  const PlanOp* below = sort->input.get();
  const PlanOp::Project* project = below->get_if<PlanOp::Project>();
  if (project) below = project->input.get();
  std::vector<PropEntry> filters;
  // Every Filter down to the scan must become a property entry. `v.lang = 'en'` is kept as (lang,
  // 'en'), but a single `v.age > 3` gives up the whole rewrite, since dropping it would let
  // through rows it rejects.
  while (const auto* f = below->get_if<PlanOp::Filter>()) {
    auto sides = equality_sides(f->expression);
    if (!sides) return std::nullopt;
    auto entry = vector_prop_filter(v->variable, *sides->first, *sides->second);
    if (!entry) entry = vector_prop_filter(v->variable, *sides->second, *sides->first);
    if (!entry) return std::nullopt;
    filters.push_back(std::move(*entry));
    below = f->input.get();
  }
  const auto* scan = below->get_if<PlanOp::LabelScan>();
  if (!scan || scan->variable != v->variable) return std::nullopt;

  // The leaf has to fetch the skipped rows too: SKIP 10 LIMIT 5 asks for 15, and the Limit put
  // back on top then drops the first 10. The saturating sum keeps a huge limit from wrapping round
  // to a small one.
  PlanOp out = VectorTopK{scan->variable, scan->label, *query, saturating_add(limit->skip, limit->count),
                          std::move(filters)};
  if (project) out = PlanOp::Project{Box<PlanOp>(std::move(out)), project->items, project->is_barrier};
  return PlanOp(PlanOp::Limit{Box<PlanOp>(std::move(out)), limit->skip, limit->count});
}

PlanOp vector_top_k(PlanOp plan) {
  // A match is returned at once, without looking below it; the descent into inputs happens only
  // when this operator did not match.
  if (auto replaced = match_vector_top_k(plan)) return std::move(*replaced);
  rewrite_inputs<VectorTopKDescent>(plan, vector_top_k);
  return plan;
}

}  // namespace kavrodb::plan::optimize
