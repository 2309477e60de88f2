/*
 * Turns a plan into indented text by walking the operator tree parent first and appending every
 * line to one string. The text of an operator comes from op_line, and this code adds only the
 * indentation and the line feed. The expression, literal and aggregate renderers are entry points
 * of their own that call each other: an aggregate renders its argument through render_expr, and a
 * list renders its elements through render_literal. Nothing is kept between calls.
 */
#include "cypher/plan/explain.h"

#include <array>
#include <charconv>
#include <cmath>
#include <type_traits>

#include "cypher/plan/operator_table.h"
#include "cypher/plan/plan_walk.h"

namespace kavrodb::plan::explain {
namespace {

using syntax::Expr;

// The shortest decimal text that reads back as `v`, never in exponent
// notation, without a fractional part when integral (3.0 prints 3).
std::string float_text(double v) {
  // std::to_chars would write these as "nan" and "inf", so both are spelled out before it is
  // called.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
  // Fixed notation gets long: the largest double has 309 integer digits and the smallest need
  // about 324 decimals, so 400 characters hold any finite value.
  std::array<char, 400> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buf.data(), end);
}

void render_into(const PlanOp& op, unsigned depth, std::string& out) {
  out.append(2 * std::size_t(depth), ' ');
  out += op_line(op);
  out += '\n';
  for_each_input(op, [&](const PlanOp& input) { render_into(input, depth + 1, out); });
}

}  // namespace

std::string render_plan(const PlanOp& plan, unsigned depth) {
  std::string out;
  render_into(plan, depth, out);
  return out;
}

std::string render_expr(const Expr& e) {
  if (const auto* p = e.get_if<Expr::Prop>())
    return p->key.empty() ? p->variable : p->variable + "." + p->key;
  if (const auto* l = e.get_if<syntax::Literal>()) return render_literal(*l);
  if (const auto* p = e.get_if<Expr::Param>()) return "$" + p->name;
  if (e.is<Expr::CountStar>()) return "count(*)";
  // An aggregate without an argument passes an empty string and prints empty parentheses.
  if (const auto* a = e.get_if<Expr::Agg>())
    return agg_call_text(a->func, a->arg ? render_expr(*a->arg) : "");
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
          std::string out = "[";
          for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + render_literal(v[i]);
          return out + "]";
        }
      },
      l.value);
}

std::string agg_call_text(const syntax::AggFunc& func, const std::string& argument) {
  // The DISTINCT form's name opens a parenthesis of its own, closed here.
  const bool distinct_count = func.kind == syntax::AggFunc::Kind::Count && func.distinct;
  return agg_func_name(func) + "(" + argument + (distinct_count ? "))" : ")");
}

// Count with the flag returns a name with an open parenthesis, which the caller must close as
// agg_call_text does. For the other kinds the flag is not shown: a distinct sum is plain "sum".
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

}  // namespace kavrodb::plan::explain
