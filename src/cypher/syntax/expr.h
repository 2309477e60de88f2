// The expression tree `Expr`, read by every stage after the parser: semantic
// checks, evaluator, planner, executors, procedures.
//
// Trees are plain values: a node owns its children exclusively, copies are
// deep, equality is structural, destruction never recurses deeply (a tree of
// any depth is released with an explicit work list). Copies and comparisons
// do recurse; the parse entry's nesting limit bounds parsed trees to a few
// thousand levels, and ParsedQuery::deep marks those that need a large stack.
//
// Shapes every parsed tree has:
//  - A bare variable is Prop{variable, ""} (empty key). A property read on a
//    bare variable is Prop{variable, key}; a property read on anything else is
//    Subscript{expr, Literal Str key}: a.b.c is Subscript(Prop(a,b), 'c').
//  - Names (variables, keys, labels, parameters, functions) are stored exactly
//    as written; no keyword text is ever stored.
//  - Unary minus on a numeric literal folds into the literal (integers negate
//    with wrap-around, "__neg_min_int__" becomes INT64_MIN); on anything else
//    it is BinaryOp{Sub, Literal Int 0, operand}.
//  - Synthetic calls (FunctionCall with these names): "__in__", "__contains__",
//    "__starts_with__", "__ends_with__", "__regex__" (operators, args left then
//    right); "__list__" (list literal, one arg per element); "__map__" (map
//    literal: per entry in written order, the key as Literal Str then the
//    value); "__grouped__" (a comparison written in parentheses, one arg);
//    "__neg_min_int__" (the literal 9223372036854775808 without a unary minus,
//    no args); "__star__" (the * item of RETURN / WITH, no args).
//  - Case holds at least one arm.
//  - A label predicate on a bare variable is HasLabel; further labels join as
//    BinaryOp And(expr so far, HasLabel). On anything else the HasLabel's
//    variable is `kInvalidLabelPredicate`, which the semantic checks reject.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/syntax/box.h"

namespace kavrodb::syntax {

struct Expr;
struct Pattern;  // cypher/syntax/pattern.h (included at the end of this file)

// The variable of a HasLabel made for a label predicate on something that is
// not a variable (two blanks before and after).
inline constexpr std::string_view kInvalidLabelPredicate = "  invalid label predicate  ";

// A constant. Variant order: Str, Int, Float, Bool, Null, List.
struct Literal {
  using List = std::vector<Literal>;
  struct Null {
    friend bool operator==(Null, Null) { return true; }
  };
  enum class Kind : std::uint8_t { Str, Int, Float, Bool, Null, List };

  std::variant<std::string, std::int64_t, double, bool, Null, List> value = Null{};

  static Literal str(std::string s) { return Literal{std::move(s)}; }
  static Literal integer(std::int64_t v) { return Literal{v}; }
  static Literal float_(double v) { return Literal{v}; }
  static Literal boolean(bool b) { return Literal{b}; }
  static Literal null() { return Literal{Null{}}; }

  Kind kind() const { return static_cast<Kind>(value.index()); }
  // Floats compare numerically (0.0 == -0.0, NaN equals nothing).
  friend bool operator==(const Literal&, const Literal&) = default;
};

// Binary operators, one byte, in this order.
enum class BinOp : std::uint8_t { Eq, Ne, Lt, Gt, Le, Ge, And, Or, Xor, Add, Sub, Mul, Div, Mod, Pow };

enum class QuantifierKind : std::uint8_t { All, Any, None, Single };

// The aggregate of an Agg node. The aggregated expression is Agg::arg; for the
// percentile kinds `percentile` holds the second argument (never empty then)
// and `distinct` is false; for the others `percentile` is empty.
struct AggFunc {
  enum class Kind : std::uint8_t {
    Count, Sum, Avg, Min, Max, Collect, StDev, StDevP, PercentileDisc, PercentileCont
  };
  Kind kind = Kind::Count;
  bool distinct = false;
  Box<Expr> percentile;
  friend bool operator==(const AggFunc&, const AggFunc&);
};

// One WHEN ... THEN ... arm of CASE; both boxes are never empty.
struct CaseArm {
  Box<Expr> when;
  Box<Expr> then;
  friend bool operator==(const CaseArm&, const CaseArm&);
};

struct Expr {
  // Node kinds in declared order; `kind()` is the index of `node`.
  enum class Kind : std::uint8_t {
    Prop, Literal, Param, CountStar, Agg, Quantifier, FunctionCall, BinaryOp, IsNull,
    IsNotNull, Not, Case, Subscript, Slice, ListComprehension, PatternComprehension, Reduce,
    HasLabel
  };

  // A variable (key empty) or a property of a variable.
  struct Prop {
    std::string variable;
    std::string key;
    friend bool operator==(const Prop&, const Prop&) = default;
  };
  // $name (name without the dollar sign).
  struct Param { std::string name;  friend bool operator==(const Param&, const Param&) = default; };
  // COUNT(*).
  struct CountStar { friend bool operator==(const CountStar&, const CountStar&) = default; };
  // func(arg), e.g. count(DISTINCT x), percentileDisc(x, 0.5).
  struct Agg { AggFunc func; Box<Expr> arg;  friend bool operator==(const Agg&, const Agg&) = default; };
  // ALL/ANY/NONE/SINGLE(variable IN list WHERE predicate).
  struct Quantifier {
    QuantifierKind kind;
    std::string variable;
    Box<Expr> list;
    Box<Expr> predicate;
    friend bool operator==(const Quantifier&, const Quantifier&) = default;
  };
  // name(args...), also every synthetic call listed above.
  struct FunctionCall {
    std::string name;
    std::vector<Expr> args;
    friend bool operator==(const FunctionCall&, const FunctionCall&) = default;
  };
  struct BinaryOp {
    BinOp op;
    Box<Expr> left;
    Box<Expr> right;
    friend bool operator==(const BinaryOp&, const BinaryOp&) = default;
  };
  struct IsNull { Box<Expr> operand;  friend bool operator==(const IsNull&, const IsNull&) = default; };
  struct IsNotNull {
    Box<Expr> operand;
    friend bool operator==(const IsNotNull&, const IsNotNull&) = default;
  };
  // NOT operand; also NOT IN / NOT CONTAINS / NOT STARTS WITH / NOT ENDS WITH
  // around their synthetic call.
  struct Not { Box<Expr> operand;  friend bool operator==(const Not&, const Not&) = default; };
  // subject and else_expr optional (may be empty boxes); at least one arm.
  struct Case {
    Box<Expr> subject;
    std::vector<CaseArm> arms;
    Box<Expr> else_expr;
    friend bool operator==(const Case&, const Case&) = default;
  };
  // expr[index]; also a property read on a non-variable (index = Str literal).
  struct Subscript {
    Box<Expr> expr;
    Box<Expr> index;
    friend bool operator==(const Subscript&, const Subscript&) = default;
  };
  // expr[start..end]; start and end optional.
  struct Slice {
    Box<Expr> expr;
    Box<Expr> start;
    Box<Expr> end;
    friend bool operator==(const Slice&, const Slice&) = default;
  };
  // [variable IN list WHERE predicate | transform]; predicate and transform
  // optional. Also FILTER (predicate only) and EXTRACT.
  struct ListComprehension {
    std::string variable;
    Box<Expr> list;
    Box<Expr> predicate;
    Box<Expr> transform;
    friend bool operator==(const ListComprehension&, const ListComprehension&) = default;
  };
  // [pattern WHERE predicate | transform]; predicate optional.
  struct PatternComprehension {
    Box<Pattern> pattern;
    Box<Expr> predicate;
    Box<Expr> transform;
    friend bool operator==(const PatternComprehension&, const PatternComprehension&) = default;
  };
  // reduce(accumulator = initial, variable IN list | expression).
  struct Reduce {
    std::string accumulator;
    Box<Expr> initial;
    std::string variable;
    Box<Expr> list;
    Box<Expr> expression;
    friend bool operator==(const Reduce&, const Reduce&) = default;
  };
  // variable:label.
  struct HasLabel {
    std::string variable;
    std::string label;
    friend bool operator==(const HasLabel&, const HasLabel&) = default;
  };

  using Node = std::variant<Prop, Literal, Param, CountStar, Agg, Quantifier, FunctionCall, BinaryOp,
                            IsNull, IsNotNull, Not, Case, Subscript, Slice, ListComprehension,
                            PatternComprehension, Reduce, HasLabel>;

  Node node;

  // The Null literal. Defined out of line: building the variant needs every
  // alternative's destructor, and so a complete Pattern.
  Expr();
  template <typename T>
    requires is_variant_alternative<std::decay_t<T>, Node>::value
  Expr(T&& n) : node(std::forward<T>(n)) {}

  Expr(const Expr&);
  Expr(Expr&&) noexcept;
  Expr& operator=(const Expr&);
  Expr& operator=(Expr&&) noexcept;
  // Releases the whole tree without deep recursion.
  ~Expr();

  Kind kind() const { return static_cast<Kind>(node.index()); }
  template <typename T> bool is() const { return std::holds_alternative<T>(node); }
  template <typename T> T& as() { return std::get<T>(node); }
  template <typename T> const T& as() const { return std::get<T>(node); }
  template <typename T> T* get_if() { return std::get_if<T>(&node); }
  template <typename T> const T* get_if() const { return std::get_if<T>(&node); }

  // Builders for the common shapes.
  static Expr variable(std::string name) { return Prop{std::move(name), {}}; }
  static Expr property(std::string variable, std::string key) {
    return Prop{std::move(variable), std::move(key)};
  }
  static Expr literal(Literal l) { return Expr(std::move(l)); }
  static Expr integer(std::int64_t v) { return Literal::integer(v); }
  static Expr string(std::string s) { return Literal::str(std::move(s)); }
  static Expr null() { return Literal::null(); }
  static Expr call(std::string name, std::vector<Expr> args = {}) {
    return FunctionCall{std::move(name), std::move(args)};
  }
  static Expr binary(BinOp op, Expr left, Expr right) {
    return BinaryOp{op, Box<Expr>(std::move(left)), Box<Expr>(std::move(right))};
  }

  // True for FunctionCall nodes with this exact name.
  bool is_call(std::string_view name) const;

  // Structural equality, deep.
  friend bool operator==(const Expr& a, const Expr& b);
};

// A label test v:L1:...:Lk as the parser joins it: a HasLabel, or
// And(test, HasLabel) with the same variable throughout. Both point into the
// tree it was read from; the labels are in written order.
struct LabelTest {
  const std::string* variable = nullptr;
  std::vector<const std::string*> labels;
};
// The label test `e` is (also when its labels were written as separate
// conjuncts, n:A AND n:B), or none.
std::optional<LabelTest> label_test(const Expr& e);

// Name of a binary operator ("Eq", "Add", ...), as printed by debug renderings.
std::string_view bin_op_name(BinOp op);

}  // namespace kavrodb::syntax

#include "cypher/syntax/pattern.h"
