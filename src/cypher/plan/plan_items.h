// The small value types that plan operators carry: filter predicates,
// projection items, aggregations and the records of the fused operators.
// All are plain values: copies are deep, equality structural.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/syntax/expr.h"
#include "cypher/syntax/statement.h"

namespace kavrodb::plan {

using syntax::Expr;

// The predicate of a Filter. Variant order: Eq, Ne, Lt, Gt, Le, Ge (two
// expressions `left`, `right`), HasLabel (`variable` carries `label`), Expr
// (`left` holds the whole expression, true when it evaluates to true).
// Fields a kind does not use stay empty.
struct FilterExpr {
  enum class Kind : std::uint8_t { Eq, Ne, Lt, Gt, Le, Ge, HasLabel, Expr };
  Kind kind = Kind::Expr;
  syntax::Expr left;
  syntax::Expr right;
  std::string variable;
  std::string label;

  static FilterExpr comparison(Kind kind, syntax::Expr left, syntax::Expr right);
  static FilterExpr has_label(std::string variable, std::string label);
  static FilterExpr expr(syntax::Expr e);
  // The form of the same kind as the WHERE, with copies of its expressions.
  static FilterExpr from_where(const syntax::WhereClause& where);
  // The comparison form for Eq, Lt, Gt, Le and Ge; nothing for every other
  // operator (Ne included: it is never converted this way).
  static std::optional<FilterExpr> from_bin_op(syntax::BinOp op, syntax::Expr left,
                                               syntax::Expr right);

  bool is_comparison() const { return kind <= Kind::Ge; }
  friend bool operator==(const FilterExpr&, const FilterExpr&) = default;
};

// An expression with the optional name of the column it is bound under. An
// absent name leaves the column's name to the executors.
struct ProjectItem {
  syntax::Expr expr;
  std::optional<std::string> name;
  friend bool operator==(const ProjectItem&, const ProjectItem&) = default;
};

// One aggregation: function (with its DISTINCT flag or percentile), argument
// (CountStar for count(*)) and the column receiving the result.
struct AggItem {
  syntax::AggFunc func;
  syntax::Expr arg;
  std::string output;
  friend bool operator==(const AggItem&, const AggItem&) = default;
};

// The comparison of a vertex predicate, one byte.
enum class CmpOp : std::uint8_t { Eq, Lt, Le, Gt, Ge };

// A vertex of a fused counting operator must have `property` compare with
// `value` by `cmp`.
struct VertexPred {
  std::string property;
  CmpOp cmp = CmpOp::Eq;
  syntax::Expr value;
  friend bool operator==(const VertexPred&, const VertexPred&) = default;
};

// Keep only `bound` groups: the largest counts when `descending`, else the
// smallest.
struct CountWindow {
  std::uint64_t bound = 0;
  bool descending = false;
  friend bool operator==(const CountWindow&, const CountWindow&) = default;
};

// One equality condition (property name, value) of a vector top-k.
using PropEntry = std::pair<std::string, syntax::Expr>;

// A column reference: the expression that reads the value bound under `name`.
inline syntax::Expr column_ref(std::string name) { return syntax::Expr::variable(std::move(name)); }

}  // namespace kavrodb::plan
