// MATCH and OPTIONAL MATCH parts: path patterns become a scan of the first
// node followed by one expansion per hop, with property and label filters
// right above the operator that binds their variable.
#include <string>

#include "cypher/plan/planner.h"

namespace kavrodb::plan::logical {
namespace {

using syntax::Expr;

LogicalPlan filter(LogicalPlan input, FilterExpr predicate) {
  return LogicalPlan::Filter{Box<LogicalPlan>(std::move(input)), std::move(predicate)};
}

// One Eq filter per entry of a property map, in the map's order.
LogicalPlan add_property_filters(LogicalPlan plan, const std::optional<syntax::PropertyMap>& props,
                                 const std::string& variable) {
  if (!props) return plan;
  for (const auto& [key, value] : *props) {
    plan = filter(std::move(plan),
                  FilterExpr::comparison(FilterExpr::Kind::Eq, Expr::property(variable, key), value));
  }
  return plan;
}

void push_written(std::vector<std::string>& out, const std::optional<std::string>& v) {
  if (v) out.push_back(*v);
}

}  // namespace

Planned<LogicalPlan> plan_pattern(const syntax::Pattern& pattern, std::uint64_t n) {
  // Every hop adds an expansion level (and its unique_rels list grows with
  // the hops): refuse a pattern that cannot fit before building it.
  if (pattern.rels.size() > kMaxPlanDepth) return std::unexpected(plan_too_deep());
  const std::string num = std::to_string(n);
  std::string current = pattern.node.variable.value_or("_seed_" + num);

  std::optional<std::string> first_label;
  if (!pattern.node.labels.empty()) first_label = pattern.node.labels.front();
  LogicalPlan plan = LogicalPlan::LabelScan{current, first_label};
  for (std::size_t i = 1; i < pattern.node.labels.size(); ++i)
    plan = filter(std::move(plan), FilterExpr::has_label(current, pattern.node.labels[i]));
  plan = add_property_filters(std::move(plan), pattern.node.properties, current);

  const bool needs_path = pattern.path_variable.has_value();
  std::vector<std::string> rels_so_far;
  for (std::size_t h = 0; h < pattern.rels.size(); ++h) {
    const auto& [rel, node] = pattern.rels[h];
    const std::string hop = num + "_" + std::to_string(h);
    std::string rel_var = rel.variable.value_or("_rel_" + hop);
    std::string dst_var = node.variable.value_or("_target_" + hop);

    LogicalPlan::Expand e;
    e.input = Box<LogicalPlan>(std::move(plan));
    e.src_var = current;
    e.rel_var = rel_var;
    e.dst_var = dst_var;
    e.rel_type = rel.rel_type;
    e.is_incoming = rel.is_incoming;
    e.is_undirected = rel.is_undirected;
    if (rel.range) {
      e.min_hops = rel.range->min.value_or(1);
      e.max_hops = rel.range->max ? *rel.range->max : kUnbounded;
      e.is_var_length = true;
    }
    e.unique_rels = rels_so_far;
    e.needs_path = needs_path;
    plan = std::move(e);
    rels_so_far.push_back(rel_var);

    plan = add_property_filters(std::move(plan), rel.properties, rel_var);
    for (const auto& label : node.labels)
      plan = filter(std::move(plan), FilterExpr::has_label(dst_var, label));
    plan = add_property_filters(std::move(plan), node.properties, dst_var);
    current = std::move(dst_var);
  }

  if (pattern.path_variable) {
    Expr path = pattern.rels.empty() ? Expr::call("__path__", {column_ref(current)})
                                     : column_ref("_path_" + current);
    LogicalPlan::Project p;
    p.input = Box<LogicalPlan>(std::move(plan));
    p.items.push_back(ProjectItem{std::move(path), *pattern.path_variable});
    p.is_barrier = false;
    plan = std::move(p);
  }
  return plan;
}

Planned<LogicalPlan> plan_match_part(std::span<const syntax::Pattern> patterns,
                                     const std::optional<syntax::WhereClause>& where,
                                     std::uint64_t& counter) {
  if (patterns.empty())
    return std::unexpected(CypherError::planner("MATCH part must contain at least one MATCH clause"));
  if (patterns.size() > kMaxPlanDepth) return std::unexpected(plan_too_deep());
  std::optional<LogicalPlan> joined;
  for (const auto& pattern : patterns) {
    auto planned = plan_pattern(pattern, counter);
    ++counter;
    if (!planned) return std::unexpected(std::move(planned.error()));
    if (!joined) {
      joined = std::move(*planned);
    } else {
      joined = LogicalPlan::HashJoin{Box<LogicalPlan>(std::move(*joined)),
                                     Box<LogicalPlan>(std::move(*planned))};
    }
  }
  if (where) joined = filter(std::move(*joined), FilterExpr::from_where(*where));
  return std::move(*joined);
}

Planned<LogicalPlan> plan_optional_match_part(std::span<const syntax::Pattern> patterns,
                                              const std::optional<syntax::WhereClause>& where,
                                              std::uint64_t& counter) {
  if (patterns.empty())
    return std::unexpected(CypherError::planner("OPTIONAL MATCH part must contain at least one clause"));
  std::vector<std::string> null_vars;
  for (const auto& p : patterns) {
    push_written(null_vars, p.path_variable);
    push_written(null_vars, p.node.variable);
    for (const auto& step : p.rels) {
      push_written(null_vars, step.rel.variable);
      push_written(null_vars, step.node.variable);
    }
  }
  auto part = plan_match_part(patterns, where, counter);
  if (!part) return part;
  return LogicalPlan::OptionalMatch{Box<LogicalPlan>(std::move(*part)), std::move(null_vars)};
}

}  // namespace kavrodb::plan::logical
