// Filter placement: every extracted conjunct goes back directly above the
// lowest operator whose rows bind all its variables. The conjuncts stacked on
// one operator keep the order of the list: the first placed is innermost.
#include <algorithm>
#include <type_traits>

#include "cypher/plan/optimize.h"
#include "cypher/plan/plan_walk.h"
#include "cypher/plan/variables.h"

namespace kavrodb::plan::optimize {
namespace {

// How placement treats each operator it descends into: leaves a conjunct
// may stand above; operators that bind names (conjuncts reading only what
// the input binds go below, the others above); operators a conjunct passes
// as it is. Joins, Apply, Aggregate and Limit have rules of their own; any
// other operator keeps the conjuncts above it.
using PlaceAtLeaves = OpSet<PlanOp::SingleRow, PlanOp::LabelScan, NodeByIdSeek, NodeIndexScan, NodeRangeScan>;
using PlaceAboveBinders = OpSet<PlanOp::Unwind, PlanOp::Expand, MultiwayJoin, PlanOp::Project>;
using PlaceThrough = OpSet<PlanOp::Sort, PlanOp::Distinct>;

bool fits(const Conjunct& c, const semantic::NameSet& outputs) {
  return names_within(conjunct_variables(c), outputs);
}

// Wraps `op` in a Filter for every conjunct of `list` that fits it, in list
// order; the others stay in `list`.
PlanOp place_above(PlanOp op, std::vector<Conjunct>& list) {
  const semantic::NameSet outputs = read::output_variables(op);
  std::vector<Conjunct> rest;
  for (auto& c : list) {
    if (fits(c, outputs)) {
      op = PlanOp::Filter{Box<PlanOp>(std::move(op)), std::move(c.predicate)};
    } else {
      rest.push_back(std::move(c));
    }
  }
  list = std::move(rest);
  return op;
}

// Divides `list` in order into the conjuncts that fit `outputs` and the rest.
std::pair<std::vector<Conjunct>, std::vector<Conjunct>> divide(std::vector<Conjunct>& list,
                                                               const semantic::NameSet& outputs) {
  std::pair<std::vector<Conjunct>, std::vector<Conjunct>> out;
  for (auto& c : list) (fits(c, outputs) ? out.first : out.second).push_back(std::move(c));
  list.clear();
  return out;
}

void append(std::vector<Conjunct>& to, std::vector<Conjunct>& from) {
  for (auto& c : from) to.push_back(std::move(c));
  from.clear();
}

// Whether `c` may go below `project`: none of its variables names an item of
// the projection, unless that item is the same variable passed on unchanged.
bool may_cross_project(const Conjunct& c, const PlanOp::Project& project) {
  const semantic::NameSet names = conjunct_variables(c);
  for (const auto& item : project.items) {
    const std::string name = item.name ? *item.name : read::default_item_name(item.expr);
    if (!names.contains(name)) continue;
    const auto* p = item.expr.get_if<Expr::Prop>();
    if (!p || !p->key.empty() || p->variable != name) return false;
  }
  return true;
}

// Whether `c` may go below `aggregate`: it reads variables, and each one is a
// grouping key that passes a variable of the same name on unchanged.
bool may_cross_aggregate(const Conjunct& c, const PlanOp::Aggregate& aggregate) {
  const semantic::NameSet names = conjunct_variables(c);
  if (names.empty()) return false;
  for (const auto& name : names) {
    const auto passes_on = [&](const ProjectItem& item) {
      const auto* p = item.expr.get_if<Expr::Prop>();
      return p && p->key.empty() && p->variable == name && (!item.name || *item.name == name);
    };
    const bool grouped = std::any_of(aggregate.group_by.begin(), aggregate.group_by.end(), passes_on);
    if (!grouped) return false;
  }
  return true;
}

// At an operator counted in `depth` (a Limit, or one that binds names anew):
// moves out of `list` the conjuncts that came from above it and `keep` holds
// for (they stay above), and counts the operator off for the ones that came
// from below it.
template <class Keep>
std::vector<Conjunct> take_kept(std::vector<Conjunct>& list, std::uint64_t Conjunct::*depth,
                                const Keep& keep) {
  std::vector<Conjunct> kept, rest;
  for (auto& c : list) {
    if (c.*depth > 0) {
      --(c.*depth);
      rest.push_back(std::move(c));
    } else {
      (keep(c) ? kept : rest).push_back(std::move(c));
    }
  }
  list = std::move(rest);
  return kept;
}

// Recurses into `input` with `down`; the leftovers are appended to `down`'s
// owner by the caller.
void push_into(Box<PlanOp>& input, std::vector<Conjunct>& down) {
  input = Box<PlanOp>(push_down_filters(std::move(*input), down));
}

}  // namespace

semantic::NameSet conjunct_variables(const Conjunct& conjunct) {
  semantic::NameSet names;
  const FilterExpr& p = conjunct.predicate;
  if (p.kind == FilterExpr::Kind::HasLabel) {
    names.insert(p.variable);
  } else {
    read::expr_free_variables(p.left, names);
    if (p.is_comparison()) read::expr_free_variables(p.right, names);
  }
  return names;
}

bool names_within(const semantic::NameSet& names, const semantic::NameSet& within) {
  if (names.size() > within.size()) return false;
  for (const auto& n : names)
    if (!within.contains(n)) return false;
  return true;
}

PlanOp push_down_filters(PlanOp plan, std::vector<Conjunct>& list) {
  enum class After { Place, Keep };
  After after = After::Keep;
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (PlaceAtLeaves::contains<T>) {
          after = After::Place;
        } else if constexpr (PlaceAboveBinders::contains<T>) {
          if constexpr (std::is_same_v<T, PlanOp::Project>) {
            if (n.is_barrier) {
              // Its input was optimised on its own; nothing crosses it.
              after = After::Place;
              return;
            }
          }
          // Names the operator binds anew hide the input's names of the same
          // spelling: a conjunct reading them stays above.
          std::vector<Conjunct> held;
          if constexpr (std::is_same_v<T, PlanOp::Project>) {
            held = take_kept(list, &Conjunct::scope_depth,
                             [&](const Conjunct& c) { return !may_cross_project(c, n); });
          } else if constexpr (std::is_same_v<T, PlanOp::Unwind>) {
            held = take_kept(list, &Conjunct::scope_depth,
                             [&](const Conjunct& c) { return conjunct_variables(c).contains(n.variable); });
          }
          auto [down, kept] = divide(list, read::output_variables(*n.input));
          push_into(n.input, down);
          append(kept, down);
          append(held, kept);
          list = std::move(held);
          after = After::Place;
        } else if constexpr (std::is_same_v<T, PlanOp::HashJoin>) {
          const semantic::NameSet left_out = read::output_variables(*n.left);
          const semantic::NameSet right_out = read::output_variables(*n.right);
          std::vector<Conjunct> to_left, to_right, rest;
          for (auto& c : list) {
            if (fits(c, left_out))
              to_left.push_back(std::move(c));
            else if (fits(c, right_out))
              to_right.push_back(std::move(c));
            else
              rest.push_back(std::move(c));
          }
          push_into(n.left, to_left);
          push_into(n.right, to_right);
          append(rest, to_left);
          append(rest, to_right);
          list = std::move(rest);
          after = After::Place;
        } else if constexpr (std::is_same_v<T, PlanOp::Apply>) {
          // What the input binds may go below; the rest stays above.
          auto [down, kept] = divide(list, read::output_variables(*n.input));
          push_into(n.input, down);
          append(kept, down);
          list = std::move(kept);
          after = After::Place;
        } else if constexpr (std::is_same_v<T, PlanOp::Aggregate>) {
          std::vector<Conjunct> held = take_kept(
              list, &Conjunct::scope_depth, [&](const Conjunct& c) { return !may_cross_aggregate(c, n); });
          push_into(n.input, list);
          append(held, list);
          list = std::move(held);
        } else if constexpr (PlaceThrough::contains<T>) {
          push_into(n.input, list);
        } else if constexpr (std::is_same_v<T, PlanOp::Limit>) {
          // Only what came from below it goes back below a Limit.
          std::vector<Conjunct> kept =
              take_kept(list, &Conjunct::limit_depth, [](const Conjunct&) { return true; });
          push_into(n.input, list);
          for (auto& c : list) ++c.limit_depth;
          append(kept, list);
          list = std::move(kept);
        }
        // OptionalMatch, WritePart, ProcedureCall and the operators of later
        // passes are left as they are with the list untouched. A Filter
        // cannot be met: extraction removed them all from the walked part;
        // should one be there it is kept, and nothing is placed below it.
      },
      plan.node);
  if (after == After::Place) return place_above(std::move(plan), list);
  return plan;
}

}  // namespace kavrodb::plan::optimize
