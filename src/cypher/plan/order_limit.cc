// ORDER BY ... LIMIT rewrites: the top-k taken over a projection's input, so
// that only the kept rows are projected, and a top-k over a whole label scan
// ordered by properties of the scanned node, which reads the label's column
// cells instead of making a row per node.
#include <algorithm>
#include <type_traits>

#include "cypher/plan/access_paths.h"
#include "cypher/plan/variables.h"

namespace kavrodb::plan::optimize {
namespace {

using syntax::SortItem;

// The sort keys as they read on the projection's input rows, when the
// projection cannot fail and each key gives there the value it gives on the
// projected row: items are variables, or properties of variables the input
// binds to nodes or relationships; a key naming an item is that item's
// expression; no other key reads a name the projection writes, nor falls
// back to a column it writes.
std::optional<std::vector<SortItem>> keys_below(const PlanOp::Project& project, const std::vector<SortItem>& keys) {
  if (project.is_barrier || project.items.empty()) return std::nullopt;
  const PlanOp& input = *project.input;
  const semantic::NameSet bound = read::output_variables(input);
  std::vector<std::string> names;
  semantic::NameSet written;
  for (const ProjectItem& item : project.items) {
    const auto* p = item.expr.get_if<Expr::Prop>();
    if (!p || !bound.contains(p->variable)) return std::nullopt;
    if (!p->key.empty() && !binds_entity(input, p->variable, true)) return std::nullopt;
    names.push_back(item.name ? *item.name : read::default_item_name(item.expr));
    if (p->key.empty() && names.back() == p->variable) continue;
    written.insert(names.back());
  }
  std::vector<SortItem> out;
  for (const SortItem& key : keys) {
    const auto* p = key.expr.get_if<Expr::Prop>();
    if (p && p->key.empty() && written.contains(p->variable)) {
      // The projected row holds the value of the last item of that name.
      const auto last = std::find(names.rbegin(), names.rend(), p->variable);
      out.push_back(SortItem{project.items[names.rend() - last - 1].expr, key.ascending});
      continue;
    }
    if (key.expr.is<Expr::CountStar>()) return std::nullopt;
    semantic::NameSet reads;
    read::expr_free_variables(key.expr, reads);
    for (const std::string& name : reads) {
      if (written.contains(name)) return std::nullopt;
    }
    if (p && !p->key.empty() && (written.contains(p->variable + "." + p->key) || written.contains(p->key)) &&
        !binds_entity(input, p->variable, true))
      return std::nullopt;
    out.push_back(key);
  }
  return out;
}


// Limit over Sort over a LabelScan whose keys are all properties of the
// scanned node: the ordered scan under the Limit.
std::optional<PlanOp> ordered_scan(const PlanOp::Limit& limit) {
  const auto* sort = limit.input->get_if<PlanOp::Sort>();
  const auto* scan = sort ? sort->input->get_if<PlanOp::LabelScan>() : nullptr;
  if (!scan || limit.count == kUnbounded) return std::nullopt;
  for (const SortItem& key : sort->items) {
    const auto* p = key.expr.get_if<Expr::Prop>();
    if (!p || p->key.empty() || p->variable != scan->variable) return std::nullopt;
  }
  OrderedLabelScan ordered{scan->variable, scan->label, sort->items, saturating_add(limit.skip, limit.count)};
  return PlanOp(PlanOp::Limit{Box<PlanOp>(PlanOp(std::move(ordered))), limit.skip, limit.count});
}

PlanOp rewrite_limit(PlanOp::Limit limit) {
  if (auto* sort = limit.input->get_if<PlanOp::Sort>()) {
    if (auto* project = sort->input->get_if<PlanOp::Project>()) {
      if (auto keys = keys_below(*project, sort->items)) {
        PlanOp::Limit inner{Box<PlanOp>(PlanOp(PlanOp::Sort{std::move(project->input), std::move(*keys)})),
                            limit.skip, limit.count};
        PlanOp below = rewrite_limit(std::move(inner));
        return PlanOp::Project{Box<PlanOp>(std::move(below)), std::move(project->items), false};
      }
    }
  }
  if (auto scan = ordered_scan(limit)) return std::move(*scan);
  return limit;
}

}  // namespace

PlanOp order_limit_rewrites(PlanOp plan) {
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, GroupedDegree>) {
          return;  // its counted leaf is a bare scan
        } else {
          if constexpr (requires { n.input; }) {
            if (n.input) n.input = Box<PlanOp>(order_limit_rewrites(std::move(*n.input)));
          }
          if constexpr (requires { n.left; }) n.left = Box<PlanOp>(order_limit_rewrites(std::move(*n.left)));
          if constexpr (requires { n.right; }) n.right = Box<PlanOp>(order_limit_rewrites(std::move(*n.right)));
          if constexpr (requires { n.inner; }) n.inner = Box<PlanOp>(order_limit_rewrites(std::move(*n.inner)));
        }
      },
      plan.node);
  if (auto* limit = plan.get_if<PlanOp::Limit>()) return rewrite_limit(std::move(*limit));
  return plan;
}

}  // namespace kavrodb::plan::optimize
