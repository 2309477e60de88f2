/*
 * Evaluates a parsed expression against one row or binding map and gives a JSON value or an error
 * text. The public entry points build a context and run the recursive evaluation inside a guard
 * that turns standard exceptions into errors. The central switch passes operators, list forms and
 * function calls to their own evaluators, which come back to it for their operands. Node and edge
 * variables are held as ids until a value is needed, and reading a property of one looks at
 * pending properties before the graph. A borrowing variant returns pointers to existing values
 * where it can, to save copies.
 */
#include "cypher/eval/evaluator.h"

#include <algorithm>
#include <new>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "cypher/eval/compare.h"
#include "cypher/eval/entity_cache.h"
#include "cypher/eval/eval_env.h"
#include "cypher/eval/render.h"
#include "cypher/syntax/hidden_names.h"
#include "cypher/syntax/pattern.h"
#include "value/tagged_map.h"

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
  // A negative id is not refused but wraps: -1 becomes the largest unsigned 64-bit value.
  if (id->number_kind() == JsonValue::NumberKind::Signed) return static_cast<std::uint64_t>(id->as_i64());
  if (id->as_u64() > kMaxSigned) return std::nullopt;
  return id->as_u64();
}

using value::type_tag;

// Missing properties, a value that is no map and an absent key all give Null.
EvalResult property_of_props(const SharedProps& props, std::string_view key) {
  const JsonValue* v = props && props->is_map() ? props->as_map().find(key) : nullptr;
  return v ? *v : JsonValue();
}

// The value of a bound variable as a JsonValue (entities as tagged maps).
EvalResult variable_value(const Env& env, const Value& v) {
  // A JSON value is copied here; eval_borrowed avoids that copy for a bare variable. Entities are
  // converted through the graph, which can fail.
  switch (v.kind()) {
    case Value::Kind::Json: return v.json();
    case Value::Kind::Node: return node_to_json(*env.graph, v.node_id());
    case Value::Kind::Edge: return edge_to_json(*env.graph, v.edge_id());
    case Value::Kind::EdgeList: return edge_list_to_json(*env.graph, v.edge_ids());
  }
  return JsonValue();
}

EvalResult property_value(const Env& env, const Value& v, std::string_view key) {
  switch (v.kind()) {
    case Value::Kind::Node: {
      // Pending properties replace the graph read altogether: a key absent from them gives Null
      // and is not looked up in the graph.
      if (SharedProps p = pending_node_properties(v.node_id())) return property_of_props(p, key);
      auto r = env.graph->node_property(v.node_id(), key);
      if (!r) return fail(std::move(r.error()));
      // The result has two layers: the outer one carries a read error, the inner one is empty when
      // the node does not exist. The edge case below works the same way.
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
  // A map tagged as a node or edge serves only as a reference: its id is used to fetch the
  // properties, and a "properties" entry inside the map is not consulted. Without a usable id the
  // result is Null, while an id that names no entity is an error.
  if (const std::string* tag = type_tag(j)) {
    if (*tag == value::kNodeTag || *tag == value::kEdgeTag) {
      auto id = signed_id(j.as_map().find("id"));
      if (!id) return JsonValue();
      auto props =
          *tag == value::kNodeTag ? node_properties(*env.graph, *id) : edge_properties(*env.graph, *id);
      if (!props) return fail(std::move(props.error()));
      if (!*props) return fail(*tag == value::kNodeTag ? node_not_found(*id) : edge_not_found(*id));
      return property_of_props(**props, key);
    }
  }
  const JsonValue* found = map_get(j.as_map(), key);
  return found ? *found : JsonValue();
}

EvalResult eval_prop(const Env& env, const Expr::Prop& p) {
  const Value* v = env.lookup(p.variable);
  // An unbound name is an error, except for a path name, which reads as Null.
  if (!v) {
    if (syntax::is_path_name(p.variable)) return JsonValue();
    return fail("unbound variable: " + p.variable);
  }
  // An empty key marks a bare variable, so the whole value is wanted.
  if (p.key.empty()) return variable_value(env, *v);
  return property_value(env, *v, p.key);
}

// The subject is evaluated once, and the arms are tried in order until one matches. Conditions
// after the match and the results of other arms are not evaluated, so errors in them do not
// surface.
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
    // With a subject, an arm matches when compare_values reports equality. Without one only a true
    // condition matches; null or a value that is no boolean moves on to the next arm.
    bool match = subject ? compare_values(*subject, *w) == Ordering::Equal : (w->is_bool() && w->as_bool());
    if (match) return eval(env, *arm.then);
  }
  if (c.else_expr) return eval(env, *c.else_expr);
  return JsonValue();
}

// Whether `carried` holds every one of `wanted`, in time near linear in the
// two lengths.
bool carries_every(const std::vector<std::string>& carried, std::span<const std::string* const> wanted) {
  constexpr std::size_t kSearchInPlace = 8;
  // One wanted label or a short carried list is scanned directly. Otherwise, say 20 carried and 5
  // wanted, the carried labels are sorted once and each wanted one is found by binary search.
  if (wanted.size() == 1 || carried.size() <= kSearchInPlace) {
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string* label) {
      return std::find(carried.begin(), carried.end(), *label) != carried.end();
    });
  }
  // The views point into `carried`, which must stay unchanged while they are in use.
  std::vector<std::string_view> sorted(carried.begin(), carried.end());
  std::sort(sorted.begin(), sorted.end());
  return std::all_of(wanted.begin(), wanted.end(), [&](const std::string* label) {
    return std::binary_search(sorted.begin(), sorted.end(), std::string_view(*label));
  });
}

// The label test `variable`:L1:...:Lk: the node's labels are read once.
EvalResult eval_label_test(const Env& env, const std::string& variable,
                           std::span<const std::string* const> labels) {
  const Value* v = env.lookup(variable);
  // An unbound variable gives Null here, whereas eval_prop reports an error for one that is no
  // path name.
  if (!v) return JsonValue();
  std::optional<NodeId> node;
  if (v->is_node()) {
    node = v->node_id();
  } else if (v->is_json()) {
    if (v->json().is_null()) return JsonValue();
    if (auto ref = entity_ref(v->json()); ref && ref->is_node) node = ref->id;
  }
  // A value that is no node, such as a number or an edge, answers false. So does a node for which
  // node_labels gives no result.
  if (!node) return JsonValue::boolean(false);
  auto carried = node_labels(*env.graph, *node);
  if (!carried) return JsonValue::boolean(false);
  return JsonValue::boolean(carries_every(*carried, labels));
}

}  // namespace

// The first match wins, so an inner loop variable hides an outer one or a row name. The pointer
// refers to storage owned by the row, the bindings or the frame of a running loop, and must not
// outlive it. `bindings` is read without a check because it is set whenever `row` is null.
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
  // The chain was collected innermost first, so it is written in reverse to let inner names
  // overwrite outer ones. With an outer x = 1 and an inner x = 2, 1 is written first and 2
  // remains.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    b.insert_or_assign(std::string((*it)->name), *(*it)->value);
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
    // There is no argument to evaluate, so the result is Null; for other aggregates the next case
    // gives the argument's value in this context. Neither accumulates anything.
    case Expr::Kind::CountStar: return JsonValue();
    case Expr::Kind::Agg: return eval(env, *expr.as<Expr::Agg>().arg);
    case Expr::Kind::Quantifier: return eval_quantifier(env, expr.as<Expr::Quantifier>());
    case Expr::Kind::FunctionCall: {
      // The shared outcome may be an error as well as a value, and is copied so that later uses
      // still find it.
      if (const EvalResult* shared = constant_call(env, expr)) return *shared;
      const auto& call = expr.as<Expr::FunctionCall>();
      return call_function(env, call.name, call.args);
    }
    case Expr::Kind::BinaryOp: {
      const auto& b = expr.as<Expr::BinaryOp>();
      // A conjunction recognized as a label test is answered with one read of the node's labels.
      // Through eval_binary each operand would read them again.
      if (b.op == BinOp::And)
        if (auto test = syntax::label_test(expr)) return eval_label_test(env, *test->variable, test->labels);
      return eval_binary(env, b.op, *b.left, *b.right);
    }
    case Expr::Kind::IsNull:
    case Expr::Kind::IsNotNull: {
      const auto& operand = expr.kind() == Expr::Kind::IsNull ? expr.as<Expr::IsNull>().operand
                                                               : expr.as<Expr::IsNotNull>().operand;
      auto v = eval(env, *operand);
      if (!v) return v;
      // Comparing the two flags serves both operators. For IS NOT NULL on 5 both sides are false,
      // so the result is true.
      return JsonValue::boolean(v->is_null() == (expr.kind() == Expr::Kind::IsNull));
    }
    case Expr::Kind::Not: {
      auto v = eval(env, *expr.as<Expr::Not>().operand);
      // An error and a null both pass through unchanged, so NOT null stays Null.
      if (!v || v->is_null()) return v;
      if (!v->is_bool()) return fail("TypeError: NOT requires a boolean operand, got " + message_json(*v));
      return JsonValue::boolean(!v->as_bool());
    }
    case Expr::Kind::Case: return eval_case(env, expr.as<Expr::Case>());
    case Expr::Kind::Subscript: return eval_subscript(env, expr.as<Expr::Subscript>());
    case Expr::Kind::Slice: return eval_slice(env, expr.as<Expr::Slice>());
    case Expr::Kind::ListComprehension:
      return eval_list_comprehension(env, expr.as<Expr::ListComprehension>());
    case Expr::Kind::PatternComprehension:
      return eval_pattern_comprehension(env, expr.as<Expr::PatternComprehension>());
    case Expr::Kind::Reduce: return eval_reduce(env, expr.as<Expr::Reduce>());
    case Expr::Kind::HasLabel: {
      const auto& h = expr.as<Expr::HasLabel>();
      // The span covers just this local pointer, which lives until the call returns.
      const std::string* label = &h.label;
      return eval_label_test(env, h.variable, {&label, 1});
    }
  }
  return JsonValue();
}

Fallible<const JsonValue*> eval_borrowed(const Env& env, const Expr& expr, JsonValue& holder) {
  if (const auto* p = expr.get_if<Expr::Param>()) {
    auto it = env.params->find(p->name);
    if (it == env.params->end()) return fail("missing parameter: " + p->name);
    return &it->second;
  }
  // Only a variable that holds JSON can be lent out. Entities and unbound names fall through to
  // eval, which converts them or reports the error.
  if (const auto* p = expr.get_if<Expr::Prop>(); p && p->key.empty()) {
    if (const Value* v = env.lookup(p->variable); v && v->is_json()) return &v->json();
  }
  if (expr.kind() == Expr::Kind::FunctionCall) {
    if (const EvalResult* shared = constant_call(env, expr)) {
      // The error is copied, not moved, because the shared outcome remains in use.
      if (!*shared) return std::unexpected(shared->error());
      return &**shared;
    }
  }
  auto v = eval(env, expr);
  if (!v) return std::unexpected(std::move(v.error()));
  // Callers compare the returned pointer with the address of `holder`, as eval_binary does, to
  // learn whether the value is theirs to move. A borrowed value must be left unchanged.
  holder = std::move(*v);
  return &holder;
}

}  // namespace detail

namespace {

// Both specific handlers must precede the one for std::exception, their base class, or running out
// of memory would be reported as an internal error. The return type is that of `f`, so each error
// text converts to the caller's result type.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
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

// The context stores addresses only, so the graph, row and parameters must outlive it. It starts
// without loop variables, since `scope` defaults to null.
detail::Env row_env(GraphReader& g, const Row& row, const Params& p) {
  return detail::Env{&g, &p, &row, nullptr};
}
detail::Env bindings_env(GraphReader& g, const Bindings& b, const Params& p) {
  return detail::Env{&g, &p, nullptr, &b};
}

}  // namespace

EvalResult eval_in_row(GraphReader& graph, const Row& row, const syntax::Expr& expr, const Params& params) {
  return guarded([&] { return detail::eval(row_env(graph, row, params), expr); });
}

// The result may point into the row, the parameters, a shared constant or `holder`, so it is valid
// only as long as the one it points to.
Fallible<const JsonValue*> eval_borrowed_in_row(GraphReader& graph, const Row& row, const syntax::Expr& expr,
                                                const Params& params, JsonValue& holder) {
  return guarded([&] { return detail::eval_borrowed(row_env(graph, row, params), expr, holder); });
}

EvalResult eval_in_bindings(GraphReader& graph, const Bindings& bindings, const syntax::Expr& expr,
                            const Params& params) {
  return guarded([&] { return detail::eval(bindings_env(graph, bindings, params), expr); });
}

// The value is built anew on each call, and nested lists recurse element by element. std::get
// throws if the kind and the stored alternative disagree.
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
