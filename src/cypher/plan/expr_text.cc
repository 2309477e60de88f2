/*
 * Writes an expression tree back as Cypher text with one recursive visitor, text(), that has a
 * branch for each kind of node. Children are rendered first and joined by the parent's
 * punctuation, while small helpers supply operator symbols, function spellings and graph patterns.
 * Some function calls carry reserved names and are written as grouping, map or list syntax instead
 * of as calls. Literals go through literal_text, which calls itself for nested lists and hands
 * floats to plain_float_text. The result depends only on the expression, with no state between
 * calls.
 */
#include "cypher/plan/expr_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace kavrodb::plan {
namespace {

using syntax::Expr;

// The enumerator's value is the index into the table, so the entries must stay in the order of
// syntax::BinOp, and a new operator needs its entry at the matching place.
std::string_view bin_op_text(syntax::BinOp op) {
  static constexpr std::array<std::string_view, 15> kText = {
      "=", "<>", "<", ">", "<=", ">=", "AND", "OR", "XOR", "+", "-", "*", "/", "%", "^"};
  return kText[static_cast<std::size_t>(op)];
}

// The opening text includes the parenthesis, and the distinct count a trailing space, so the
// caller adds the argument and a single ")": "count(DISTINCT " and "n" give "count(DISTINCT n)".
std::string_view agg_open(const syntax::AggFunc& f) {
  using K = syntax::AggFunc::Kind;
  switch (f.kind) {
    case K::Count: return f.distinct ? "count(DISTINCT " : "count(";
    case K::Sum: return "sum(";
    case K::Avg: return "avg(";
    case K::Min: return "min(";
    case K::Max: return "max(";
    case K::Collect: return "collect(";
    case K::StDev: return "stDev(";
    case K::StDevP: return "stDevP(";
    case K::PercentileDisc: return "percentileDisc(";
    case K::PercentileCont: return "percentileCont(";
  }
  return "agg(";
}

// Restores the mixed-case spelling of functions whose names arrive in lower case. The comparison
// is exact, so a name in any other case, or one not in the table, is returned unchanged. Both
// "toint" and "tointeger" become "toInteger".
std::string function_name(const std::string& name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kNames = {{
      {"toint", "toInteger"},
      {"tointeger", "toInteger"},
      {"tofloat", "toFloat"},
      {"tostring", "toString"},
      {"toboolean", "toBoolean"},
      {"isnull", "isNull"},
      {"isnotnull", "isNotNull"},
      {"startnode", "startNode"},
      {"endnode", "endNode"},
  }};
  for (const auto& [from, to] : kNames)
    if (name == from) return std::string(to);
  return name;
}

std::string node_pattern_text(const syntax::NodePattern& n) {
  std::string out = "(";
  if (n.variable) out += *n.variable;
  for (const auto& l : n.labels) out += ":" + l;
  return out + ")";
}

// Brackets appear only when there is something to put in them: a bare outgoing relationship is
// "-->", and one with variable r, type KNOWS and a range is "-[r:KNOWS*]->". The bounds of a range
// are not written. The undirected flag is tested first and so wins over the incoming one.
std::string rel_text(const syntax::RelationshipPattern& r) {
  std::string inner;
  if (r.variable) inner += *r.variable;
  if (r.rel_type) inner += ":" + *r.rel_type;
  if (r.range) inner += "*";
  if (!inner.empty()) inner = "[" + inner + "]";
  if (r.is_undirected) return "-" + inner + "-";
  if (r.is_incoming) return "<-" + inner + "-";
  return "-" + inner + "->";
}

// Declared ahead because opt_text and text call each other.
std::string text(const Expr& e);

// An absent child becomes empty text, which lets the branches below join optional parts without
// testing each one.
std::string opt_text(const syntax::Box<Expr>& b) { return b ? text(*b) : std::string(); }

std::string text(const Expr& e) {
  return std::visit(
      [](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expr::Prop>) {
          return n.key.empty() ? n.variable : n.variable + "." + n.key;
        } else if constexpr (std::is_same_v<T, syntax::Literal>) {
          return literal_text(n);
        } else if constexpr (std::is_same_v<T, Expr::Param>) {
          return "$" + n.name;
        } else if constexpr (std::is_same_v<T, Expr::CountStar>) {
          return "count(*)";
        } else if constexpr (std::is_same_v<T, Expr::Agg>) {
          return std::string(agg_open(n.func)) + opt_text(n.arg) + ")";
        } else if constexpr (std::is_same_v<T, Expr::Quantifier>) {
          static constexpr std::array<std::string_view, 4> kKind = {"all", "any", "none", "single"};
          return std::string(kKind[static_cast<std::size_t>(n.kind)]) + "(" + n.variable + " IN " +
                 opt_text(n.list) + " WHERE " + opt_text(n.predicate) + ")";
        } else if constexpr (std::is_same_v<T, Expr::FunctionCall>) {
          // The wrapper adds nothing to the text: only its first argument is written, without
          // parentheses.
          if (n.name == "__grouped__" && !n.args.empty()) return text(n.args[0]);
          std::string out;
          if (n.name == "__map__") {
            out = "{";
            // Arguments alternate key and value, so the loop takes two at a time; the bound i + 1
            // keeps the value's index in range when the count is odd.
            for (std::size_t i = 0; i + 1 < n.args.size(); i += 2) {
              if (i > 0) out += ", ";
              // A string key is written bare, giving {a: 1}; text() would quote it as {'a': 1}.
              const auto* key = n.args[i].template get_if<syntax::Literal>();
              if (key && key->kind() == syntax::Literal::Kind::Str)
                out += std::get<std::string>(key->value);
              else
                out += text(n.args[i]);
              out += ": " + text(n.args[i + 1]);
            }
            return out + "}";
          }
          // Lists and ordinary calls share the loop and differ only in the brackets and the name
          // in front.
          const bool list = n.name == "__list__";
          out = list ? "[" : function_name(n.name) + "(";
          for (std::size_t i = 0; i < n.args.size(); ++i) {
            if (i > 0) out += ", ";
            out += text(n.args[i]);
          }
          return out + (list ? "]" : ")");
        } else if constexpr (std::is_same_v<T, Expr::BinaryOp>) {
          // Nesting is not marked, so a product whose left operand is the sum 1 + 2 and whose
          // right is 3 reads "1 + 2 * 3".
          return opt_text(n.left) + " " + std::string(bin_op_text(n.op)) + " " + opt_text(n.right);
        } else if constexpr (std::is_same_v<T, Expr::IsNull>) {
          return opt_text(n.operand) + " IS NULL";
        } else if constexpr (std::is_same_v<T, Expr::IsNotNull>) {
          return opt_text(n.operand) + " IS NOT NULL";
        } else if constexpr (std::is_same_v<T, Expr::Not>) {
          return "NOT " + opt_text(n.operand);
        } else if constexpr (std::is_same_v<T, Expr::Case>) {
          return "case";
        } else if constexpr (std::is_same_v<T, Expr::Subscript>) {
          std::string base = opt_text(n.expr);
          const auto* key = n.index ? n.index->template get_if<syntax::Literal>() : nullptr;
          // A constant string index is written as property access: n['k'] becomes n.k. When the
          // base already holds a bracket or parenthesis it is wrapped first, so nodes(p)['k']
          // becomes (nodes(p)).k.
          if (key && key->kind() == syntax::Literal::Kind::Str) {
            const auto& k = std::get<std::string>(key->value);
            if (base.find_first_of("[(") != std::string::npos) return "(" + base + ")." + k;
            return base + "." + k;
          }
          return base + "[" + opt_text(n.index) + "]";
        } else if constexpr (std::is_same_v<T, Expr::Slice>) {
          return opt_text(n.expr) + "[" + opt_text(n.start) + ".." + opt_text(n.end) + "]";
        } else if constexpr (std::is_same_v<T, Expr::ListComprehension>) {
          std::string out = "[" + n.variable + " IN " + opt_text(n.list);
          if (n.predicate) out += " WHERE " + text(*n.predicate);
          if (n.transform) out += " | " + text(*n.transform);
          return out + "]";
        } else if constexpr (std::is_same_v<T, Expr::PatternComprehension>) {
          std::string out = "[";
          if (n.pattern) {
            const auto& p = *n.pattern;
            if (p.path_variable) out += *p.path_variable + " = ";
            out += node_pattern_text(p.node);
            for (const auto& step : p.rels) out += rel_text(step.rel) + node_pattern_text(step.node);
          }
          if (n.predicate) out += " WHERE " + text(*n.predicate);
          // Unlike in a list comprehension, the bar is written unconditionally.
          return out + " | " + opt_text(n.transform) + "]";
        } else if constexpr (std::is_same_v<T, Expr::Reduce>) {
          return "reduce(" + n.accumulator + " = " + opt_text(n.initial) + ", " + n.variable +
                 " IN " + opt_text(n.list) + " | " + opt_text(n.expression) + ")";
        } else {
          // The last branch takes whatever the others did not, so a node kind added to the variant
          // without a branch here stops compilation instead of printing as a label test.
          static_assert(std::is_same_v<T, Expr::HasLabel>);
          return n.variable + ":" + n.label;
        }
      },
      e.node);
}

}  // namespace

std::string plain_float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
  std::array<char, 400> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buf.data(), end);
}

std::string literal_text(const syntax::Literal& l) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return "'" + v + "'";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return plain_float_text(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, syntax::Literal::Null>) {
          return "null";
        } else {
          // Elements of a list literal are joined without a space, as in [1,2], whereas a __list__
          // call over the same values prints [1, 2].
          std::string out = "[";
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ",";
            out += literal_text(v[i]);
          }
          return out + "]";
        }
      },
      l.value);
}

std::string expr_text(const Expr& e) { return text(e); }

}  // namespace kavrodb::plan
