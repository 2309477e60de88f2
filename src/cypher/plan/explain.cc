#include "cypher/plan/explain.h"

#include <type_traits>

#include <array>
#include <charconv>
#include <cmath>
#include "cypher/plan/access_paths.h"
#include "cypher/plan/optimize.h"

namespace kavrodb::plan::explain {
namespace {

using syntax::Expr;

// The shortest decimal text that reads back as `v`, never in exponent
// notation, without a fractional part when integral (3.0 prints 3).
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
  std::array<char, 400> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buf.data(), end);
}

std::string L(const std::optional<std::string>& label) { return label ? *label : "*"; }
std::string C(const std::optional<std::string>& label) { return label ? ":" + *label : ""; }
std::string type_text(const std::optional<std::string>& type) { return type ? *type : "*"; }

template <class Items, class F>
std::string join(const Items& items, F&& f) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += f(item);
  }
  return out;
}

std::string names(const std::vector<std::string>& v) {
  return join(v, [](const std::string& s) { return s; });
}

std::string hops(std::uint64_t min, std::uint64_t max, bool var_length) {
  if (min == 1 && max == 1 && !var_length) return "";
  if (max == kUnbounded) return "*" + std::to_string(min) + "..";
  if (min == max) return "*" + std::to_string(min);
  return "*" + std::to_string(min) + ".." + std::to_string(max);
}

std::string predicate_text(const FilterExpr& p) {
  using K = FilterExpr::Kind;
  switch (p.kind) {
    case K::Eq: return render_expr(p.left) + " = " + render_expr(p.right);
    case K::Ne: return render_expr(p.left) + " <> " + render_expr(p.right);
    case K::Lt: return render_expr(p.left) + " < " + render_expr(p.right);
    case K::Gt: return render_expr(p.left) + " > " + render_expr(p.right);
    case K::Le: return render_expr(p.left) + " <= " + render_expr(p.right);
    case K::Ge: return render_expr(p.left) + " >= " + render_expr(p.right);
    case K::HasLabel: return p.variable + ":" + p.label;
    case K::Expr: return render_expr(p.left);
  }
  return "expr";
}

std::string item_text(const ProjectItem& item) {
  std::string out = render_expr(item.expr);
  if (item.name) out += " AS " + *item.name;
  return out;
}

std::string cmp_text(CmpOp op) {
  switch (op) {
    case CmpOp::Eq: return "=";
    case CmpOp::Lt: return "<";
    case CmpOp::Le: return "<=";
    case CmpOp::Gt: return ">";
    case CmpOp::Ge: return ">=";
  }
  return "=";
}

std::string write_kind(const syntax::Clause& c) {
  using K = syntax::Clause::Kind;
  switch (c.kind()) {
    case K::Create: return "Create";
    case K::Merge: return "Merge";
    case K::Set: return "Set";
    case K::Delete: return "Delete";
    default: return "WritePart";
  }
}

std::string range_text(const NodeRangeScan& n) {
  std::string lo, hi;
  if (n.lo) lo = (n.lo_inclusive ? ">=" : ">") + render_expr(*n.lo);
  if (n.hi) hi = (n.hi_inclusive ? "<=" : "<") + render_expr(*n.hi);
  if (n.lo && n.hi) return lo + " AND " + hi;
  if (n.lo) return lo;
  if (n.hi) return hi;
  return "*";
}

std::string sort_items_text(const std::vector<syntax::SortItem>& items) {
  return "[" +
         join(items, [](const syntax::SortItem& s) { return render_expr(s.expr) + (s.ascending ? " ASC" : " DESC"); }) +
         "]";
}

// The operator's own text and its inputs, in display order.
std::string line_of(const PlanOp& op, std::vector<const PlanOp*>& inputs) {
  return std::visit(
      [&](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        auto input_of = [&](const auto& m) {
          if (m.input) inputs.push_back(m.input.get());
        };
        if constexpr (std::is_same_v<T, PlanOp::SingleRow>) {
          return "SingleRow";
        } else if constexpr (std::is_same_v<T, PlanOp::Unwind>) {
          input_of(n);
          return "Unwind " + render_expr(n.expr) + " AS " + n.variable;
        } else if constexpr (std::is_same_v<T, PlanOp::LabelScan>) {
          return "LabelScan " + n.variable + ":" + L(n.label);
        } else if constexpr (std::is_same_v<T, NodeByIdSeek>) {
          return "NodeByIdSeek " + n.variable + ":" + L(n.label) + " id=" + render_expr(n.id_value);
        } else if constexpr (std::is_same_v<T, NodeIndexScan>) {
          return "NodeIndexScan " + n.variable + ":" + n.label + "." + n.property + " = " + render_expr(n.value);
        } else if constexpr (std::is_same_v<T, CorrelatedIndexSeek>) {
          input_of(n);
          std::string target = n.property ? n.variable + ":" + L(n.label) + "." + *n.property
                                          : "id(" + n.variable + ":" + L(n.label) + ")";
          return "CorrelatedIndexSeek " + target + " = " + render_expr(n.key);
        } else if constexpr (std::is_same_v<T, NodeRangeScan>) {
          return "NodeRangeScan " + n.variable + ":" + n.label + "." + n.property + " " + range_text(n);
        } else if constexpr (std::is_same_v<T, PlanOp::Expand>) {
          input_of(n);
          const char* left = n.is_incoming ? "<-" : "-";
          const char* right = n.is_incoming ? "-" : "->";
          return "Expand " + n.src_var + left + "[" + n.rel_var + ":" + type_text(n.rel_type) +
                 hops(n.min_hops, n.max_hops, n.is_var_length) + "]" + right + n.dst_var;
        } else if constexpr (std::is_same_v<T, PlanOp::Filter>) {
          input_of(n);
          return "Filter " + predicate_text(n.expression);
        } else if constexpr (std::is_same_v<T, PlanOp::Project>) {
          input_of(n);
          return "Project [" + join(n.items, item_text) + "]" + (n.is_barrier ? " [barrier]" : "");
        } else if constexpr (std::is_same_v<T, PlanOp::HashJoin>) {
          if (n.left) inputs.push_back(n.left.get());
          if (n.right) inputs.push_back(n.right.get());
          return "HashJoin";
        } else if constexpr (std::is_same_v<T, PlanOp::Apply>) {
          inputs.push_back(n.input.get());
          inputs.push_back(n.inner.get());
          return "Apply";
        } else if constexpr (std::is_same_v<T, PlanOp::Aggregate>) {
          input_of(n);
          return "Aggregate group=[" +
                 join(n.group_by, [](const ProjectItem& i) { return render_expr(i.expr); }) +
                 "] agg=[" +
                 join(n.aggregations,
                      [](const AggItem& a) {
                        return agg_call_text(a.func, render_expr(a.arg)) + " AS " + a.output;
                      }) +
                 "]";
        } else if constexpr (std::is_same_v<T, PlanOp::Sort>) {
          input_of(n);
          return "Sort " + sort_items_text(n.items);
        } else if constexpr (std::is_same_v<T, PlanOp::Limit>) {
          input_of(n);
          return "Limit skip=" + std::to_string(n.skip) + " count=" + std::to_string(n.count);
        } else if constexpr (std::is_same_v<T, PlanOp::OptionalMatch>) {
          input_of(n);
          return "OptionalMatch null_vars=[" + names(n.null_vars) + "]";
        } else if constexpr (std::is_same_v<T, PlanOp::Distinct>) {
          input_of(n);
          return n.keys ? "Distinct [" + names(*n.keys) + "]" : "Distinct";
        } else if constexpr (std::is_same_v<T, PlanOp::WritePart>) {
          input_of(n);
          return "WritePart(" + write_kind(n.part) + ")";
        } else if constexpr (std::is_same_v<T, PlanOp::ProcedureCall>) {
          input_of(n);
          return "ProcedureCall(" + names(n.output_vars) + ")";
        } else if constexpr (std::is_same_v<T, MultiwayJoin>) {
          input_of(n);
          const char* arrow = n.closing_is_undirected ? "-" : n.closing_is_incoming ? "<-" : "->";
          return "MultiwayJoin (" + n.closing_src_var + arrow + "[" + n.closing_rel_var + ":" +
                 type_text(n.closing_rel_type) + "]" + arrow + n.closing_dst_var + ")";
        } else if constexpr (std::is_same_v<T, ExpandIntersect>) {
          input_of(n);
          const char* l1 = n.is_incoming ? "<-" : "-";
          const char* r1 = n.is_incoming ? "-" : "->";
          const char* l2 = n.closing_is_incoming ? "<-" : "-";
          const char* r2 = n.closing_is_incoming ? "-" : "->";
          return "ExpandIntersect (" + n.src_var + l1 + "[" + n.rel_var + ":" + type_text(n.rel_type) + "]" +
                 r1 + n.dst_var + l2 + "[" + n.closing_rel_var + ":" + type_text(n.closing_rel_type) + "]" +
                 r2 + n.closing_dst_var + ")";
        } else if constexpr (std::is_same_v<T, TriangleCount>) {
          return "TriangleCount (a" + C(n.labels[0]) + ")-[:" + type_text(n.rel_types[0]) + "]->(b" +
                 C(n.labels[1]) + ")-[:" + type_text(n.rel_types[1]) + "]->(c" + C(n.labels[2]) + ")-[:" +
                 type_text(n.rel_types[2]) + "]->(a) AS " + n.output;
        } else if constexpr (std::is_same_v<T, PathCount>) {
          std::string out = "PathCount " + render_path_vertex(n.labels, n.vertex_filters, 0);
          for (std::size_t i = 0; i < n.rel_types.size(); ++i)
            out += "-[:" + type_text(n.rel_types[i]) + "]->" + render_path_vertex(n.labels, n.vertex_filters, i + 1);
          return out + " AS " + n.output;
        } else if constexpr (std::is_same_v<T, GroupedDegree>) {
          std::string pattern =
              n.group_is_dst
                  ? "(c" + C(n.counted_label) + ")-[:" + type_text(n.rel_type) + "]->(" + n.group_var + C(n.group_label) + ")"
                  : "(" + n.group_var + C(n.group_label) + ")-[:" + type_text(n.rel_type) + "]->(c" + C(n.counted_label) + ")";
          std::string count = n.counted_nonnull_prop ? "count(c." + *n.counted_nonnull_prop + ")" : "count(*)";
          std::string filter;
          if (n.counted_leaf) {
            filter = n.counted_filters.empty() ? " filter(c)=scan"
                                               : " filter(c)=scan+" + std::to_string(n.counted_filters.size());
          } else if (!n.counted_filters.empty()) {
            filter = " filter(c)x" + std::to_string(n.counted_filters.size());
          }
          std::string window;
          if (n.count_window)
            window = " top=" + std::to_string(n.count_window->bound) + " " +
                     (n.count_window->descending ? "DESC" : "ASC");
          return "GroupedDegree " + pattern + " group=[" +
                 join(n.group_by, [](const ProjectItem& i) { return render_expr(i.expr); }) + "] " +
                 count + " AS " + n.output + filter + window;
        } else {
          static_assert(std::is_same_v<T, VectorTopK>);
          std::string filters;
          if (!n.prop_filters.empty())
            filters = " {" +
                      join(n.prop_filters,
                           [&](const PropEntry& e) { return n.variable + "." + e.first + " = " + render_expr(e.second); }) +
                      "}";
          return "VectorTopK " + n.variable + ":" + L(n.label) + filters + " order=vector_dist(" +
                 n.variable + ", " + render_expr(n.query) + ") k=" + std::to_string(n.k);
        }
      },
      op.node);
}

void render_into(const PlanOp& op, unsigned depth, std::string& out) {
  std::vector<const PlanOp*> inputs;
  out.append(2 * std::size_t(depth), ' ');
  out += line_of(op, inputs);
  out += '\n';
  for (const PlanOp* in : inputs) render_into(*in, depth + 1, out);
}

}  // namespace

std::string render_plan(const PlanOp& plan, unsigned depth) {
  std::string out;
  render_into(plan, depth, out);
  return out;
}

std::string render_expr(const Expr& e) {
  if (const auto* p = e.get_if<Expr::Prop>()) return p->key.empty() ? p->variable : p->variable + "." + p->key;
  if (const auto* l = e.get_if<syntax::Literal>()) return render_literal(*l);
  if (const auto* p = e.get_if<Expr::Param>()) return "$" + p->name;
  if (e.is<Expr::CountStar>()) return "count(*)";
  if (const auto* a = e.get_if<Expr::Agg>()) return agg_call_text(a->func, a->arg ? render_expr(*a->arg) : "");
  return "expr";
}

std::string render_literal(const syntax::Literal& l) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return "'" + v + "'";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return float_text(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, syntax::Literal::Null>) {
          return "null";
        } else {
          return "[" + join(v, [](const syntax::Literal& x) { return render_literal(x); }) + "]";
        }
      },
      l.value);
}

std::string agg_call_text(const syntax::AggFunc& func, const std::string& argument) {
  // The DISTINCT form's name opens a parenthesis of its own, closed here.
  const bool distinct_count = func.kind == syntax::AggFunc::Kind::Count && func.distinct;
  return agg_func_name(func) + "(" + argument + (distinct_count ? "))" : ")");
}

std::string agg_func_name(const syntax::AggFunc& func) {
  using K = syntax::AggFunc::Kind;
  switch (func.kind) {
    case K::Count: return func.distinct ? "count(DISTINCT" : "count";
    case K::Sum: return "sum";
    case K::Avg: return "avg";
    case K::Min: return "min";
    case K::Max: return "max";
    case K::Collect: return "collect";
    case K::StDev: return "stDev";
    case K::StDevP: return "stDevP";
    case K::PercentileDisc: return "percentileDisc";
    case K::PercentileCont: return "percentileCont";
  }
  return "agg";
}

std::string render_path_vertex(const std::vector<std::optional<std::string>>& labels,
                               const std::vector<std::vector<VertexPred>>& vertex_filters,
                               std::size_t index) {
  const std::string v = "v" + std::to_string(index);
  std::string out = "(" + v;
  if (index < labels.size()) out += C(labels[index]);
  if (index < vertex_filters.size() && !vertex_filters[index].empty()) {
    out += " {" +
           join(vertex_filters[index],
                [&](const VertexPred& p) { return v + "." + p.property + " " + cmp_text(p.cmp) + " " + render_expr(p.value); }) +
           "}";
  }
  return out + ")";
}

}  // namespace kavrodb::plan::explain
