// The expression grammar: an operator-precedence loop over atoms extended by
// accessor chains. Alternatives are tried in a fixed order from the same
// token; the first that completes wins and nothing commits.
#include <climits>
#include <cstdint>

#include "cypher/syntax/grammar.h"

namespace kavrodb::syntax::parser {
namespace {

using K = TokenKind;

// Shares one scale with `2 * InfixOp::power`, which runs from 20 for OR to 36 for `^`; the
// constants here are compared with that doubled value or passed as the minimum. This one admits
// every operator.
constexpr std::int32_t kLowest = INT32_MIN;
// Falls between AND (24) and the comparisons (28), so `NOT a = b AND c` reads as `(NOT (a = b))
// AND c`.
constexpr std::int32_t kNotPower = 26;
// Above IN and the string tests (30) but below `+` (32): `a = b IS NULL` reads as `a = (b IS
// NULL)`, while `a + b IS NULL` reads as `(a + b) IS NULL`.
constexpr std::int32_t kIsNullPower = 31;
// Exceeds `^` (36), so the operand of a unary minus takes in no infix operator: `-a ^ b` is `(-a)
// ^ b`. Accessors still bind tighter, because the operand gets its chain first: `-a.b` is
// `-(a.b)`.
constexpr std::int32_t kNegPower = 38;

// Reads one operand, then absorbs the operators that follow while they bind at least as tightly as
// `min_power`. On failure the position is restored; an operator that is refused or lacks its right
// side stays unread for the caller. A prefix `-` or NOT is accepted at any `min_power`, so `a +
// NOT b = c` reads as `a + (NOT (b = c))`.
std::optional<Expr> pratt(Input& in, std::int32_t min_power);
std::optional<Expr> atom(Input& in);

Box<Expr> box(Expr e) { return Box<Expr>(std::move(e)); }

// Depends on the declaration order of BinOp: any operator up to Ge counts as a comparison. `=~` is
// built as a call, so it does not count.
bool is_comparison(const Expr& e) {
  const auto* b = e.get_if<Expr::BinaryOp>();
  return b != nullptr && b->op <= BinOp::Ge;
}

// Unary minus: folds into numeric literals; INT64_MIN negates to itself.
Expr negate(Expr x) {
  if (auto* lit = x.get_if<Literal>()) {
    // Subtracting in unsigned arithmetic wraps, where negating INT64_MIN as a signed value would
    // be undefined behaviour.
    if (auto* i = std::get_if<std::int64_t>(&lit->value))
      return Literal::integer(static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(*i)));
    if (auto* f = std::get_if<double>(&lit->value)) return Literal::float_(-*f);
  }
  // `literal` emits this marker call for an integer token holding INT64_MIN. Under a minus it
  // becomes the real literal here; with no minus directly applied, the marker stays in the tree.
  if (x.is_call("__neg_min_int__")) return Literal::integer(INT64_MIN);
  // Other operands, including non-numeric literals, have no folded form and become `0 - x`.
  return Expr::binary(BinOp::Sub, Expr::integer(0), std::move(x));
}

// ---- accessor chain ----

Expr fold_label(Expr e, std::string label) {
  // A Prop with an empty key stands for a bare variable, so the first label of `n:A` replaces it
  // with a HasLabel test.
  if (auto* p = e.get_if<Expr::Prop>(); p && p->key.empty())
    return Expr::HasLabel{p->variable, std::move(label)};
  // Used when the label follows something that names no variable, as in `n.x:A`. The parse still
  // succeeds and the invalid name travels in the tree.
  std::string var(kInvalidLabelPredicate);
  if (auto* h = e.get_if<Expr::HasLabel>()) {
    var = h->variable;
  } else if (auto* b = e.get_if<Expr::BinaryOp>(); b && b->op == BinOp::And) {
    // Later labels extend a left-leaning AND, whose right side holds the variable: `n:A:B:C`
    // becomes `(n:A AND n:B) AND n:C`. The name is copied out because `e` is moved into the new
    // node below.
    if (auto* h2 = b->right->get_if<Expr::HasLabel>()) var = h2->variable;
  }
  return Expr::binary(BinOp::And, std::move(e), Expr::HasLabel{std::move(var), std::move(label)});
}

// Parses `[index]` or a slice with either bound left out (`[..]`, `[1..]`, `[..3]`). The base
// expression box is left empty; `accessor_chain` fills it once the whole bracket has matched.
std::optional<Expr> bracket_accessor(Input& in, Expr& e) {
  if (!in.token(K::LBrack)) return std::nullopt;
  std::optional<Expr> result;
  if (in.token(K::DotDot)) {
    std::size_t after = in.pos;
    auto end = expression(in);
    if (!end) in.pos = after;
    result = Expr::Slice{Box<Expr>(), Box<Expr>(), end ? box(std::move(*end)) : Box<Expr>()};
  } else {
    auto x = expression(in);
    if (!x) return std::nullopt;
    std::size_t after_x = in.pos;
    if (in.token(K::DotDot)) {
      std::size_t after = in.pos;
      auto y = expression(in);
      if (!y) in.pos = after;
      result = Expr::Slice{Box<Expr>(), box(std::move(*x)), y ? box(std::move(*y)) : Box<Expr>()};
    } else {
      in.pos = after_x;
      result = Expr::Subscript{Box<Expr>(), box(std::move(*x))};
    }
  }
  if (!in.token(K::RBrack)) return std::nullopt;
  return result;
}

// Extends `e` to the left-nested chain of accessors that follows it and cannot fail: an accessor
// that does not complete is left unread and `e` is returned as built so far.
Expr accessor_chain(Input& in, Expr e) {
  while (true) {
    std::size_t q = in.pos;
    if (in.token(K::Dot)) {
      if (auto key = in.ident()) {
        // Only the first key on a bare variable makes a Prop; later keys become string subscripts.
        // `a.b.c` is therefore `Subscript(Prop{a, b}, "c")`.
        if (auto* p = e.get_if<Expr::Prop>(); p && p->key.empty()) {
          e = Expr::Prop{std::move(p->variable), std::move(*key)};
        } else {
          e = Expr::Subscript{box(std::move(e)), box(Expr::string(std::move(*key)))};
        }
        continue;
      }
    }
    in.pos = q;
    // `e` is moved only after the bracket has parsed, so a failed attempt leaves it intact for the
    // next test.
    if (auto acc = attempt(in, [&] { return bracket_accessor(in, e); })) {
      if (auto* s = acc->get_if<Expr::Subscript>()) {
        s->expr = box(std::move(e));
      } else {
        acc->as<Expr::Slice>().expr = box(std::move(e));
      }
      e = std::move(*acc);
      continue;
    }
    in.pos = q;
    if (in.token(K::Colon)) {
      if (auto label = in.ident()) {
        e = fold_label(std::move(e), std::move(*label));
        continue;
      }
    }
    // Gives back a `:` with no name after it, which may belong to the caller.
    in.pos = q;
    return e;
  }
}

// ---- infix operators ----

enum class Fold : std::uint8_t { Binary, Call, NotCall };

// `fold` decides which fields count: Binary uses `op`, while Call and NotCall use `name` and
// ignore `op`. A higher `power` binds tighter, and `infix_step` doubles it before comparing.
struct InfixOp {
  std::int32_t power;
  Fold fold;
  BinOp op;
  const char* name;
};

// Matches one infix operator at the current position, in table order.
std::optional<InfixOp> match_infix(Input& in) {
  auto tok = [&](K k, InfixOp op) -> std::optional<InfixOp> {
    if (in.token(k)) return op;
    return std::nullopt;
  };
  // Matches all the words or consumes nothing. The restore matters for sequences that share a
  // first word: after `NOT` fails to continue with IN, CONTAINS must again start from `NOT`.
  auto words = [&](std::initializer_list<std::string_view> ws, InfixOp op) -> std::optional<InfixOp> {
    std::size_t start = in.pos;
    for (auto w : ws) {
      if (!in.keyword(w)) {
        in.pos = start;
        return std::nullopt;
      }
    }
    return op;
  };
  if (auto o = tok(K::Caret, {18, Fold::Binary, BinOp::Pow, nullptr})) return o;
  if (auto o = tok(K::Star, {17, Fold::Binary, BinOp::Mul, nullptr})) return o;
  if (auto o = tok(K::Slash, {17, Fold::Binary, BinOp::Div, nullptr})) return o;
  if (auto o = tok(K::Percent, {17, Fold::Binary, BinOp::Mod, nullptr})) return o;
  if (auto o = tok(K::Plus, {16, Fold::Binary, BinOp::Add, nullptr})) return o;
  if (auto o = tok(K::Minus, {16, Fold::Binary, BinOp::Sub, nullptr})) return o;
  static constexpr std::pair<K, BinOp> kComparisons[] = {{K::Eq, BinOp::Eq}, {K::Ne, BinOp::Ne},
                                                         {K::Le, BinOp::Le}, {K::Ge, BinOp::Ge},
                                                         {K::Lt, BinOp::Lt}, {K::Gt, BinOp::Gt}};
  for (auto [k, op] : kComparisons)
    if (auto o = tok(k, {14, Fold::Binary, op, nullptr})) return o;
  if (auto o = tok(K::RegexEq, {14, Fold::Call, BinOp::Eq, "__regex__"})) return o;
  // One step above the comparisons, so `a = b IN c` reads as `a = (b IN c)`.
  if (auto o = words({"IN"}, {15, Fold::Call, BinOp::Eq, "__in__"})) return o;
  if (auto o = words({"NOT", "IN"}, {15, Fold::NotCall, BinOp::Eq, "__in__"})) return o;
  if (auto o = words({"CONTAINS"}, {15, Fold::Call, BinOp::Eq, "__contains__"})) return o;
  if (auto o = words({"NOT", "CONTAINS"}, {15, Fold::NotCall, BinOp::Eq, "__contains__"})) return o;
  if (auto o = words({"STARTS", "WITH"}, {15, Fold::Call, BinOp::Eq, "__starts_with__"})) return o;
  if (auto o = words({"NOT", "STARTS", "WITH"}, {15, Fold::NotCall, BinOp::Eq, "__starts_with__"})) return o;
  if (auto o = words({"ENDS", "WITH"}, {15, Fold::Call, BinOp::Eq, "__ends_with__"})) return o;
  if (auto o = words({"NOT", "ENDS", "WITH"}, {15, Fold::NotCall, BinOp::Eq, "__ends_with__"})) return o;
  if (auto o = words({"AND"}, {12, Fold::Binary, BinOp::And, nullptr})) return o;
  if (auto o = words({"XOR"}, {11, Fold::Binary, BinOp::Xor, nullptr})) return o;
  if (auto o = words({"OR"}, {10, Fold::Binary, BinOp::Or, nullptr})) return o;
  return std::nullopt;
}

// Applies one infix operator to `left` when one is admitted at `min_power`.
bool infix_step(Input& in, Expr& left, std::int32_t min_power) {
  std::size_t p0 = in.pos;
  auto op = match_infix(in);
  if (!op) return false;
  // The operator has already been consumed when its power is checked, so a refusal must put it
  // back for an enclosing `pratt` call to take.
  if (2 * op->power < min_power) {
    in.pos = p0;
    return false;
  }
  // The extra 1 makes every operator left-associative, `^` included. In `a - b - c` the right side
  // is parsed at 33, the second `-` offers 32 and is refused, and the outer loop then builds `(a -
  // b) - c`.
  auto right = pratt(in, 2 * op->power + 1);
  if (!right) {
    in.pos = p0;
    return false;
  }
  switch (op->fold) {
    case Fold::Binary:
      left = Expr::binary(op->op, std::move(left), std::move(*right));
      break;
    case Fold::Call: {
      // Filled by push_back because a braced initializer list would copy the trees instead of
      // moving them.
      std::vector<Expr> args;
      args.reserve(2);
      args.push_back(std::move(left));
      args.push_back(std::move(*right));
      left = Expr::call(op->name, std::move(args));
      break;
    }
    case Fold::NotCall: {
      std::vector<Expr> args;
      args.reserve(2);
      args.push_back(std::move(left));
      args.push_back(std::move(*right));
      left = Expr::Not{box(Expr::call(op->name, std::move(args)))};
      break;
    }
  }
  return true;
}

// ---- the operator-precedence loop ----

std::optional<Expr> pratt(Input& in, std::int32_t min_power) {
  // Nested operands and prefix operators recurse through here without passing `expression`, so a
  // long run such as `NOT NOT NOT x` needs its own stack check.
  check_stack();
  const std::size_t p0 = in.pos;
  std::optional<Expr> left;
  if (in.token(K::Minus)) {
    if (auto x = pratt(in, kNegPower)) left = negate(std::move(*x));
  }
  // A prefix operator whose operand failed is rewound and its token offered to the next form,
  // ending with the atoms.
  if (!left) {
    in.pos = p0;
    if (in.keyword("NOT")) {
      if (auto x = pratt(in, kNotPower)) left = Expr::Not{box(std::move(*x))};
    }
  }
  if (!left) {
    in.pos = p0;
    auto a = atom(in);
    if (!a) {
      in.pos = p0;
      return std::nullopt;
    }
    // Only atoms get a chain here; the operand of a prefix operator has already taken its
    // accessors in the nested call.
    left = accessor_chain(in, std::move(*a));
  }
  while (true) {
    std::size_t p1 = in.pos;
    // IS NULL is a postfix operator with no right operand, so it is handled outside `infix_step`.
    // The loop lets it repeat and lets infix operators follow it.
    if (kIsNullPower >= min_power && in.keyword("IS")) {
      bool negated = in.keyword("NOT");
      if (in.keyword("NULL")) {
        if (negated) {
          left = Expr::IsNotNull{box(std::move(*left))};
        } else {
          left = Expr::IsNull{box(std::move(*left))};
        }
        continue;
      }
      in.pos = p1;
    }
    if (infix_step(in, *left, min_power)) continue;
    in.pos = p1;
    return left;
  }
}

// ---- atoms ----

std::optional<Expr> count_star(Input& in) {
  if (in.keyword("COUNT") && in.token(K::LParen) && in.token(K::Star) && in.token(K::RParen))
    return Expr(Expr::CountStar{});
  return std::nullopt;
}

// `word(variable IN list WHERE predicate)`. The variable and IN are matched by hand, since
// `expression` would read `x IN xs` as a membership test; WHERE is mandatory.
std::optional<Expr> quantifier(Input& in) {
  static constexpr std::pair<std::string_view, QuantifierKind> kWords[] = {
      {"ALL", QuantifierKind::All}, {"ANY", QuantifierKind::Any}, {"NONE", QuantifierKind::None},
      {"SINGLE", QuantifierKind::Single}};
  std::optional<QuantifierKind> kind;
  for (auto [w, k] : kWords) {
    if (in.keyword(w)) {
      kind = k;
      break;
    }
  }
  if (!kind || !in.token(K::LParen)) return std::nullopt;
  auto var = in.ident();
  if (!var || !in.keyword("IN")) return std::nullopt;
  auto list = expression(in);
  if (!list || !in.keyword("WHERE")) return std::nullopt;
  auto pred = expression(in);
  if (!pred || !in.token(K::RParen)) return std::nullopt;
  return Expr(Expr::Quantifier{*kind, std::move(*var), box(std::move(*list)), box(std::move(*pred))});
}

// Handles both the form with a subject and the form without. At least one complete WHEN/THEN arm
// is required, and an absent subject or ELSE leaves its box empty.
std::optional<Expr> case_expression(Input& in) {
  if (!in.keyword("CASE")) return std::nullopt;
  Expr::Case c;
  std::size_t after_case = in.pos;
  // Without this look-ahead the first WHEN of a subjectless CASE would be offered to `expression`
  // as the subject.
  if (!(in.peek() && in.peek()->is_ident_eq("when"))) {
    if (auto subject = expression(in)) {
      c.subject = box(std::move(*subject));
    } else {
      in.pos = after_case;
    }
  }
  while (true) {
    std::size_t arm_start = in.pos;
    std::optional<Expr> when, then;
    if (in.keyword("WHEN") && (when = expression(in)) && in.keyword("THEN") && (then = expression(in))) {
      c.arms.push_back(CaseArm{box(std::move(*when)), box(std::move(*then))});
      continue;
    }
    // An incomplete arm is rewound whole; as neither ELSE nor END then matches at WHEN, the CASE
    // fails.
    in.pos = arm_start;
    break;
  }
  if (c.arms.empty()) return std::nullopt;
  std::size_t before_else = in.pos;
  if (in.keyword("ELSE")) {
    if (auto e = expression(in)) {
      c.else_expr = box(std::move(*e));
    } else {
      in.pos = before_else;
    }
  }
  if (!in.keyword("END")) return std::nullopt;
  return Expr(std::move(c));
}

// `| expression` of a comprehension, when present and complete; otherwise
// nothing is consumed.
Box<Expr> optional_transform(Input& in) {
  std::size_t start = in.pos;
  if (in.token(K::Pipe)) {
    if (auto t = expression(in)) return box(std::move(*t));
  }
  in.pos = start;
  return {};
}

// WHERE predicate, optional; restores the position when incomplete.
Box<Expr> optional_where(Input& in) {
  std::size_t start = in.pos;
  if (in.keyword("WHERE")) {
    if (auto p = expression(in)) return box(std::move(*p));
  }
  in.pos = start;
  return {};
}

// Parses what follows `[`: an optional `name =`, a pattern, an optional WHERE and a mandatory `|
// transform`. The mandatory pipe separates it from a list literal such as `[(a)]`.
std::optional<Expr> pattern_comprehension(Input& in) {
  Pattern pattern;
  std::size_t start = in.pos;
  if (auto name = in.ident(); name && in.token(K::Eq)) {
    pattern.path_variable = std::move(*name);
  } else {
    in.pos = start;
  }
  auto node = node_pattern(in);
  if (!node) return std::nullopt;
  pattern.node = std::move(*node);
  pattern.rels = relationship_chain(in);
  Box<Expr> predicate = optional_where(in);
  if (!in.token(K::Pipe)) return std::nullopt;
  auto transform = expression(in);
  if (!transform || !in.token(K::RBrack)) return std::nullopt;
  return Expr(Expr::PatternComprehension{Box<Pattern>(std::move(pattern)), std::move(predicate),
                                         box(std::move(*transform))});
}

// WHERE and the transform are both optional, so `[x IN xs]` is already a comprehension and leaves
// both boxes empty.
std::optional<Expr> list_comprehension(Input& in) {
  auto var = in.ident();
  if (!var || !in.keyword("IN")) return std::nullopt;
  auto list = expression(in);
  if (!list) return std::nullopt;
  Box<Expr> predicate = optional_where(in);
  Box<Expr> transform = optional_transform(in);
  if (!in.token(K::RBrack)) return std::nullopt;
  return Expr(Expr::ListComprehension{std::move(*var), box(std::move(*list)), std::move(predicate),
                                      std::move(transform)});
}

std::optional<Expr> list_literal(Input& in) {
  auto elements = collect_expressions(in, K::Comma, 0, true);
  if (!elements || !in.token(K::RBrack)) return std::nullopt;
  return Expr::call("__list__", std::move(*elements));
}

// The comprehension must be tried before the literal, which would accept `[x IN xs]` as a list
// holding one membership test. `[(x IN xs)]` does give that list.
std::optional<Expr> bracketed_expression(Input& in) {
  if (!in.token(K::LBrack)) return std::nullopt;
  if (auto e = attempt(in, [&] { return pattern_comprehension(in); })) return e;
  if (auto e = attempt(in, [&] { return list_comprehension(in); })) return e;
  return list_literal(in);
}

// Flattens entries into alternating key and value arguments: `{a: 1, b: 2}` becomes `__map__("a",
// 1, "b", 2)`. Order and duplicate keys are kept, and `{}` gives a call without arguments.
std::optional<Expr> map_literal(Input& in) {
  if (!in.token(K::LBrace)) return std::nullopt;
  std::vector<Expr> args;
  while (true) {
    std::size_t before_sep = in.pos;
    if (!args.empty() && !in.token(K::Comma)) {
      in.pos = before_sep;
      break;
    }
    std::size_t before_item = in.pos;
    auto key = in.ident();
    std::optional<Expr> value;
    if (key && in.token(K::Colon) && (value = expression(in))) {
      args.push_back(Expr::string(std::move(*key)));
      args.push_back(std::move(*value));
      continue;
    }
    in.pos = before_item;  // a trailing comma is consumed and dropped
    break;
  }
  if (!in.token(K::RBrace)) return std::nullopt;
  return Expr::call("__map__", std::move(args));
}

// Takes exactly one argument, optionally after DISTINCT. With another argument count, as in
// `min(a, b)`, it fails and `atom` goes on to the ordinary call forms.
std::optional<Expr> aggregate_call(Input& in) {
  static constexpr std::pair<std::string_view, AggFunc::Kind> kWords[] = {
      {"COUNT", AggFunc::Kind::Count}, {"SUM", AggFunc::Kind::Sum},      {"AVG", AggFunc::Kind::Avg},
      {"MIN", AggFunc::Kind::Min},     {"MAX", AggFunc::Kind::Max},      {"COLLECT", AggFunc::Kind::Collect},
      {"STDEV", AggFunc::Kind::StDev}, {"STDEVP", AggFunc::Kind::StDevP}};
  std::optional<AggFunc::Kind> kind;
  for (auto [w, k] : kWords) {
    if (in.keyword(w)) {
      kind = k;
      break;
    }
  }
  if (!kind || !in.token(K::LParen)) return std::nullopt;
  bool distinct = in.keyword("DISTINCT");
  auto arg = expression(in);
  if (!arg || !in.token(K::RParen)) return std::nullopt;
  return Expr(Expr::Agg{AggFunc{*kind, distinct, {}}, box(std::move(*arg))});
}

// The second argument is stored inside the AggFunc and the first as the aggregate's own argument;
// DISTINCT is not read here.
std::optional<Expr> percentile_call(Input& in) {
  AggFunc::Kind kind;
  if (in.keyword("PERCENTILEDISC")) {
    kind = AggFunc::Kind::PercentileDisc;
  } else if (in.keyword("PERCENTILECONT")) {
    kind = AggFunc::Kind::PercentileCont;
  } else {
    return std::nullopt;
  }
  if (!in.token(K::LParen)) return std::nullopt;
  auto arg = expression(in);
  if (!arg || !in.token(K::Comma)) return std::nullopt;
  auto pct = expression(in);
  if (!pct || !in.token(K::RParen)) return std::nullopt;
  return Expr(Expr::Agg{AggFunc{kind, false, box(std::move(*pct))}, box(std::move(*arg))});
}

// `word ( variable IN list` shared by FILTER and EXTRACT.
std::optional<std::pair<std::string, Expr>> iteration_head(Input& in, std::string_view word) {
  if (!in.keyword(word) || !in.token(K::LParen)) return std::nullopt;
  auto var = in.ident();
  if (!var || !in.keyword("IN")) return std::nullopt;
  auto list = expression(in);
  if (!list) return std::nullopt;
  return std::make_pair(std::move(*var), std::move(*list));
}

// Builds the same node as `[x IN list WHERE p]`, with an empty transform, so later passes see no
// separate filter form.
std::optional<Expr> filter_form(Input& in) {
  auto head = iteration_head(in, "FILTER");
  if (!head || !in.keyword("WHERE")) return std::nullopt;
  auto pred = expression(in);
  if (!pred || !in.token(K::RParen)) return std::nullopt;
  return Expr(Expr::ListComprehension{std::move(head->first), box(std::move(head->second)),
                                      box(std::move(*pred)), Box<Expr>()});
}

// Shares the ListComprehension node with the bracketed form. Both tails are optional, so
// `extract(x IN xs)` is accepted.
std::optional<Expr> extract_form(Input& in) {
  auto head = iteration_head(in, "EXTRACT");
  if (!head) return std::nullopt;
  Box<Expr> predicate = optional_where(in);
  Box<Expr> transform = optional_transform(in);
  if (!in.token(K::RParen)) return std::nullopt;
  return Expr(Expr::ListComprehension{std::move(head->first), box(std::move(head->second)),
                                      std::move(predicate), std::move(transform)});
}

// `REDUCE(acc = init, variable IN list | body)`, with every part mandatory.
std::optional<Expr> reduce_form(Input& in) {
  if (!in.keyword("REDUCE") || !in.token(K::LParen)) return std::nullopt;
  auto acc = in.ident();
  if (!acc || !in.token(K::Eq)) return std::nullopt;
  auto init = expression(in);
  if (!init || !in.token(K::Comma)) return std::nullopt;
  auto var = in.ident();
  if (!var || !in.keyword("IN")) return std::nullopt;
  auto list = expression(in);
  if (!list || !in.token(K::Pipe)) return std::nullopt;
  auto body = expression(in);
  if (!body || !in.token(K::RParen)) return std::nullopt;
  return Expr(Expr::Reduce{std::move(*acc), box(std::move(*init)), std::move(*var), box(std::move(*list)),
                           box(std::move(*body))});
}

// `( arguments )` of both call forms.
std::optional<std::vector<Expr>> call_arguments(Input& in) {
  if (!in.token(K::LParen)) return std::nullopt;
  auto args = collect_expressions(in, K::Comma, 0, true);
  if (!args || !in.token(K::RParen)) return std::nullopt;
  return args;
}

// Needs at least one dot and joins the parts into one name, so `a.b.c(1)` calls `a.b.c`. It fails
// without an argument list, leaving `a.b` to be read as a variable with an accessor.
std::optional<Expr> dotted_function_call(Input& in) {
  auto first = in.ident();
  if (!first) return std::nullopt;
  auto rest = collect_names(in, K::Dot, 1);
  if (!rest) return std::nullopt;
  auto args = call_arguments(in);
  if (!args) return std::nullopt;
  std::string name = std::move(*first);
  for (auto& part : *rest) name += "." + part;
  return Expr::call(std::move(name), std::move(*args));
}

std::optional<Expr> function_call(Input& in) {
  auto name = in.ident();
  if (!name) return std::nullopt;
  auto args = call_arguments(in);
  if (!args) return std::nullopt;
  return Expr::call(std::move(*name), std::move(*args));
}

std::optional<Expr> literal(Input& in) {
  const Token* t = in.peek();
  std::optional<Expr> result;
  if (t && t->kind == K::Integer) {
    ++in.pos;
    if (t->integer == INT64_MIN) return Expr::call("__neg_min_int__");
    return Expr::integer(t->integer);
  }
  if (t && t->kind == K::Float) {
    ++in.pos;
    return Expr::literal(Literal::float_(t->number));
  }
  if (t && t->kind == K::Str) {
    ++in.pos;
    return Expr::string(t->text);
  }
  // Records one failure for the three token kinds tested directly above, which bypass
  // `Input::token`; the keyword tests below record their own.
  in.miss();
  if (in.keyword("TRUE")) return Expr::literal(Literal::boolean(true));
  if (in.keyword("FALSE")) return Expr::literal(Literal::boolean(false));
  if (in.keyword("NULL")) return Expr::null();
  return std::nullopt;
}

std::optional<Expr> parameter(Input& in) {
  if (const Token* t = in.peek(); t && t->kind == K::Param) {
    ++in.pos;
    return Expr(Expr::Param{t->text});
  }
  in.miss();
  return std::nullopt;
}

std::optional<Expr> variable(Input& in) {
  auto name = in.ident();
  if (!name) return std::nullopt;
  return Expr::variable(std::move(*name));
}

std::optional<Expr> parenthesised_expression(Input& in) {
  if (!in.token(K::LParen)) return std::nullopt;
  auto inner = expression(in);
  if (!inner || !in.token(K::RParen)) return std::nullopt;
  // Marks explicit parentheses around a comparison, which the tree would otherwise lose: `(a < b)
  // < c` and `a < b < c` would both be the same nested BinaryOp. Other parenthesised expressions
  // are returned unwrapped.
  if (is_comparison(*inner)) {
    std::vector<Expr> args;
    args.push_back(std::move(*inner));
    return Expr::call("__grouped__", std::move(args));
  }
  return inner;
}

std::optional<Expr> atom(Input& in) {
  using Alt = std::optional<Expr> (*)(Input&);
  // Order matters where forms overlap. Aggregates and EXTRACT precede `function_call`, which would
  // accept `sum(x)` as a plain call; both call forms precede `variable`, which would stop after
  // the name and leave the arguments unread.
  static constexpr Alt kAlternatives[] = {
      count_star,     quantifier,  case_expression, bracketed_expression,   map_literal, aggregate_call,
      percentile_call, filter_form, extract_form,   reduce_form,            dotted_function_call,
      function_call,  literal,     parameter,       variable,               parenthesised_expression};
  for (Alt alt : kAlternatives) {
    if (auto e = attempt(in, [&] { return alt(in); })) return e;
  }
  return std::nullopt;
}

}  // namespace

// The memo is keyed by position alone, which works because this entry parses at the lowest power;
// `pratt` results also depend on `min_power` and are not stored. It keeps backtracking from
// multiplying: in `min(min(min(a, b), c), d)` each level reads its first argument as an aggregate,
// fails at the comma and reads it again as a call, which would double the work per level.
std::optional<Expr> expression(Input& in) {
  check_stack();
  const std::size_t start = in.pos;
  {
    auto& entry = in.memo()[start];
    if (entry.visited) {
      // A known failure answers at once; its failed token tests were recorded on the first visit.
      if (!entry.ok) return std::nullopt;
      // A second visit finds success but no tree, so it parses again and stores a copy; from the
      // third visit on, the copy is returned and the position jumps to its end.
      if (entry.tree) {
        in.pos = entry.end;
        return *entry.tree;
      }
    }
  }
  auto result = pratt(in, kLowest);
  // The map may have grown during the nested parse: look the entry up again.
  auto& entry = in.memo()[start];
  bool seen_before = entry.visited;
  entry.visited = true;
  entry.ok = result.has_value();
  if (result) {
    entry.end = in.pos;
    // Keep a copy only for positions parsed a second time: sibling
    // alternatives re-reading one position are what needs the memo.
    if (seen_before) entry.tree = *result;
  } else {
    in.pos = start;
  }
  return result;
}

// Unlike `map_literal`, restores the position itself on failure, so callers need no `attempt`.
std::optional<PropertyMap> property_map(Input& in) {
  std::size_t start = in.pos;
  if (!in.token(K::LBrace)) return std::nullopt;
  PropertyMap map;
  // Counts the entries read, which decides whether a comma must come before the next one.
  std::size_t count = 0;
  while (true) {
    if (count > 0) {
      std::size_t before = in.pos;
      if (!in.token(K::Comma)) {
        in.pos = before;
        break;
      }
    }
    std::size_t entry_start = in.pos;
    auto key = in.ident();
    std::optional<Expr> value;
    if (key && in.token(K::Colon) && (value = expression(in))) {
      map.insert(std::move(*key), std::move(*value));
      ++count;
      continue;
    }
    // Rewinds to after the comma, not before it, so a trailing comma as in `{a: 1,}` is accepted.
    in.pos = entry_start;
    break;
  }
  if (!in.token(K::RBrace)) {
    in.pos = start;
    return std::nullopt;
  }
  return map;
}

// Reads items until one is missing; with `min` 0 an empty list is a success, not a nullopt. When
// too few items are found, those already read may stay consumed, so callers rely on an enclosing
// `attempt` to restore the position.
std::optional<std::vector<Expr>> collect_expressions(Input& in, TokenKind separator, std::size_t min,
                                                     bool trailing) {
  std::vector<Expr> items;
  while (true) {
    std::size_t before_sep = in.pos;
    if (!items.empty() && !in.token(separator)) {
      in.pos = before_sep;
      break;
    }
    auto item = expression(in);
    if (item) {
      items.push_back(std::move(*item));
      continue;
    }
    if (items.size() < min) {
      in.pos = before_sep;
      return std::nullopt;
    }
    // With `trailing` set, a final separator stays consumed, so `[1, 2,]` has two elements.
    // Otherwise it is given back for the caller to match.
    if (!trailing) in.pos = before_sep;
    break;
  }
  if (items.size() < min) return std::nullopt;
  return items;
}

// Each name must follow its own punctuation, so the caller reads any leading name first: on `.b.c`
// this returns `b` and `c`.
std::optional<std::vector<std::string>> collect_names(Input& in, TokenKind punctuation, std::size_t min) {
  std::vector<std::string> names;
  while (true) {
    std::size_t before = in.pos;
    if (in.token(punctuation)) {
      if (auto name = in.ident()) {
        names.push_back(std::move(*name));
        continue;
      }
    }
    // Punctuation with no name after it is given back, and the names collected before it still
    // count.
    in.pos = before;
    break;
  }
  if (names.size() < min) return std::nullopt;
  return names;
}

}  // namespace kavrodb::syntax::parser
