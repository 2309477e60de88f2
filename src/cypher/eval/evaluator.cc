#include "cypher/eval/evaluator.h"

#include <new>
#include <stdexcept>
#include <vector>

#include "cypher/eval/compare.h"
#include "cypher/eval/entity_cache.h"
#include "cypher/eval/eval_env.h"
#include "cypher/eval/render.h"
#include "cypher/syntax/pattern.h"

namespace kavrodb::eval {

namespace detail {

namespace {

using syntax::BinOp;
using syntax::Expr;

constexpr std::uint64_t kMaxSigned = 9223372036854775807ULL;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// A Number holding an integer that fits a signed 64-bit value, as an unsigned
// id (negative ids name no entity).
std::optional<std::uint64_t> signed_id(const JsonValue* id) {
  if (!id || !id->is_integer()) return std::nullopt;
  if (id->number_kind() == JsonValue::NumberKind::Signed) return static_cast<std::uint64_t>(id->as_i64());
  if (id->as_u64() > kMaxSigned) return std::nullopt;
  return id->as_u64();
}

const std::string* type_tag(const JsonValue& v) {
  if (!v.is_map()) return nullptr;
  const JsonValue* t = v.as_map().find("__type__");
  return t && t->is_string() ? &t->as_string() : nullptr;
}

EvalResult property_of_props(const SharedProps& props, std::string_view key) {
  const JsonValue* v = props && props->is_map() ? props->as_map().find(key) : nullptr;
  return v ? *v : JsonValue();
}

EvalResult edge_value(const Env& env, EdgeId id) {
  if (auto snap = pending_edge(id)) return edge_map(id, snap->start, snap->end, *snap->properties);
  auto rec = env.graph->read_edge(id);
  if (!rec) return fail(std::move(rec.error()));
  if (!*rec) return fail(edge_not_found(id));
  if ((*rec)->properties_error) return fail(*(*rec)->properties_error);
  return edge_map(id, (*rec)->src, (*rec)->dst, std::move((*rec)->properties));
}

// The value of a bound variable as a JsonValue (entities as tagged maps).
EvalResult variable_value(const Env& env, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Json: return v.json();
    case Value::Kind::Node: {
      auto props = node_properties(*env.graph, v.node_id());
      if (!props) return fail(std::move(props.error()));
      if (!*props) return fail(node_not_found(v.node_id()));
      return node_map(v.node_id(), ***props);
    }
    case Value::Kind::Edge: return edge_value(env, v.edge_id());
    case Value::Kind::EdgeList: {
      JsonList out;
      out.reserve(v.edge_ids().size());
      for (EdgeId id : v.edge_ids()) {
        auto e = edge_to_json(*env.graph, id);
        if (!e) return fail(std::move(e.error()));
        out.push_back(std::move(*e));
      }
      return JsonValue::list(std::move(out));
    }
  }
  return JsonValue();
}

EvalResult property_value(const Env& env, const Value& v, std::string_view key) {
  switch (v.kind()) {
    case Value::Kind::Node: {
      if (SharedProps p = pending_node_properties(v.node_id())) return property_of_props(p, key);
      auto r = env.graph->node_property(v.node_id(), key);
      if (!r) return fail(std::move(r.error()));
      if (!*r) return fail(node_not_found(v.node_id()));
      return std::move(**r);
    }
    case Value::Kind::Edge: {
      if (SharedProps p = pending_edge_properties(v.edge_id())) return property_of_props(p, key);
      auto r = env.graph->edge_property(v.edge_id(), key);
      if (!r) return fail(std::move(r.error()));
      if (!*r) return fail(edge_not_found(v.edge_id()));
      return std::move(**r);
    }
    case Value::Kind::EdgeList:
      return fail("TypeError: property access '" + std::string(key) + "' on a list of relationships");
    case Value::Kind::Json: break;
  }
  const JsonValue& j = v.json();
  if (j.is_null()) return JsonValue();
  if (!j.is_map()) {
    return fail("TypeError: property access '" + std::string(key) + "' on non-map value " + message_json(j));
  }
  if (const std::string* tag = type_tag(j)) {
    if (*tag == "__Node__" || *tag == "__Edge__") {
      auto id = signed_id(j.as_map().find("id"));
      if (!id) return JsonValue();
      auto props = *tag == "__Node__" ? node_properties(*env.graph, *id) : edge_properties(*env.graph, *id);
      if (!props) return fail(std::move(props.error()));
      if (!*props) return fail(*tag == "__Node__" ? node_not_found(*id) : edge_not_found(*id));
      return property_of_props(**props, key);
    }
  }
  const JsonValue* found = map_get(j.as_map(), key);
  return found ? *found : JsonValue();
}

EvalResult eval_prop(const Env& env, const Expr::Prop& p) {
  const Value* v = env.lookup(p.variable);
  if (!v) {
    if (p.variable.size() >= 6 && p.variable.starts_with("_path_")) return JsonValue();
    return fail("unbound variable: " + p.variable);
  }
  if (p.key.empty()) return variable_value(env, *v);
  return property_value(env, *v, p.key);
}

EvalResult eval_case(const Env& env, const Expr::Case& c) {
  std::optional<JsonValue> subject;
  if (c.subject) {
    auto s = eval(env, *c.subject);
    if (!s) return s;
    subject = std::move(*s);
  }
  for (const auto& arm : c.arms) {
    auto w = eval(env, *arm.when);
    if (!w) return w;
    bool match = subject ? compare_values(*subject, *w) == Ordering::Equal : (w->is_bool() && w->as_bool());
    if (match) return eval(env, *arm.then);
  }
  if (c.else_expr) return eval(env, *c.else_expr);
  return JsonValue();
}

EvalResult eval_has_label(const Env& env, const Expr::HasLabel& h) {
  const Value* v = env.lookup(h.variable);
  if (!v) return JsonValue();
  std::optional<NodeId> node;
  if (v->is_node()) {
    node = v->node_id();
  } else if (v->is_json()) {
    if (v->json().is_null()) return JsonValue();
    if (auto ref = entity_ref(v->json()); ref && ref->is_node) node = ref->id;
  }
  if (!node) return JsonValue::boolean(false);
  auto labels = node_labels(*env.graph, *node);
  if (!labels) return JsonValue::boolean(false);
  for (const auto& l : *labels) {
    if (l == h.label) return JsonValue::boolean(true);
  }
  return JsonValue::boolean(false);
}

std::string_view kind_word(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Bool: return "Boolean";
    case JsonValue::Kind::Number: return "Number";
    case JsonValue::Kind::String: return "String";
    default: return "value";
  }
}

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
      if (!c.is_list()) return fail("TypeError: cannot index into " + std::string(kind_word(c)) + " with an integer");
      auto k = fitting_integer(i);
      if (!k) return fail("TypeError: list index must be an integer, got Float(" + message_json(i) + ")");
      const auto& list = c.as_list();
      std::int64_t pos = *k < 0 ? *k + static_cast<std::int64_t>(list.size()) : *k;
      if (pos < 0 || pos >= static_cast<std::int64_t>(list.size())) return JsonValue();
      return std::move(container->as_list()[static_cast<std::size_t>(pos)]);
    }
    case JsonValue::Kind::String: {
      if (c.is_list()) return fail("TypeError: list index must be an integer, got String(" + i.as_string() + ")");
      if (!c.is_map()) return JsonValue();
      const JsonMap* m = &c.as_map();
      if (const std::string* tag = type_tag(c); tag && (*tag == "__Node__" || *tag == "__Edge__")) {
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

// Bound of a slice: `fallback` when absent, not an integer, or a float.
std::size_t slice_bound(const std::optional<JsonValue>& v, std::size_t n, std::size_t fallback, bool is_end) {
  if (!v || !v->is_integer()) return fallback;
  if (v->number_kind() == JsonValue::NumberKind::Unsigned && v->as_u64() > kMaxSigned) return is_end ? n : 0;
  std::int64_t s = *fitting_integer(*v);
  auto sn = static_cast<std::int64_t>(n);
  if (s >= 0) return static_cast<std::size_t>(std::min(s, sn));
  return static_cast<std::size_t>(std::max(s + sn, std::int64_t{0}));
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
  if ((start && start->is_null()) || (end && end->is_null())) return JsonValue();
  if (container->is_string()) {
    std::u32string chars = chars_of(container->as_string());
    std::size_t m = slice_bound(start, chars.size(), 0, false);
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
    Value bound(std::move(element));
    Scope scope{env.scope, c.variable, &bound};
    Env inner = env.with(&scope);
    if (c.predicate) {
      auto keep = eval(inner, *c.predicate);
      if (!keep) return keep;
      if (!keep->is_bool() || !keep->as_bool()) continue;
    }
    JsonValue item;
    if (c.transform) {
      auto t = eval(inner, *c.transform);
      if (!t) return t;
      item = std::move(*t);
    } else {
      item = std::move(bound.json());
    }
    if (item.is_list() || item.is_map()) deepest = std::max(deepest, value_depth(item));
    out.push_back(std::move(item));
  }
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
  if (const auto* b = r.expression->get_if<Expr::BinaryOp>(); b && b->op == BinOp::Add && r.variable != r.accumulator) {
    if (const auto* p = b->left->get_if<Expr::Prop>(); p && p->key.empty() && p->variable == r.accumulator) {
      appended = b->right.get();
    }
  }
  for (auto& element : list->as_list()) {
    Value bound(std::move(element));
    Scope acc_scope{env.scope, r.accumulator, &acc};
    Scope var_scope{&acc_scope, r.variable, &bound};
    if (appended) {
      auto rhs = eval(env.with(&var_scope), *appended);
      if (!rhs) return rhs;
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
  Bindings context = env.to_bindings();
  return env.graph->eval_pattern_comprehension(context, *p.pattern, p.predicate.get(), *p.transform, *env.params);
}

}  // namespace

const Value* Env::lookup(std::string_view name) const {
  for (const Scope* s = scope; s; s = s->parent) {
    if (s->name == name) return s->value;
  }
  if (row) return row->get(name);
  auto it = bindings->find(name);
  return it == bindings->end() ? nullptr : &it->second;
}

Bindings Env::to_bindings() const {
  Bindings b = row ? row->to_bindings() : *bindings;
  std::vector<const Scope*> chain;
  for (const Scope* s = scope; s; s = s->parent) chain.push_back(s);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) b.insert_or_assign(std::string((*it)->name), *(*it)->value);
  return b;
}

EvalResult eval(const Env& env, const Expr& expr) {
  switch (expr.kind()) {
    case Expr::Kind::Prop: return eval_prop(env, expr.as<Expr::Prop>());
    case Expr::Kind::Literal: return literal_value(expr.as<syntax::Literal>());
    case Expr::Kind::Param: {
      const auto& name = expr.as<Expr::Param>().name;
      auto it = env.params->find(name);
      if (it == env.params->end()) return fail("missing parameter: " + name);
      return it->second;
    }
    case Expr::Kind::CountStar: return JsonValue();
    case Expr::Kind::Agg: return eval(env, *expr.as<Expr::Agg>().arg);
    case Expr::Kind::Quantifier: return eval_quantifier(env, expr.as<Expr::Quantifier>());
    case Expr::Kind::FunctionCall: {
      const auto& call = expr.as<Expr::FunctionCall>();
      return call_function(env, call.name, call.args);
    }
    case Expr::Kind::BinaryOp: {
      const auto& b = expr.as<Expr::BinaryOp>();
      return eval_binary(env, b.op, *b.left, *b.right);
    }
    case Expr::Kind::IsNull:
    case Expr::Kind::IsNotNull: {
      const auto& operand = expr.kind() == Expr::Kind::IsNull ? expr.as<Expr::IsNull>().operand
                                                               : expr.as<Expr::IsNotNull>().operand;
      auto v = eval(env, *operand);
      if (!v) return v;
      return JsonValue::boolean(v->is_null() == (expr.kind() == Expr::Kind::IsNull));
    }
    case Expr::Kind::Not: {
      auto v = eval(env, *expr.as<Expr::Not>().operand);
      if (!v || v->is_null()) return v;
      if (!v->is_bool()) return fail("TypeError: NOT requires a boolean operand, got " + message_json(*v));
      return JsonValue::boolean(!v->as_bool());
    }
    case Expr::Kind::Case: return eval_case(env, expr.as<Expr::Case>());
    case Expr::Kind::Subscript: return eval_subscript(env, expr.as<Expr::Subscript>());
    case Expr::Kind::Slice: return eval_slice(env, expr.as<Expr::Slice>());
    case Expr::Kind::ListComprehension: return eval_list_comprehension(env, expr.as<Expr::ListComprehension>());
    case Expr::Kind::PatternComprehension:
      return eval_pattern_comprehension(env, expr.as<Expr::PatternComprehension>());
    case Expr::Kind::Reduce: return eval_reduce(env, expr.as<Expr::Reduce>());
    case Expr::Kind::HasLabel: return eval_has_label(env, expr.as<Expr::HasLabel>());
  }
  return JsonValue();
}

Fallible<const JsonValue*> eval_borrowed(const Env& env, const Expr& expr, JsonValue& holder) {
  if (const auto* p = expr.get_if<Expr::Param>()) {
    auto it = env.params->find(p->name);
    if (it == env.params->end()) return fail("missing parameter: " + p->name);
    return &it->second;
  }
  if (const auto* p = expr.get_if<Expr::Prop>(); p && p->key.empty()) {
    if (const Value* v = env.lookup(p->variable); v && v->is_json()) return &v->json();
  }
  auto v = eval(env, expr);
  if (!v) return std::unexpected(std::move(v.error()));
  holder = std::move(*v);
  return &holder;
}

EvalResult eval_binary(const Env& env, BinOp op, const Expr& left, const Expr& right) {
  // Comparison chain a < b <= c: flatten the left spine of comparisons.
  if (is_comparison(op)) {
    const auto* inner = left.get_if<Expr::BinaryOp>();
    if (inner && is_comparison(inner->op)) {
      std::vector<const Expr*> operands{&right};
      std::vector<BinOp> ops{op};
      const Expr* node = &left;
      while (const auto* b = node->get_if<Expr::BinaryOp>()) {
        if (!is_comparison(b->op)) break;
        operands.push_back(b->right.get());
        ops.push_back(b->op);
        node = b->left.get();
      }
      operands.push_back(node);
      std::reverse(operands.begin(), operands.end());
      std::reverse(ops.begin(), ops.end());
      std::vector<JsonValue> values;
      values.reserve(operands.size());
      for (const Expr* e : operands) {
        auto v = eval(env, *e);
        if (!v) return v;
        values.push_back(std::move(*v));
      }
      JsonValue result = compare_op(values[0], values[1], ops[0]);
      for (std::size_t k = 1; k < ops.size(); ++k) {
        auto r = and_values(result, compare_op(values[k], values[k + 1], ops[k]));
        if (!r) return r;
        result = std::move(*r);
      }
      return result;
    }
  }
  auto l = eval(env, left);
  if (!l) return l;
  switch (op) {
    case BinOp::And:
    case BinOp::Or: {
      const bool is_and = op == BinOp::And;
      const char* word = is_and ? "AND" : "OR";
      if (!l->is_null() && !l->is_bool()) {
        return fail(std::string("TypeError: ") + word + " requires boolean operands, left operand is " +
                    message_json(*l));
      }
      auto r = eval(env, right);
      const bool decides = l->is_bool() && l->as_bool() != is_and;  // false AND _, true OR _
      if (!r) {
        if (decides) return JsonValue::boolean(!is_and);
        return r;
      }
      if (!r->is_null() && !r->is_bool()) {
        return fail(std::string("TypeError: ") + word + " requires boolean operands, right operand is " +
                    message_json(*r));
      }
      if (decides) return JsonValue::boolean(!is_and);
      if (r->is_bool() && r->as_bool() != is_and) return JsonValue::boolean(!is_and);
      if (l->is_null() || r->is_null()) return JsonValue();
      return JsonValue::boolean(is_and);
    }
    case BinOp::Xor: {
      auto r = eval(env, right);
      if (!r) return r;
      bool lb = l->is_bool(), rb = r->is_bool();
      bool ln = l->is_null(), rn = r->is_null();
      const std::string prefix = "TypeError: XOR requires boolean operands, got ";
      if ((!lb && !ln) || (!rb && !rn)) {
        if (ln) return fail(prefix + message_json(*r));
        if (rn) return fail(prefix + message_json(*l));
        return fail(prefix + message_json(*l) + " XOR " + message_json(*r));
      }
      if (ln || rn) return JsonValue();
      return JsonValue::boolean(l->as_bool() != r->as_bool());
    }
    default: break;
  }
  if (is_comparison(op)) {
    JsonValue holder;
    auto r = eval_borrowed(env, right, holder);
    if (!r) return std::unexpected(std::move(r.error()));
    return compare_op(*l, **r, op);  // Null on either side gives Null
  }
  auto r = eval(env, right);
  if (!r) return r;
  if (l->is_null() || r->is_null()) return JsonValue();
  switch (op) {
    case BinOp::Add: return apply_arithmetic(std::move(*l), std::move(*r), '+');
    case BinOp::Sub: return apply_arithmetic(std::move(*l), std::move(*r), '-');
    case BinOp::Mul: return apply_arithmetic(std::move(*l), std::move(*r), '*');
    case BinOp::Div: return apply_arithmetic(std::move(*l), std::move(*r), '/');
    case BinOp::Mod: return apply_arithmetic(std::move(*l), std::move(*r), '%');
    case BinOp::Pow: return power(*l, *r);
    default: return compare_op(*l, *r, op);
  }
}

}  // namespace detail

namespace {

template <class F>
EvalResult guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  } catch (const std::length_error&) {
    return std::unexpected(std::string("out of memory"));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("internal error: ") + e.what());
  }
}

detail::Env row_env(GraphReader& g, const Row& row, const Params& p) { return detail::Env{&g, &p, &row, nullptr}; }
detail::Env bindings_env(GraphReader& g, const Bindings& b, const Params& p) {
  return detail::Env{&g, &p, nullptr, &b};
}

}  // namespace

EvalResult eval_in_row(GraphReader& graph, const Row& row, const syntax::Expr& expr, const Params& params) {
  return guarded([&] { return detail::eval(row_env(graph, row, params), expr); });
}

EvalResult eval_in_bindings(GraphReader& graph, const Bindings& bindings, const syntax::Expr& expr,
                            const Params& params) {
  return guarded([&] { return detail::eval(bindings_env(graph, bindings, params), expr); });
}

EvalResult eval_binary_in_row(GraphReader& graph, const Row& row, syntax::BinOp op, const syntax::Expr& left,
                              const syntax::Expr& right, const Params& params) {
  return guarded([&] { return detail::eval_binary(row_env(graph, row, params), op, left, right); });
}

EvalResult eval_binary_in_bindings(GraphReader& graph, const Bindings& bindings, syntax::BinOp op,
                                   const syntax::Expr& left, const syntax::Expr& right, const Params& params) {
  return guarded([&] { return detail::eval_binary(bindings_env(graph, bindings, params), op, left, right); });
}

EvalResult call_function_in_row(GraphReader& graph, const Row& row, std::string_view name,
                                std::span<const syntax::Expr> args, const Params& params) {
  return guarded([&] { return detail::call_function(row_env(graph, row, params), name, args); });
}

EvalResult call_function_in_bindings(GraphReader& graph, const Bindings& bindings, std::string_view name,
                                     std::span<const syntax::Expr> args, const Params& params) {
  return guarded([&] { return detail::call_function(bindings_env(graph, bindings, params), name, args); });
}

JsonValue literal_value(const syntax::Literal& l) {
  switch (l.kind()) {
    case syntax::Literal::Kind::Str: return JsonValue::string(std::get<std::string>(l.value));
    case syntax::Literal::Kind::Int: return JsonValue::from_i64(std::get<std::int64_t>(l.value));
    case syntax::Literal::Kind::Float: return float_value(std::get<double>(l.value));
    case syntax::Literal::Kind::Bool: return JsonValue::boolean(std::get<bool>(l.value));
    case syntax::Literal::Kind::Null: return JsonValue();
    case syntax::Literal::Kind::List: {
      JsonList out;
      for (const auto& e : std::get<syntax::Literal::List>(l.value)) out.push_back(literal_value(e));
      return JsonValue::list(std::move(out));
    }
  }
  return JsonValue();
}

}  // namespace kavrodb::eval
