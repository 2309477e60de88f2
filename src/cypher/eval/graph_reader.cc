/*
 * Answers lookups of one property or an edge's type by reading the whole record through
 * read_node_properties or read_edge and picking out the field. Those lookups separate an error, an
 * empty optional when the read finds no record, and a held value. The other methods read nothing
 * from the graph: they report no embedding, compute a distance from their arguments, or refuse
 * pattern comprehensions.
 */
#include "cypher/eval/graph_reader.h"

#include <algorithm>
#include <cmath>

namespace kavrodb::eval {

Fallible<std::optional<JsonValue>> GraphReader::node_property(NodeId id, std::string_view key) {
  auto props = read_node_properties(id);
  if (!props) return std::unexpected(std::move(props.error()));
  if (!*props) return std::optional<JsonValue>();
  const JsonValue* v = (*props)->is_map() ? (*props)->as_map().find(key) : nullptr;
  // A missing key gives a held Null, distinct from the empty optional for a missing node.
  return std::optional<JsonValue>(v ? *v : JsonValue());
}

Fallible<std::optional<JsonValue>> GraphReader::edge_property(EdgeId id, std::string_view key) {
  auto edge = read_edge(id);
  if (!edge) return std::unexpected(std::move(edge.error()));
  if (!*edge) return std::optional<JsonValue>();
  // Only a property lookup reports this error; edge_type still works on such an edge.
  if ((*edge)->properties_error) return std::unexpected(*(*edge)->properties_error);
  const JsonValue& props = (*edge)->properties;
  const JsonValue* v = props.is_map() ? props.as_map().find(key) : nullptr;
  return std::optional<JsonValue>(v ? *v : JsonValue());
}

Fallible<std::optional<std::uint32_t>> GraphReader::edge_type(EdgeId id) {
  auto edge = read_edge(id);
  if (!edge) return std::unexpected(std::move(edge.error()));
  if (!*edge) return std::optional<std::uint32_t>();
  return std::optional<std::uint32_t>((*edge)->type_id);
}

Fallible<std::optional<std::vector<float>>> GraphReader::node_embedding(NodeId) {
  return std::optional<std::vector<float>>();
}

Fallible<float> GraphReader::vector_distance(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) {
    return std::unexpected("dimension mismatch: index expects " + std::to_string(a.size()) + ", got " +
                           std::to_string(b.size()));
  }
  float dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  // A zero or empty vector gets distance 1, which also avoids dividing by zero.
  if (a.empty() || na == 0 || nb == 0) return 1.0f;
  // Rounding can push the quotient slightly above 1, so the result is held at 0 or more.
  return std::max(0.0f, 1.0f - dot / (std::sqrt(na) * std::sqrt(nb)));
}

Fallible<JsonValue> GraphReader::eval_pattern_comprehension(const Bindings&, const syntax::Pattern&,
                                                            const syntax::Expr*, const syntax::Expr&,
                                                            const Params&) {
  return std::unexpected(std::string("pattern comprehension is not available in this context"));
}

}  // namespace kavrodb::eval
