// MATCH and OPTIONAL MATCH parts: path patterns become a scan of the first
// node followed by one expansion per hop, with property and label filters
// right above the operator that binds their variable.
#include <algorithm>
#include <string>

#include "cypher/plan/planner.h"
#include "cypher/plan/variables.h"
#include "cypher/syntax/hidden_names.h"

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

// A variable-length relationship binds a list: each entry of the property
// map must hold for every relationship of it, as all(x IN r WHERE x.key = v).
LogicalPlan add_each_relationship_filters(LogicalPlan plan, const std::optional<syntax::PropertyMap>& props,
                                          const std::string& rel_var) {
  if (!props) return plan;
  const std::string element = syntax::hidden_name("each_" + rel_var);
  for (const auto& [key, value] : *props) {
    Expr test = Expr::binary(syntax::BinOp::Eq, Expr::property(element, key), value);
    Expr all = Expr::Quantifier{syntax::QuantifierKind::All, element, Box<Expr>(Expr::variable(rel_var)),
                                Box<Expr>(std::move(test))};
    plan = filter(std::move(plan), FilterExpr::expr(std::move(all)));
  }
  return plan;
}

// Adds the names `pattern` binds or reads (its property values' variables).
void pattern_names(const syntax::Pattern& pattern, semantic::NameSet& names) {
  auto node = [&](const syntax::NodePattern& n) {
    if (n.variable) names.insert(*n.variable);
    if (n.properties)
      for (const auto& [key, value] : *n.properties) read::expr_free_variables(value, names);
  };
  if (pattern.path_variable) names.insert(*pattern.path_variable);
  node(pattern.node);
  for (const auto& step : pattern.rels) {
    if (step.rel.variable) names.insert(*step.rel.variable);
    if (step.rel.properties)
      for (const auto& [key, value] : *step.rel.properties) read::expr_free_variables(value, names);
    node(step.node);
  }
}

// Adds the names a WHERE reads.
void where_names(const syntax::WhereClause& where, semantic::NameSet& names) {
  FilterExpr f = FilterExpr::from_where(where);
  read::expr_free_variables(f.left, names);
  if (f.is_comparison()) read::expr_free_variables(f.right, names);
}

// The relationship variable of every hop of `pattern` numbered `n`, written
// or hidden, in hop order.
std::vector<std::string> rel_vars_of(const syntax::Pattern& pattern, std::uint64_t n) {
  std::vector<std::string> out;
  for (std::size_t h = 0; h < pattern.rels.size(); ++h)
    out.push_back(pattern.rels[h].rel.variable.value_or(syntax::hidden_rel(n, h)));
  return out;
}

// The same path read from its last node to its first.
syntax::Pattern reversed(const syntax::Pattern& pattern) {
  syntax::Pattern out;
  out.node = pattern.rels.empty() ? pattern.node : pattern.rels.back().node;
  for (std::size_t i = pattern.rels.size(); i-- > 0;) {
    syntax::PatternStep step;
    step.rel = pattern.rels[i].rel;
    if (!step.rel.is_undirected) step.rel.is_incoming = !step.rel.is_incoming;
    step.node = i == 0 ? pattern.node : pattern.rels[i - 1].node;
    out.rels.push_back(std::move(step));
  }
  return out;
}

bool bound_in(const std::optional<std::string>& v, const semantic::NameSet& names) {
  return v && names.contains(*v);
}

}  // namespace

Planned<LogicalPlan> plan_pattern(const syntax::Pattern& pattern, std::uint64_t n,
                                  std::vector<std::string> earlier_rels, std::optional<LogicalPlan> start) {
  // Every hop adds an expansion level (and its unique_rels list grows with
  // the hops): refuse a pattern that cannot fit before building it.
  if (pattern.rels.size() > kMaxPlanDepth) return std::unexpected(plan_too_deep());
  std::string current = pattern.node.variable.value_or(syntax::hidden_seed(n));

  LogicalPlan plan;
  if (start) {
    // The first node is bound by `start`: every label is a test.
    plan = std::move(*start);
    for (const auto& label : pattern.node.labels)
      plan = filter(std::move(plan), FilterExpr::has_label(current, label));
  } else {
    std::optional<std::string> first_label;
    if (!pattern.node.labels.empty()) first_label = pattern.node.labels.front();
    plan = LogicalPlan::LabelScan{current, first_label};
    for (std::size_t i = 1; i < pattern.node.labels.size(); ++i)
      plan = filter(std::move(plan), FilterExpr::has_label(current, pattern.node.labels[i]));
  }
  plan = add_property_filters(std::move(plan), pattern.node.properties, current);

  const bool needs_path = pattern.path_variable.has_value();
  std::vector<std::string> rels_so_far = std::move(earlier_rels);
  for (std::size_t h = 0; h < pattern.rels.size(); ++h) {
    const auto& [rel, node] = pattern.rels[h];
    std::string rel_var = rel.variable.value_or(syntax::hidden_rel(n, h));
    std::string dst_var = node.variable.value_or(syntax::hidden_target(n, h));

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

    if (rel.range) {
      plan = add_each_relationship_filters(std::move(plan), rel.properties, rel_var);
    } else {
      plan = add_property_filters(std::move(plan), rel.properties, rel_var);
    }
    for (const auto& label : node.labels)
      plan = filter(std::move(plan), FilterExpr::has_label(dst_var, label));
    plan = add_property_filters(std::move(plan), node.properties, dst_var);
    current = std::move(dst_var);
  }

  if (pattern.path_variable) {
    Expr path = pattern.rels.empty() ? Expr::call("__path__", {column_ref(current)})
                                     : column_ref(syntax::path_name(current));
    LogicalPlan::Project p;
    p.input = Box<LogicalPlan>(std::move(plan));
    p.items.push_back(ProjectItem{std::move(path), *pattern.path_variable});
    p.is_barrier = false;
    plan = std::move(p);
  }
  return plan;
}

Planned<LogicalPlan> plan_match_part(std::span<const syntax::Pattern> patterns,
                                     const std::optional<syntax::WhereClause>& where, std::uint64_t& counter,
                                     std::optional<LogicalPlan> onto) {
  if (patterns.empty())
    return std::unexpected(CypherError::planner("MATCH part must contain at least one MATCH clause"));
  if (patterns.size() > kMaxPlanDepth) return std::unexpected(plan_too_deep());
  // A relationship is used at most once per clause: each pattern's
  // expansions avoid the relationships of the patterns before it, and each
  // join checks them all.
  std::optional<LogicalPlan> joined = std::move(onto);
  std::vector<std::string> clause_rels;
  for (const auto& pattern : patterns) {
    auto planned = plan_pattern(pattern, counter, clause_rels);
    std::vector<std::string> rels = rel_vars_of(pattern, counter);
    ++counter;
    if (!planned) return std::unexpected(std::move(planned.error()));
    const bool checks = !clause_rels.empty() && !rels.empty();
    clause_rels.insert(clause_rels.end(), rels.begin(), rels.end());
    if (!joined) {
      joined = std::move(*planned);
    } else {
      joined =
          LogicalPlan::HashJoin{Box<LogicalPlan>(std::move(*joined)), Box<LogicalPlan>(std::move(*planned)),
                                checks ? clause_rels : std::vector<std::string>{}};
    }
  }
  if (where) joined = filter(std::move(*joined), FilterExpr::from_where(*where));
  return std::move(*joined);
}

bool patterns_tied_to(std::span<const syntax::Pattern> patterns,
                      const std::optional<syntax::WhereClause>& where, const semantic::NameSet& outer) {
  // The names each AND-ed part of the WHERE reads.
  std::vector<semantic::NameSet> parts;
  if (where) {
    std::vector<const Expr*> work;
    FilterExpr whole = FilterExpr::from_where(*where);
    if (whole.is_comparison()) {
      parts.emplace_back();
      read::expr_free_variables(whole.left, parts.back());
      read::expr_free_variables(whole.right, parts.back());
    } else {
      work.push_back(&whole.left);
    }
    while (!work.empty()) {
      const Expr* e = work.back();
      work.pop_back();
      if (const auto* b = e->get_if<Expr::BinaryOp>();
          b && b->op == syntax::BinOp::And && b->left && b->right) {
        work.push_back(b->left.get());
        work.push_back(b->right.get());
        continue;
      }
      parts.emplace_back();
      read::expr_free_variables(*e, parts.back());
    }
  }
  const auto meets = [](const semantic::NameSet& a, const semantic::NameSet& b) {
    return std::any_of(a.begin(), a.end(), [&](const std::string& name) { return b.contains(name); });
  };
  for (const auto& pattern : patterns) {
    semantic::NameSet names;
    pattern_names(pattern, names);
    if (meets(names, outer)) continue;
    bool tied = false;
    for (const auto& part : parts) tied = tied || (meets(part, names) && meets(part, outer));
    if (!tied) return false;
  }
  return true;
}

Planned<LogicalPlan> plan_optional_match_part(std::span<const syntax::Pattern> patterns,
                                              const std::optional<syntax::WhereClause>& where,
                                              std::uint64_t& counter, LogicalPlan input,
                                              const semantic::NameSet& outer) {
  if (patterns.empty())
    return std::unexpected(CypherError::planner("OPTIONAL MATCH part must contain at least one clause"));
  if (patterns.size() > kMaxPlanDepth) return std::unexpected(plan_too_deep());
  // Null on a failed match: the written names the input does not bind.
  std::vector<std::string> null_vars;
  auto push_null = [&](const std::optional<std::string>& v) {
    if (v && !outer.contains(*v)) null_vars.push_back(*v);
  };
  semantic::NameSet read_names;
  for (const auto& p : patterns) {
    push_null(p.path_variable);
    push_null(p.node.variable);
    for (const auto& step : p.rels) {
      push_null(step.rel.variable);
      push_null(step.node.variable);
    }
    pattern_names(p, read_names);
  }
  if (where) where_names(*where, read_names);

  // The inner plan starts from the input row: a projection passing on the
  // input's names it reads, so that filters on them sit right above it.
  std::vector<ProjectItem> argument;
  semantic::NameSet bound;
  for (const auto& name : read_names.sorted()) {
    if (!outer.contains(name)) continue;
    argument.push_back(ProjectItem{column_ref(name), std::nullopt});
    bound.insert(name);
  }
  LogicalPlan plan = LogicalPlan::SingleRow{};
  if (!argument.empty())
    plan = LogicalPlan::Project{Box<LogicalPlan>(std::move(plan)), std::move(argument), false};

  // A pattern starting (or, read backwards, ending) at a bound node expands
  // from it; any other starts with its first node's scan joined to what the
  // part has so far (so a property of it compared with an input name can
  // become a seek per row) and expands from there.
  std::vector<std::string> clause_rels;
  for (const auto& written : patterns) {
    const bool forward = bound_in(written.node.variable, bound);
    const bool backward = !forward && !written.path_variable && !written.rels.empty() &&
                          bound_in(written.rels.back().node.variable, bound);
    syntax::Pattern pattern = backward ? reversed(written) : written;
    std::vector<std::string> rels = rel_vars_of(pattern, counter);
    if (!forward && !backward) {
      const std::string first = pattern.node.variable.value_or(syntax::hidden_seed(counter));
      std::optional<std::string> label;
      if (!pattern.node.labels.empty()) {
        label = pattern.node.labels.front();
        pattern.node.labels.erase(pattern.node.labels.begin());
      }
      LogicalPlan scan = LogicalPlan::LabelScan{first, std::move(label)};
      if (plan.is<LogicalPlan::SingleRow>())
        plan = std::move(scan);
      else
        plan = LogicalPlan::HashJoin{Box<LogicalPlan>(std::move(plan)), Box<LogicalPlan>(std::move(scan))};
    }
    Planned<LogicalPlan> planned = plan_pattern(pattern, counter, clause_rels, std::move(plan));
    ++counter;
    if (!planned) return std::unexpected(std::move(planned.error()));
    plan = std::move(*planned);
    clause_rels.insert(clause_rels.end(), rels.begin(), rels.end());
    pattern_names(pattern, bound);
  }
  if (where) plan = filter(std::move(plan), FilterExpr::from_where(*where));
  LogicalPlan optional = LogicalPlan::OptionalMatch{Box<LogicalPlan>(std::move(plan)), std::move(null_vars)};
  // Over a single row there is nothing to run it per row for.
  if (input.is<LogicalPlan::SingleRow>()) return optional;
  return LogicalPlan::Apply{Box<LogicalPlan>(std::move(input)), Box<LogicalPlan>(std::move(optional))};
}

}  // namespace kavrodb::plan::logical
