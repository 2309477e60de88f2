// List, map and graph functions.
#include <unistd.h>

#include "cypher/eval/compare.h"
#include "cypher/eval/entity_cache.h"
#include "cypher/eval/eval_env.h"
#include "cypher/eval/render.h"
#include "value/tagged_map.h"

namespace kavrodb::eval::detail {

namespace {

using syntax::Expr;
using Args = std::span<const Expr>;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

using value::has_tag;

// An entry holding an integer in the signed 64-bit range, as an unsigned id.
std::optional<std::uint64_t> signed_id(const JsonValue& map, std::string_view key) {
  // A missing entry and one that is not a fitting integer both give nullopt, which callers report
  // as an error.
  const JsonValue* id = map.as_map().find(key);
  if (!id) return std::nullopt;
  auto i = fitting_integer(*id);
  if (!i) return std::nullopt;
  return static_cast<std::uint64_t>(*i);
}

// The row value of a bare-variable argument, when it is a node or relationship.
const Value* bare_entity(const Env& env, const Expr& arg) {
  // A bare variable is a Prop with an empty key: `n` qualifies, `n.name` does not. The pointer
  // refers to the value found by the lookup and is not a copy.
  const auto* p = arg.get_if<Expr::Prop>();
  if (!p || !p->key.empty()) return nullptr;
  const Value* v = env.lookup(p->variable);
  return v && (v->is_node() || v->is_edge()) ? v : nullptr;
}

// Property map of a bare node/relationship variable read straight from the
// written caches or the store: nullopt when that path does not apply.
std::optional<Fallible<JsonValue>> bare_properties(const Env& env, const Expr& arg) {
  // The two layers of the result mean different things: nullopt tells the caller to evaluate the
  // argument the general way, while an inner error is a real failure of this read.
  const Value* v = bare_entity(env, arg);
  if (!v) return std::nullopt;
  if (v->is_node()) {
    // Pending properties come before the store, so values written but not yet stored win. They are
    // shared, hence the copy, while properties read from the store are moved.
    if (SharedProps p = pending_node_properties(v->node_id())) return Fallible<JsonValue>(*p);
    auto props = env.graph->read_node_properties(v->node_id());
    // A failed read or an absent node is not reported here; the caller's general evaluation
    // decides what happens.
    if (!props || !*props) return std::nullopt;
    return Fallible<JsonValue>(std::move(**props));
  }
  if (SharedProps p = pending_edge_properties(v->edge_id())) return Fallible<JsonValue>(*p);
  auto rec = env.graph->read_edge(v->edge_id());
  if (!rec || !*rec) return std::nullopt;
  // The relationship was read but its properties were not usable, so this error goes to the caller
  // instead of nullopt.
  if ((*rec)->properties_error) return Fallible<JsonValue>(std::unexpected(*(*rec)->properties_error));
  return Fallible<JsonValue>(std::move((*rec)->properties));
}

// Borrows the argument, so a long list held by a parameter or the row is measured without a copy.
// Text is measured by char_count, not by its byte length.
EvalResult fn_size(const Env& env, std::string_view, Args args) {
  JsonValue holder;
  auto b = eval_borrowed(env, args[0], holder);
  if (!b) return std::unexpected(std::move(b.error()));
  const JsonValue* x = *b;
  if (x->is_null()) return JsonValue();
  if (x->is_string()) return int_value(static_cast<std::int64_t>(char_count(x->as_string())));
  if (x->is_list()) return int_value(static_cast<std::int64_t>(x->as_list().size()));
  return fail("size() argument must be a list or string");
}

// The length of a path is its number of relationships: three nodes joined by two relationships
// give 2. A path map without a relationship list ends in the same error as a value that is no
// path.
EvalResult fn_length(const Env& env, std::string_view, Args args) {
  auto x = eval(env, args[0]);
  if (!x || x->is_null()) return x;
  if (has_tag(*x, value::kPathTag)) {
    const JsonValue* rels = x->as_map().find("relationships");
    if (rels && rels->is_list()) return int_value(static_cast<std::int64_t>(rels->as_list().size()));
  }
  return fail("TypeError: length() requires a path argument");
}

// Serves three table entries and tells them apart by `name`, which must be spelled as in kList.
// For an empty list, head and last give Null while tail gives the empty list.
EvalResult fn_head_last_tail(const Env& env, std::string_view name, Args args) {
  auto x = eval(env, args[0]);
  if (!x || x->is_null()) return x;
  if (!x->is_list()) return fail(std::string(name) + "() requires a list argument");
  auto& list = x->as_list();
  if (name == "tail") {
    if (!list.empty()) list.erase(list.begin());
    return x;
  }
  if (list.empty()) return JsonValue();
  // The list belongs to this call, so the element can be moved out.
  return std::move(name == "head" ? list.front() : list.back());
}

// Largest number of elements range() may build: a quarter of the machine's memory.
std::uint64_t range_budget() {
  // sysconf gives -1 when it cannot answer; the budget then assumes 16 GiB (2^34 bytes), of which
  // a quarter may be used.
  long pages = sysconf(_SC_PHYS_PAGES);
  long page = sysconf(_SC_PAGESIZE);
  std::uint64_t bytes = pages > 0 && page > 0
                            ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
                            : (std::uint64_t{1} << 34);
  return bytes / 4 / sizeof(JsonValue);
}

// Both ends are included. Errors and Nulls are settled before any element is built.
EvalResult fn_range(const Env& env, std::string_view, Args args) {
  auto start = eval(env, args[0]);
  if (!start) return start;
  auto end = eval(env, args[1]);
  if (!end) return end;
  // Tested only after both ends are evaluated, so an error in the end is reported even when the
  // start is Null.
  if (start->is_null() || end->is_null()) return JsonValue();
  auto s = as_integer(*start);
  if (!s) return fail("range() start must be an integer");
  auto e = as_integer(*end);
  if (!e) return fail("range() end must be an integer");
  std::int64_t step = 1;
  if (args.size() == 3) {
    auto st = eval(env, args[2]);
    if (!st || st->is_null()) return st;
    auto k = as_integer(*st);
    if (!k) return fail("range() step must be an integer");
    // A zero step would divide by zero in the count below.
    if (*k == 0) return fail("range() step must not be zero");
    step = *k;
  }
  // Distance from start to end in the direction of the step. It needs 128 bits, because the two
  // ends can lie almost 2^64 apart. range(5, 1) with step 1 gives -4: the step leads away from the
  // end and the list is empty.
  __int128 span = step > 0 ? static_cast<__int128>(*e) - *s : static_cast<__int128>(*s) - *e;
  if (span < 0) return JsonValue::list({});
  // range(1, 10, 3) gives 9 / 3 + 1 = 4 elements: 1, 4, 7, 10. range(10, 1, -4) gives 9 / 4 + 1 =
  // 3: 10, 6, 2. Widening before the negation keeps the smallest 64-bit step from overflowing.
  __int128 count = span / (step > 0 ? static_cast<__int128>(step) : -static_cast<__int128>(step)) + 1;
  // Must come before the reserve, so that a huge range ends in an error text and not in an attempt
  // to allocate it.
  if (count > static_cast<__int128>(range_budget())) {
    return fail("out of memory: range() of " + std::to_string(static_cast<unsigned long long>(count)) +
                " elements does not fit in memory");
  }
  JsonList out;
  out.reserve(static_cast<std::size_t>(count));
  std::int64_t cur = *s;
  for (__int128 i = 0; i < count; ++i) {
    out.push_back(int_value(cur));
    if (i + 1 < count) cur += step;  // stays in range: the last element is within [s, e]
  }
  return JsonValue::list(std::move(out));
}

// Gives the property names of a node or relationship, or the keys of a plain map. A value that is
// neither Null nor a map gives an empty list, not an error.
EvalResult fn_keys(const Env& env, std::string_view, Args args) {
  std::optional<JsonValue> props;
  // Only a successful fast read is used. If it carries an error, that error is dropped here and
  // the general evaluation below decides.
  if (auto fast = bare_properties(env, args[0]); fast && *fast) props = std::move(**fast);
  JsonList out;
  if (props) {
    if (props->is_map()) {
      for (const auto& [k, v] : props->as_map()) out.push_back(JsonValue::string(k));
    }
    return JsonValue::list(std::move(out));
  }
  auto x = eval(env, args[0]);
  if (!x || x->is_null()) return x;
  if (!x->is_map()) return JsonValue::list({});
  const JsonMap* m = &x->as_map();
  // An entity's tagged map also holds entries such as its id, so the keys come from its
  // "properties" entry and not from the map itself.
  if (has_tag(*x, value::kNodeTag) || has_tag(*x, value::kEdgeTag)) {
    const JsonValue* p = m->find("properties");
    if (!p || !p->is_map()) return JsonValue::list({});
    m = &p->as_map();
  }
  for (const auto& [k, v] : *m) out.push_back(JsonValue::string(k));
  return JsonValue::list(std::move(out));
}

EvalResult fn_properties(const Env& env, std::string_view, Args args) {
  // Unlike in fn_keys, an error from the fast read is returned as the result.
  if (auto fast = bare_properties(env, args[0])) return std::move(*fast);
  auto x = eval(env, args[0]);
  if (!x || x->is_null()) return x;
  if (x->is_map()) {
    if (has_tag(*x, value::kNodeTag) || has_tag(*x, value::kEdgeTag)) {
      JsonValue* p = x->as_map().find("properties");
      // An entity map without a "properties" entry counts as having none.
      return p ? std::move(*p) : JsonValue::map({});
    }
    // A plain map is its own property map; a path is also a map, but goes on to the error.
    if (!has_tag(*x, value::kPathTag)) return x;
  }
  return fail("TypeError: properties() requires a node, relationship, or map");
}

// Evaluates from left to right and stops at the first error or non-Null value, so later arguments
// are not evaluated. With no arguments, or only Nulls, the result is Null.
EvalResult fn_coalesce(const Env& env, std::string_view, Args args) {
  for (const auto& a : args) {
    auto v = eval(env, a);
    if (!v || !v->is_null()) return v;
  }
  return JsonValue();
}

EvalResult fn_null_tests(const Env& env, std::string_view name, Args args) {
  auto x = eval(env, args[0]);
  if (!x) return x;
  // The comparison flips the test for "isnotnull" and "exists": for a Null argument, true == false
  // gives false. The result is a boolean even when the argument is Null.
  return JsonValue::boolean(x->is_null() == (name == "isnull"));
}

EvalResult fn_id(const Env& env, std::string_view, Args args) {
  // The row already holds the id, so a bare variable needs neither a property read nor a rendered
  // map.
  if (const Value* v = bare_entity(env, args[0])) {
    return JsonValue::from_u64(v->is_node() ? v->node_id() : v->edge_id());
  }
  auto x = eval(env, args[0]);
  if (!x) return x;
  if (auto ref = entity_ref(*x)) return JsonValue::from_u64(ref->id);
  // An argument that is no entity gives Null instead of an error.
  return JsonValue();
}

EvalResult fn_labels(const Env& env, std::string_view, Args args) {
  auto x = eval(env, args[0]);
  if (!x || x->is_null()) return x;
  if (!has_tag(*x, value::kNodeTag)) return fail("TypeError: labels() requires a node argument");
  auto id = signed_id(*x, "id");
  if (!id) return fail("labels(): malformed node value");
  // A pending node is known from this thread's cache and may not be in the store yet, so the
  // existence check is skipped. For other nodes the property read serves only as that check; its
  // content is not used.
  if (!pending_node(*id)) {
    auto props = env.graph->read_node_properties(*id);
    if (!props) return fail(std::move(props.error()));
    if (!*props) return fail(node_not_found(*id));
  }
  auto labels = node_labels(*env.graph, *id);
  if (!labels) return fail(std::move(labels.error()));
  JsonList out;
  for (auto& l : *labels) out.push_back(JsonValue::string(std::move(l)));
  return JsonValue::list(std::move(out));
}

// The relationship a bare variable is bound to, read by its id without
// rendering it; none for any other argument.
std::optional<std::uint64_t> bound_edge_id(const Env& env, const Expr& arg) {
  // Unlike bare_entity, this gives nothing for a node, so type() of a node goes on to the type
  // error.
  const auto* p = arg.get_if<Expr::Prop>();
  const Value* v = p && p->key.empty() ? env.lookup(p->variable) : nullptr;
  if (v && v->is_edge()) return v->edge_id();
  return std::nullopt;
}

EvalResult fn_type(const Env& env, std::string_view, Args args) {
  std::optional<std::uint64_t> id = bound_edge_id(env, args[0]);
  if (!id) {
    auto x = eval(env, args[0]);
    if (!x || x->is_null()) return x;
    if (!has_tag(*x, value::kEdgeTag)) return fail("TypeError: type() requires a relationship argument");
    id = signed_id(*x, "id");
    if (!id) return fail("type(): malformed relationship value");
  }
  // The pending state is asked first, since a relationship created but not yet stored has no type
  // to read below.
  if (auto snap = pending_edge(*id)) return JsonValue::string(snap->type_name);
  auto type = env.graph->edge_type(*id);
  if (!type) return fail(std::move(type.error()));
  // The outer result tells whether the read worked, the inner one whether the relationship exists;
  // each has its own error.
  if (!*type) return fail(edge_not_found(*id));
  auto name = env.graph->type_name(**type);
  if (!name) return fail(std::move(name.error()));
  // A type id without a name gives Null, not an error.
  return *name ? JsonValue::string(std::move(**name)) : JsonValue();
}

// Serves startnode() and endnode(). The argument supplies only the id at that end; the node itself
// is then read anew, so the result carries its current properties.
EvalResult fn_end_node(const Env& env, std::string_view name, Args args) {
  auto x = eval(env, args[0]);
  if (!x || x->is_null()) return x;
  const std::string type_error = "TypeError: " + std::string(name) + "() requires a relationship argument";
  if (!has_tag(*x, value::kEdgeTag)) return fail(type_error);
  // The map's keys are in camel case while the table's names are in lower case, so `name` cannot
  // serve as the key.
  auto id = signed_id(*x, name == "startnode" ? "startNode" : "endNode");
  if (!id) return fail(type_error);
  auto props = node_properties(*env.graph, *id);
  if (!props) return fail(std::move(props.error()));
  if (!*props) return fail(node_not_found(*id));
  return node_map(*id, ***props);
}

EvalResult fn_path_part(const Env& env, std::string_view name, Args args) {
  auto x = eval(env, args[0]);
  if (!x || x->is_null()) return x;
  if (has_tag(*x, value::kPathTag)) {
    // "rels" and "relationships" both read the "relationships" entry. The error below shows the
    // name that was called.
    if (JsonValue* part = x->as_map().find(name == "nodes" ? "nodes" : "relationships"))
      return std::move(*part);
  }
  return fail("TypeError: " + std::string(name) + "() requires a path argument");
}

// A greatest count of -1 means no upper limit. coalesce takes any number of arguments, so its
// error text is empty.
constexpr FunctionEntry kList[] = {
    {"size", 1, 1, "size() requires exactly 1 argument", fn_size},
    {"length", 1, 1, "length() requires exactly 1 argument", fn_length},
    {"head", 1, 1, "head() requires exactly 1 argument", fn_head_last_tail},
    {"last", 1, 1, "last() requires exactly 1 argument", fn_head_last_tail},
    {"tail", 1, 1, "tail() requires exactly 1 argument", fn_head_last_tail},
    {"range", 2, 3, "range() requires 2 or 3 arguments", fn_range},
    {"keys", 1, 1, "keys() requires exactly 1 argument", fn_keys},
    {"properties", 1, 1, "properties() requires exactly 1 argument", fn_properties},
    {"coalesce", 0, -1, "", fn_coalesce},
    {"isnull", 1, 1, "isNull() requires exactly 1 argument", fn_null_tests},
    {"isnotnull", 1, 1, "isNotNull() requires exactly 1 argument", fn_null_tests},
    {"exists", 1, 1, "exists() requires exactly 1 argument", fn_null_tests},
    {"id", 1, 1, "id() requires exactly 1 argument", fn_id},
    {"labels", 1, 1, "labels() requires exactly 1 argument", fn_labels},
    {"type", 1, 1, "type() requires exactly 1 argument", fn_type},
    {"startnode", 1, 1, "startnode() requires exactly 1 argument", fn_end_node},
    {"endnode", 1, 1, "endnode() requires exactly 1 argument", fn_end_node},
    {"nodes", 1, 1, "nodes() requires exactly 1 argument", fn_path_part},
    {"relationships", 1, 1, "relationships() requires exactly 1 argument", fn_path_part},
    {"rels", 1, 1, "rels() requires exactly 1 argument", fn_path_part},
};

}  // namespace

std::span<const FunctionEntry> list_functions() { return kList; }

}  // namespace kavrodb::eval::detail
