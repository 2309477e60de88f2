/*
 * Turns evaluated values into result columns, and entities and expressions into text.
 * value_to_json picks the form by the kind of value; JSON built by expressions passes through
 * render_entity_refs, which replaces tagged entities using node_text and edge_text, and these
 * write properties through the mutually recursive json_text and map_text. The builders ending in
 * _to_json report missing entities and read failures as errors, whereas the text functions fall
 * back to shorter or empty text. Relationship lookups ask for the statement's pending snapshot
 * before reading the store. expr_text is a separate recursion over the syntax tree and reads no
 * graph data.
 */
#include "cypher/eval/render.h"

#include <algorithm>
#include <cstdint>

#include "cypher/eval/entity_cache.h"
#include "cypher/syntax/pattern.h"
#include "value/float_text.h"
#include "value/json_write.h"
#include "value/tagged_map.h"

namespace kavrodb::eval {

namespace {

using syntax::Expr;

void append_number(const JsonValue& n, std::string& out) {
  if (n.is_float()) {
    value::append_float_cypher(n.as_float(), out);
  } else if (n.number_kind() == JsonValue::NumberKind::Signed) {
    out += std::to_string(n.as_i64());
  } else {
    out += std::to_string(n.as_u64());
  }
}

// Escapes only the backslash and the single quote, so it's becomes 'it\'s'. Other characters, line
// breaks included, are copied as they are.
void append_literal_string(std::string_view s, std::string& out) {
  out += '\'';
  for (char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\'') {
      out += "\\'";
    } else {
      out += c;
    }
  }
  out += '\'';
}

// Sorts the finished "key: value" strings, not the keys, which shows when one key is a prefix of
// another: {a: 1, a1: 2} is written {a1: 2, a: 1}, because '1' sorts before ':'. Sorting by key
// instead would change the visible text. Keys are written without quotes or escapes.
std::string map_text(const JsonMap& m) {
  std::vector<std::string> entries;
  entries.reserve(m.size());
  for (const auto& [k, v] : m) entries.push_back(k + ": " + json_text(v));
  std::sort(entries.begin(), entries.end());
  std::string out = "{";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ", ";
    out += entries[i];
  }
  out += '}';
  return out;
}

std::string joined(const std::vector<Expr>& args, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += sep;
    out += expr_text(args[i]);
  }
  return out;
}

std::string_view op_text(syntax::BinOp op) {
  // Indexed by the numeric value of BinOp, so the entries must follow the enum's declaration
  // order. Reordering the enum would mislabel operators, and a new operator needs an entry here.
  static constexpr std::string_view kTexts[] = {"=", "<>", "<", ">", "<=", ">=", "AND", "OR",
                                                "XOR", "+", "-", "*", "/", "%", "^"};
  return kTexts[static_cast<std::size_t>(op)];
}

// Restores the mixed-case spelling of names held in lower case; unlisted names come back
// unchanged. The view may point into `name`, so it must not outlive that string.
std::string_view function_display_name(const std::string& name) {
  if (name == "toint" || name == "tointeger") return "toInteger";
  if (name == "tofloat") return "toFloat";
  if (name == "tostring") return "toString";
  if (name == "toboolean") return "toBoolean";
  if (name == "isnull") return "isNull";
  if (name == "isnotnull") return "isNotNull";
  if (name == "startnode") return "startNode";
  if (name == "endnode") return "endNode";
  return name;
}

std::string agg_text(const Expr::Agg& a) {
  using K = syntax::AggFunc::Kind;
  std::string head;
  switch (a.func.kind) {
    case K::Count: head = a.func.distinct ? "count(DISTINCT " : "count("; break;
    case K::Sum: head = "sum("; break;
    case K::Avg: head = "avg("; break;
    case K::Min: head = "min("; break;
    case K::Max: head = "max("; break;
    case K::Collect: head = "collect("; break;
    case K::StDev: head = "stDev("; break;
    case K::StDevP: head = "stDevP("; break;
    case K::PercentileDisc: head = "percentileDisc("; break;
    case K::PercentileCont: head = "percentileCont("; break;
  }
  return head + (a.arg ? expr_text(*a.arg) : std::string()) + ")";
}

// Brackets appear only when there is something to put in them: an anonymous, untyped step is
// "-->", "<--" or "--". A range is shown as a bare star without its bounds, so variable r with
// type KNOWS and a range gives "-[r:KNOWS*]->".
std::string rel_pattern_text(const syntax::RelationshipPattern& r) {
  std::string inner = r.variable.value_or("");
  if (r.rel_type) inner += ":" + *r.rel_type;
  if (r.range) inner += "*";
  if (!inner.empty()) inner = "[" + inner + "]";
  if (r.is_incoming) return "<-" + inner + "-";
  if (r.is_undirected) return "-" + inner + "-";
  return "-" + inner + "->";
}

std::string pattern_text(const syntax::Pattern& p) {
  std::string out = node_pattern_text(p.node);
  for (const auto& step : p.rels) out += rel_pattern_text(step.rel) + node_pattern_text(step.node);
  return out;
}

}  // namespace

void append_message_json(const JsonValue& v, std::string& out) {
  value::write_json(v, out, value::JsonFloats::Cypher);
}

std::string message_json(const JsonValue& v) {
  std::string out;
  append_message_json(v, out);
  return out;
}

// from_sorted takes the entries in the order given, so they must already be in key order. The type
// key "__type__" comes first because '_' sorts before the lower-case letters. A new field has to
// be inserted at its sorted place.
JsonValue node_map(NodeId id, JsonValue properties) {
  std::vector<JsonMap::Entry> e;
  e.reserve(3);
  e.emplace_back(value::kTypeKey, JsonValue::string(value::kNodeTag));
  e.emplace_back("id", JsonValue::from_u64(id));
  e.emplace_back("properties", std::move(properties));
  return JsonValue::map(JsonMap::from_sorted(std::move(e)));
}

JsonValue edge_map(EdgeId id, NodeId start, NodeId end, JsonValue properties) {
  std::vector<JsonMap::Entry> e;
  e.reserve(5);
  e.emplace_back(value::kTypeKey, JsonValue::string(value::kEdgeTag));
  // Key order, not parameter order, puts the end node before the start node.
  e.emplace_back("endNode", JsonValue::from_u64(end));
  e.emplace_back("id", JsonValue::from_u64(id));
  e.emplace_back("properties", std::move(properties));
  e.emplace_back("startNode", JsonValue::from_u64(start));
  return JsonValue::map(JsonMap::from_sorted(std::move(e)));
}

JsonValue path_map(JsonList nodes, JsonList relationships) {
  std::vector<JsonMap::Entry> e;
  e.reserve(3);
  e.emplace_back(value::kTypeKey, JsonValue::string(value::kPathTag));
  e.emplace_back("nodes", JsonValue::list(std::move(nodes)));
  e.emplace_back("relationships", JsonValue::list(std::move(relationships)));
  return JsonValue::map(JsonMap::from_sorted(std::move(e)));
}

Fallible<JsonValue> node_to_json(GraphReader& graph, NodeId id) {
  auto props = node_properties(graph, id);
  if (!props) return std::unexpected(std::move(props.error()));
  if (!*props) return std::unexpected(node_not_found(id));
  // The three dereferences go through the result, the optional and the pointer to the property
  // value, which is why both checks above must come first. The properties are copied, leaving the
  // looked-up value intact.
  return node_map(id, ***props);
}

Fallible<JsonValue> edge_to_json(GraphReader& graph, EdgeId id) {
  // The pending snapshot has to win: the store shows committed data only, so asking it first would
  // return old properties, or "not found" for a relationship this statement created.
  if (auto snap = pending_edge(id)) return edge_map(id, snap->start, snap->end, *snap->properties);
  auto rec = graph.read_edge(id);
  if (!rec) return std::unexpected(std::move(rec.error()));
  if (!*rec) return std::unexpected(edge_not_found(id));
  // Must be checked before the properties are used. A record that failed to decode carries an
  // empty Map, which would otherwise pass for a relationship without properties.
  if ((*rec)->properties_error) return std::unexpected(*(*rec)->properties_error);
  return edge_map(id, (*rec)->src, (*rec)->dst, std::move((*rec)->properties));
}

Fallible<JsonValue> edge_list_to_json(GraphReader& graph, std::span<const EdgeId> ids) {
  JsonList out;
  out.reserve(ids.size());
  for (EdgeId id : ids) {
    auto e = edge_to_json(graph, id);
    if (!e) return std::unexpected(std::move(e.error()));
    out.push_back(std::move(*e));
  }
  return JsonValue::list(std::move(out));
}

// Nodes are rendered before relationships, so when both a node and a relationship are missing, the
// node's error is the one reported.
Fallible<JsonValue> path_to_json(GraphReader& graph, std::span<const NodeId> nodes,
                                 std::span<const EdgeId> relationships) {
  JsonList node_maps;
  node_maps.reserve(nodes.size());
  for (NodeId id : nodes) {
    auto node = node_to_json(graph, id);
    if (!node) return node;
    node_maps.push_back(std::move(*node));
  }
  auto edge_maps = edge_list_to_json(graph, relationships);
  if (!edge_maps) return edge_maps;
  return path_map(std::move(node_maps), std::move(edge_maps->as_list()));
}

// A single node or relationship yields its bare property map, without the type tag and id that
// node_to_json and edge_to_json add. An unbound variable, passed as a null pointer, becomes Null.
Fallible<JsonValue> value_to_json(GraphReader& graph, const Value* v) {
  if (!v) return JsonValue();
  switch (v->kind()) {
    case Value::Kind::Node: {
      auto props = node_properties(graph, v->node_id());
      if (!props) return std::unexpected(std::move(props.error()));
      if (!*props) return std::unexpected(node_not_found(v->node_id()));
      return JsonValue(***props);
    }
    case Value::Kind::Edge: {
      auto props = edge_properties(graph, v->edge_id());
      if (!props) return std::unexpected(std::move(props.error()));
      if (!*props) return std::unexpected(edge_not_found(v->edge_id()));
      return JsonValue(***props);
    }
    case Value::Kind::EdgeList: return edge_list_to_json(graph, v->edge_ids());
    case Value::Kind::Json: return render_entity_refs(graph, v->json());
  }
  return JsonValue();
}

// Takes the value over and rewrites it in place, depth first. For example, a list of a node and a
// relationship becomes ["(:Person {name: 'Ann'})", [":KNOWS {since: 2020}"]].
JsonValue render_entity_refs(GraphReader& graph, JsonValue v) {
  if (v.is_list()) {
    for (auto& e : v.as_list()) e = render_entity_refs(graph, std::move(e));
    return v;
  }
  if (!v.is_map()) return v;
  // The tag checks must precede the general map walk, which would only descend into the entity's
  // properties and leave its tagged map standing. Only the id is used from the map; labels and
  // properties are looked up again by node_text.
  if (auto id = value::tagged_entity_id(v, value::kNodeTag)) return JsonValue::string(node_text(graph, *id));
  if (auto id = value::tagged_entity_id(v, value::kEdgeTag)) {
    JsonList one;
    one.push_back(JsonValue::string(edge_text(graph, *id)));
    return JsonValue::list(std::move(one));
  }
  // Plain maps keep their shape and only their values are rewritten. A path map carries neither
  // entity tag, so it is handled here and its nodes and relationships turn into texts inside it.
  for (auto& [k, e] : v.as_map()) e = render_entity_refs(graph, std::move(e));
  return v;
}

// A failed lookup and a missing node both give "()", the same text as an existing node without
// labels and properties. If only the labels cannot be read, they are left out and the properties
// still show.
std::string node_text(GraphReader& graph, NodeId id) {
  auto props = node_properties(graph, id);
  if (!props || !*props) return "()";
  std::string labels;
  if (auto names = node_labels(graph, id)) {
    for (const auto& l : *names) labels += ":" + l;
  }
  const JsonValue& p = ***props;
  if (p.is_map() && !p.as_map().empty()) {
    // The space separates labels from the map, so an unlabelled node reads "({name: 'Ann'})".
    return "(" + labels + (labels.empty() ? "" : " ") + map_text(p.as_map()) + ")";
  }
  return "(" + labels + ")";
}

std::string edge_text(GraphReader& graph, EdgeId id) {
  std::string type;
  JsonValue props;
  if (auto snap = pending_edge(id)) {
    // The snapshot carries the type's name, whereas a stored record has only the type id and needs
    // the catalog lookup below.
    type = ":" + snap->type_name;
    props = *snap->properties;
  } else {
    auto rec = graph.read_edge(id);
    // Inside render_entity_refs this empty text still gets its list, so a missing relationship
    // shows as [""].
    if (!rec || !*rec) return "";
    // If the catalog fails or has no such type, the text continues without a type and may consist
    // of the property map alone.
    if (auto name = graph.type_name((*rec)->type_id); name && *name) type = ":" + **name;
    // properties_error is not consulted, unlike in edge_to_json: undecodable properties arrive as
    // an empty Map, and only the type is shown.
    props = std::move((*rec)->properties);
  }
  if (props.is_map() && !props.as_map().empty()) {
    return type.empty() ? map_text(props.as_map()) : type + " " + map_text(props.as_map());
  }
  return type;
}

std::string json_text(const JsonValue& v) {
  std::string out;
  switch (v.kind()) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return v.as_bool() ? "true" : "false";
    case JsonValue::Kind::Number: append_number(v, out); return out;
    case JsonValue::Kind::String: append_literal_string(v.as_string(), out); return out;
    case JsonValue::Kind::List: {
      out += '[';
      bool first = true;
      for (const auto& e : v.as_list()) {
        if (!first) out += ", ";
        first = false;
        out += json_text(e);
      }
      out += ']';
      return out;
    }
    // Tagged maps get no special treatment here, so a NaN marker is written as {__type__:
    // '__NaN__'}.
    case JsonValue::Kind::Map: return map_text(v.as_map());
  }
  return out;
}

// Differs from json_text in ways that show up in column names: strings are put between quotes
// without escaping, and list items are joined by a comma with no space, giving [1,2] rather than
// [1, 2].
std::string literal_text(const syntax::Literal& l) {
  switch (l.kind()) {
    case syntax::Literal::Kind::Str: return "'" + std::get<std::string>(l.value) + "'";
    case syntax::Literal::Kind::Int: return std::to_string(std::get<std::int64_t>(l.value));
    case syntax::Literal::Kind::Float: return value::format_float_literal(std::get<double>(l.value));
    case syntax::Literal::Kind::Bool: return std::get<bool>(l.value) ? "true" : "false";
    case syntax::Literal::Kind::Null: return "null";
    case syntax::Literal::Kind::List: {
      std::string out = "[";
      const auto& items = std::get<syntax::Literal::List>(l.value);
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ",";
        out += literal_text(items[i]);
      }
      return out + "]";
    }
  }
  return "";
}

std::string node_pattern_text(const syntax::NodePattern& n) {
  std::string out = "(" + n.variable.value_or("");
  for (const auto& l : n.labels) out += ":" + l;
  return out + ")";
}

// Visits the expression's variant and recurses into its operands. The text is for display: binary
// operators are written without parentheses, so nesting that differs from operator precedence is
// not visible in it.
std::string expr_text(const Expr& e) {
  return std::visit(
      [&](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expr::Prop>) {
          // An empty key stands for the variable itself, so no dot is written.
          return n.key.empty() ? n.variable : n.variable + "." + n.key;
        } else if constexpr (std::is_same_v<T, syntax::Literal>) {
          return literal_text(n);
        } else if constexpr (std::is_same_v<T, Expr::Param>) {
          return "$" + n.name;
        } else if constexpr (std::is_same_v<T, Expr::CountStar>) {
          return "count(*)";
        } else if constexpr (std::is_same_v<T, Expr::Agg>) {
          return agg_text(n);
        } else if constexpr (std::is_same_v<T, Expr::Quantifier>) {
          // Indexed by the quantifier's kind, so the order must match that enum.
          static constexpr std::string_view kNames[] = {"all", "any", "none", "single"};
          return std::string(kNames[static_cast<std::size_t>(n.kind)]) + "(" + n.variable + " IN " +
                 expr_text(*n.list) + " WHERE " + (n.predicate ? expr_text(*n.predicate) : "") + ")";
        } else if constexpr (std::is_same_v<T, Expr::FunctionCall>) {
          // The wrapper is transparent: neither its name nor any parentheses are written, so a
          // grouped a + b multiplied by c reads "a + b * c".
          if (n.name == "__grouped__" && !n.args.empty()) return expr_text(n.args[0]);
          if (n.name == "__map__") {
            std::string out = "{";
            // Arguments alternate between key and value, and the loop condition ensures that a key
            // has a value after it. The arguments 'a', 1, 'b', 2 give {a: 1, b: 2}.
            for (std::size_t i = 0; i + 1 < n.args.size(); i += 2) {
              if (i) out += ", ";
              const auto* key = n.args[i].template get_if<syntax::Literal>();
              if (key && key->kind() == syntax::Literal::Kind::Str) {
                // The raw string is used because literal_text would put quotes around the key.
                out += std::get<std::string>(key->value);
              } else {
                out += expr_text(n.args[i]);
              }
              out += ": " + expr_text(n.args[i + 1]);
            }
            return out + "}";
          }
          if (n.name == "__list__") return "[" + joined(n.args, ", ") + "]";
          return std::string(function_display_name(n.name)) + "(" + joined(n.args, ", ") + ")";
        } else if constexpr (std::is_same_v<T, Expr::BinaryOp>) {
          return expr_text(*n.left) + " " + std::string(op_text(n.op)) + " " + expr_text(*n.right);
        } else if constexpr (std::is_same_v<T, Expr::IsNull>) {
          return expr_text(*n.operand) + " IS NULL";
        } else if constexpr (std::is_same_v<T, Expr::IsNotNull>) {
          return expr_text(*n.operand) + " IS NOT NULL";
        } else if constexpr (std::is_same_v<T, Expr::Not>) {
          return "NOT " + expr_text(*n.operand);
        } else if constexpr (std::is_same_v<T, Expr::Case>) {
          // Conditions and branches are not written, so every CASE expression gets the same text.
          return "case";
        } else if constexpr (std::is_same_v<T, Expr::Subscript>) {
          std::string base = expr_text(*n.expr);
          const auto* key = (*n.index).template get_if<syntax::Literal>();
          // A constant string index is written as property access, so n['name'] reads n.name. When
          // the base text contains a bracket or parenthesis anywhere, it is wrapped first:
          // nodes(p)[0]['name'] reads (nodes(p)[0]).name. Other indexes keep the square brackets.
          if (key && key->kind() == syntax::Literal::Kind::Str) {
            const auto& k = std::get<std::string>(key->value);
            if (base.find_first_of("[(") != std::string::npos) return "(" + base + ")." + k;
            return base + "." + k;
          }
          return base + "[" + expr_text(*n.index) + "]";
        } else if constexpr (std::is_same_v<T, Expr::Slice>) {
          // An absent bound leaves its side empty, as in xs[1..] or xs[..2].
          return expr_text(*n.expr) + "[" + (n.start ? expr_text(*n.start) : "") + ".." +
                 (n.end ? expr_text(*n.end) : "") + "]";
        } else if constexpr (std::is_same_v<T, Expr::ListComprehension>) {
          std::string out = "[" + n.variable + " IN " + expr_text(*n.list);
          // Filter and transform are independent of each other, so the text ranges from [x IN xs]
          // to [x IN xs WHERE x > 1 | x * 2].
          if (n.predicate) out += " WHERE " + expr_text(*n.predicate);
          if (n.transform) out += " | " + expr_text(*n.transform);
          return out + "]";
        } else if constexpr (std::is_same_v<T, Expr::PatternComprehension>) {
          std::string out = "[";
          if (n.pattern->path_variable) out += *n.pattern->path_variable + " = ";
          out += pattern_text(*n.pattern);
          if (n.predicate) out += " WHERE " + expr_text(*n.predicate);
          // Unlike a list comprehension, this form requires a transform, which is dereferenced
          // without a check; path variable and predicate are optional.
          return out + " | " + expr_text(*n.transform) + "]";
        } else if constexpr (std::is_same_v<T, Expr::Reduce>) {
          return "reduce(" + n.accumulator + " = " + expr_text(*n.initial) + ", " + n.variable + " IN " +
                 expr_text(*n.list) + " | " + expr_text(*n.expression) + ")";
        } else {
          // Makes the final branch explicit: adding an alternative to the variant without a branch
          // above stops compilation here instead of being treated as a label test.
          static_assert(std::is_same_v<T, Expr::HasLabel>);
          return n.variable + ":" + n.label;
        }
      },
      e.node);
}

}  // namespace kavrodb::eval
