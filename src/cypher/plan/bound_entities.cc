// Which variables a plan surely binds to a node or a relationship.
#include <algorithm>
#include <type_traits>

#include "cypher/plan/access_paths.h"
#include "cypher/plan/plan_walk.h"
#include "cypher/plan/variables.h"

namespace kavrodb::plan::optimize {
namespace {

// The operators whose rows bind what their (outer) input's rows bind.
using PassesEntities = OpSet<PlanOp::Filter, PlanOp::Sort, PlanOp::Limit, PlanOp::Distinct, PlanOp::Apply>;

// True when the item hands `variable` on under its own name. `n` and `n AS n` pass; `n AS m` and
// `n.p AS n` do not, the latter because the name then stands for a property value.
bool passes_on(const ProjectItem& item, const std::string& variable) {
  const auto* p = item.expr.get_if<Expr::Prop>();
  return p && p->key.empty() && p->variable == variable && (!item.name || *item.name == variable);
}

bool names_item(const ProjectItem& item, const std::string& variable) {
  return (item.name ? *item.name : read::default_item_name(item.expr)) == variable;
}

}  // namespace

// Walks down from the top until an operator settles the question. A false answer means only that
// the binding could not be shown, so operators not listed here end in false.
bool binds_entity(const PlanOp& plan, const std::string& variable, bool relationships) {
  return std::visit(
      [&](const auto& n) -> bool {
        using T = std::decay_t<decltype(n)>;
        if constexpr (NodeLeaves::contains<T>) {
          return n.variable == variable;
        } else if constexpr (std::is_same_v<T, CorrelatedIndexSeek>) {
          return n.variable == variable || binds_entity(*n.input, variable, relationships);
        } else if constexpr (std::is_same_v<T, PlanOp::Expand>) {
          if (n.src_var == variable || n.dst_var == variable) return true;
          // A variable-length pattern binds a list of relationships, so only a plain single hop
          // counts as binding one relationship.
          if (n.rel_var == variable)
            return relationships && n.min_hops == 1 && n.max_hops == 1 && !n.is_var_length;
          return binds_entity(*n.input, variable, relationships);
        } else if constexpr (std::is_same_v<T, ExpandIntersect>) {
          if (n.dst_var == variable) return true;
          if (n.rel_var == variable || n.closing_rel_var == variable) return relationships;
          return binds_entity(*n.input, variable, relationships);
        } else if constexpr (std::is_same_v<T, MultiwayJoin>) {
          if (n.closing_rel_var == variable) return relationships;
          return binds_entity(*n.input, variable, relationships);
        } else if constexpr (PassesEntities::contains<T>) {
          return binds_entity(*n.input, variable, relationships);
        } else if constexpr (std::is_same_v<T, PlanOp::Unwind>) {
          // UNWIND binds its variable to list elements, which may be any value, and this hides
          // whatever the input bound under that name.
          return n.variable != variable && binds_entity(*n.input, variable, relationships);
        } else if constexpr (std::is_same_v<T, PlanOp::Project>) {
          // Each item with this name must pass the variable on; one that computes something else
          // settles the answer as no. With no such item, a barrier drops the variable while
          // another projection lets the input's binding through.
          bool named = false;
          for (const auto& item : n.items) {
            if (!names_item(item, variable)) continue;
            if (!passes_on(item, variable)) return false;
            named = true;
          }
          return (named || !n.is_barrier) && binds_entity(*n.input, variable, relationships);
        } else if constexpr (std::is_same_v<T, PlanOp::Aggregate>) {
          // Only grouping keys survive an aggregation, so the variable must be one of them, as
          // itself, and be an entity in the input.
          return std::any_of(n.group_by.begin(), n.group_by.end(),
                             [&](const ProjectItem& i) { return passes_on(i, variable); }) &&
                 binds_entity(*n.input, variable, relationships);
        } else if constexpr (std::is_same_v<T, PlanOp::HashJoin>) {
          // A binding on either side is enough for an inner join. An optional match on the right
          // may leave its variables null, so nothing it binds is relied on.
          if (binds_entity(*n.left, variable, relationships)) return true;
          return !n.right->template is<PlanOp::OptionalMatch>() &&
                 binds_entity(*n.right, variable, relationships);
        } else {
          return false;
        }
      },
      plan.node);
}

}  // namespace kavrodb::plan::optimize
