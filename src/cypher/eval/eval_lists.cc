// The list forms of the evaluator: subscripts, slices, list comprehensions,
// quantifiers, reduce and pattern comprehensions. Loop variables are bound in
// an overlay scope (eval_env.h), so the enclosing context never changes.
#include <algorithm>

#include "cypher/eval/compare.h"
#include "cypher/eval/eval_env.h"
#include "cypher/eval/render.h"
#include "cypher/syntax/pattern.h"
#include "value/tagged_map.h"

namespace kavrodb::eval::detail {

namespace {

using syntax::BinOp;
using syntax::Expr;

constexpr std::uint64_t kMaxSigned = 9223372036854775807ULL;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

using value::type_tag;

// Names the container in the error for a number index. eval_subscript has returned for nulls and
// lists by then, so a map is the kind that ends up as "value".
std::string_view kind_word(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Bool: return "Boolean";
    case JsonValue::Kind::Number: return "Number";
    case JsonValue::Kind::String: return "String";
    default: return "value";
  }
}

// Bound of a slice: `fallback` when absent, not an integer, or a float.
std::size_t slice_bound(const std::optional<JsonValue>& v, std::size_t n, std::size_t fallback, bool is_end) {
  // A bound of zero or more counts from the start and a negative one from the end, then both are
  // clamped to 0..n. With n = 5, a bound of 7 becomes 5, -2 becomes 3 and -9 becomes 0.
  if (!v || !v->is_integer()) return fallback;
  if (v->number_kind() == JsonValue::NumberKind::Unsigned && v->as_u64() > kMaxSigned) return is_end ? n : 0;
  // Unsigned numbers above the signed range have returned above, so the dereference is reached
  // only with an integer that fits.
  std::int64_t s = *fitting_integer(*v);
  auto sn = static_cast<std::int64_t>(n);
  if (s >= 0) return static_cast<std::size_t>(std::min(s, sn));
  return static_cast<std::size_t>(std::max(s + sn, std::int64_t{0}));
}

}  // namespace

// Both operands are evaluated before null is tested, so an error in the index is reported even
// when the container is null. The kind of the index then picks the case: a list accepts only
// numbers, and a container that is no list gives Null for a Boolean, list or map index.
EvalResult eval_subscript(const Env& env, const Expr::Subscript& s) {
  auto container = eval(env, *s.expr);
  if (!container) return container;
  auto index = eval(env, *s.index);
  if (!index) return index;
  const JsonValue& c = *container;
  const JsonValue& i = *index;
  if (c.is_null() || i.is_null()) return JsonValue();
  switch (i.kind()) {
    case JsonValue::Kind::Bool:
      if (c.is_list()) {
        return fail(std::string("TypeError: list index must be an integer, got Boolean(") +
                    (i.as_bool() ? "true" : "false") + ")");
      }
      return JsonValue();
    case JsonValue::Kind::Number: {
      // A number on anything but a list is an error, not Null, even for a map.
      if (!c.is_list())
        return fail("TypeError: cannot index into " + std::string(kind_word(c)) + " with an integer");
      auto k = fitting_integer(i);
      if (!k) return fail("TypeError: list index must be an integer, got Float(" + message_json(i) + ")");
      const auto& list = c.as_list();
      // A negative index counts from the end. With three elements, -1 reads position 2; -4 becomes
      // -1 and 3 stays 3, and both of these give Null instead of an error.
      std::int64_t pos = *k < 0 ? *k + static_cast<std::int64_t>(list.size()) : *k;
      if (pos < 0 || pos >= static_cast<std::int64_t>(list.size())) return JsonValue();
      // The container belongs to this call, so the element is moved out instead of copied. `c` and
      // `list` refer to the same value and must not be read afterwards.
      return std::move(container->as_list()[static_cast<std::size_t>(pos)]);
    }
    case JsonValue::Kind::String: {
      if (c.is_list())
        return fail("TypeError: list index must be an integer, got String(" + i.as_string() + ")");
      if (!c.is_map()) return JsonValue();
      const JsonMap* m = &c.as_map();
      // For a node or edge map the key is searched among its properties, so 'id' finds a property
      // of that name and not the entity's id. The value comes from the map as it stands, whereas
      // property_value in evaluator.cc uses the id to fetch the properties.
      if (const std::string* tag = type_tag(c); tag && (*tag == value::kNodeTag || *tag == value::kEdgeTag)) {
        const JsonValue* props = m->find("properties");
        if (!props || !props->is_map()) return JsonValue();
        m = &props->as_map();
      }
      const JsonValue* found = map_get(*m, i.as_string());
      return found ? *found : JsonValue();
    }
    case JsonValue::Kind::List:
      if (c.is_list()) return fail(std::string("TypeError: list index must be an integer, got List"));
      return JsonValue();
    case JsonValue::Kind::Map:
      if (c.is_list()) return fail(std::string("TypeError: list index must be an integer, got Map"));
      return JsonValue();
    case JsonValue::Kind::Null: break;
  }
  return JsonValue();
}

EvalResult eval_slice(const Env& env, const Expr::Slice& s) {
  auto container = eval(env, *s.expr);
  if (!container) return container;
  std::optional<JsonValue> start, end;
  if (s.start) {
    auto v = eval(env, *s.start);
    if (!v) return v;
    start = std::move(*v);
  }
  if (s.end) {
    auto v = eval(env, *s.end);
    if (!v) return v;
    end = std::move(*v);
  }
  // A bound that evaluates to null makes the result Null, while an omitted bound leaves its
  // optional empty and slice_bound uses the fallback. Both bounds are evaluated before the
  // container's kind matters, so their errors come first.
  if ((start && start->is_null()) || (end && end->is_null())) return JsonValue();
  if (container->is_string()) {
    // Positions in a string count 32-bit characters, not bytes of the stored text.
    std::u32string chars = chars_of(container->as_string());
    std::size_t m = slice_bound(start, chars.size(), 0, false);
    // The end is raised to the start when it lies before it, so `e - m` cannot wrap around. On
    // five characters, start 3 and end 1 give m = 3, e = 3 and an empty string.
    std::size_t e = std::max(slice_bound(end, chars.size(), chars.size(), true), m);
    return JsonValue::string(text_from_chars(std::u32string_view(chars).substr(m, e - m)));
  }
  if (container->is_list()) {
    auto& list = container->as_list();
    std::size_t m = slice_bound(start, list.size(), 0, false);
    std::size_t e = std::max(slice_bound(end, list.size(), list.size(), true), m);
    JsonList out(std::make_move_iterator(list.begin() + static_cast<std::ptrdiff_t>(m)),
                 std::make_move_iterator(list.begin() + static_cast<std::ptrdiff_t>(e)));
    return JsonValue::list(std::move(out));
  }
  return JsonValue();
}

EvalResult eval_list_comprehension(const Env& env, const Expr::ListComprehension& c) {
  auto list = eval(env, *c.list);
  if (!list) return list;
  if (list->is_null()) return JsonValue();
  if (!list->is_list()) return fail(std::string("list comprehension requires a list"));
  JsonList out;
  int deepest = 0;
  for (auto& element : list->as_list()) {
    // Scope keeps only a pointer, so `bound` must stay alive and in place while `inner` is in use.
    Value bound(std::move(element));
    Scope scope{env.scope, c.variable, &bound};
    Env inner = env.with(&scope);
    if (c.predicate) {
      auto keep = eval(inner, *c.predicate);
      if (!keep) return keep;
      // A predicate that gives null or a value that is no boolean drops the element without an
      // error.
      if (!keep->is_bool() || !keep->as_bool()) continue;
    }
    JsonValue item;
    if (c.transform) {
      auto t = eval(inner, *c.transform);
      if (!t) return t;
      item = std::move(*t);
    } else {
      // The predicate has already run and nothing reads the loop variable again in this round, so
      // the element can be moved out.
      item = std::move(bound.json());
    }
    if (item.is_list() || item.is_map()) deepest = std::max(deepest, value_depth(item));
    out.push_back(std::move(item));
  }
  // The new list adds one level around its deepest item; scalars count as 0. Items that reach the
  // depth limit exactly therefore still fail here.
  if (deepest + 1 > kMaxValueDepth) return fail(depth_error());
  return JsonValue::list(std::move(out));
}

EvalResult eval_quantifier(const Env& env, const Expr::Quantifier& q) {
  auto list = eval(env, *q.list);
  if (!list) return list;
  if (list->is_null()) return JsonValue();
  if (!list->is_list()) return fail(std::string("quantifier requires a list"));
  bool saw_null = false;
  int trues = 0;
  // The loop stops at the first element that settles the answer, even after a null: any over null,
  // true is true. Later elements are not evaluated, so their errors do not surface.
  for (auto& element : list->as_list()) {
    Value bound(std::move(element));
    Scope scope{env.scope, q.variable, &bound};
    auto p = eval(env.with(&scope), *q.predicate);
    if (!p) return p;
    bool is_true = p->is_bool() && p->as_bool();
    bool is_null = p->is_null();
    if (is_null) saw_null = true;
    switch (q.kind) {
      case syntax::QuantifierKind::All:
        // A predicate value that is neither true nor null counts as false, including one that is
        // no boolean.
        if (!is_true && !is_null) return JsonValue::boolean(false);
        break;
      case syntax::QuantifierKind::Any:
        if (is_true) return JsonValue::boolean(true);
        break;
      case syntax::QuantifierKind::None:
        if (is_true) return JsonValue::boolean(false);
        break;
      case syntax::QuantifierKind::Single:
        if (is_true && ++trues == 2) return JsonValue::boolean(false);
        break;
    }
  }
  // No element settled the answer, so a null seen on the way leaves it unknown. An empty list
  // gives true for all and none, false for any and single.
  switch (q.kind) {
    case syntax::QuantifierKind::All:
    case syntax::QuantifierKind::None: return saw_null ? JsonValue() : JsonValue::boolean(true);
    case syntax::QuantifierKind::Any: return saw_null ? JsonValue() : JsonValue::boolean(false);
    case syntax::QuantifierKind::Single:
      if (saw_null) return JsonValue();
      return JsonValue::boolean(trues == 1);
  }
  return JsonValue();
}

EvalResult eval_reduce(const Env& env, const Expr::Reduce& r) {
  auto list = eval(env, *r.list);
  if (!list) return list;
  if (list->is_null()) return JsonValue();
  if (!list->is_list()) return fail(std::string("reduce() requires a list"));
  auto initial = eval(env, *r.initial);
  if (!initial) return initial;
  Value acc(std::move(*initial));
  // `acc + expr` (the usual way to build a list) appends in place instead of
  // copying the accumulator on every element; the result is the same.
  const Expr* appended = nullptr;
  // The variable's scope sits in front of the accumulator's, so with equal names the left operand
  // would mean the element and the shortcut would not apply. The empty key below restricts it to
  // the bare accumulator, not a property of it.
  if (const auto* b = r.expression->get_if<Expr::BinaryOp>();
      b && b->op == BinOp::Add && r.variable != r.accumulator) {
    if (const auto* p = b->left->get_if<Expr::Prop>(); p && p->key.empty() && p->variable == r.accumulator) {
      appended = b->right.get();
    }
  }
  for (auto& element : list->as_list()) {
    Value bound(std::move(element));
    Scope acc_scope{env.scope, r.accumulator, &acc};
    Scope var_scope{&acc_scope, r.variable, &bound};
    if (appended) {
      // The right side is evaluated while `acc` is still intact, because it may read the
      // accumulator too. Only afterwards is `acc` moved into the arithmetic.
      auto rhs = eval(env.with(&var_scope), *appended);
      if (!rhs) return rhs;
      // Null is handled here, as operate does before its arithmetic. The accumulator then stays
      // null, but later elements are still evaluated and can still fail.
      if (acc.json().is_null() || rhs->is_null()) {
        acc = Value(JsonValue());
        continue;
      }
      auto next = apply_arithmetic(std::move(acc.json()), std::move(*rhs), '+');
      if (!next) return next;
      acc = Value(std::move(*next));
      continue;
    }
    auto next = eval(env.with(&var_scope), *r.expression);
    if (!next) return next;
    acc = Value(std::move(*next));
  }
  return std::move(acc.json());
}

EvalResult eval_pattern_comprehension(const Env& env, const Expr::PatternComprehension& p) {
  // The graph reader takes a plain binding map, so the overlay of loop variables is flattened into
  // a copy first.
  Bindings context = env.to_bindings();
  return env.graph->eval_pattern_comprehension(context, *p.pattern, p.predicate.get(), *p.transform,
                                               *env.params);
}

}  // namespace kavrodb::eval::detail
