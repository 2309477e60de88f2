// CREATE of patterns: property maps, nodes and relationships, and their
// entries in the written-entity caches.
#include <string>

#include "cypher/eval/entity_cache.h"
#include "cypher/eval/evaluator.h"
#include "cypher/eval/render.h"
#include "cypher/exec/write/write_executors.h"
#include "store/label_lists.h"

namespace kavrodb::exec::write {

namespace {

// The node `variable` names in `bindings`, when it names one.
const eval::Value* bound_node(const Bindings& bindings, const std::optional<std::string>& variable) {
  if (!variable) return nullptr;
  auto it = bindings.find(*variable);
  if (it == bindings.end() || !it->second.is_node()) return nullptr;
  return &it->second;
}

// The node of a node pattern: the bound one, or a new node bound to the
// pattern's variable in both maps.
WriteResult<eval::NodeId> node_of(const WriteContext& ctx, const syntax::NodePattern& node, Bindings& working,
                                  Bindings& created) {
  // A node that is already bound is reused as it stands: the labels and properties written in this
  // pattern element are neither evaluated nor applied. It is not added to `created` either, so the
  // caller gets back only new bindings.
  if (const eval::Value* v = bound_node(working, node.variable)) return v->node_id();
  // Evaluated over `working`, so a map can use variables bound earlier in the same pattern, as in
  // (a {x: 1})-[:R]->(b {y: a.x}).
  auto props = eval_property_map(ctx, node.properties ? &*node.properties : nullptr, working);
  if (!props) return std::unexpected(std::move(props.error()));
  auto id = ctx.txn.create_node(node.labels, *props);
  if (!id) return std::unexpected(id.error().into_message());
  std::vector<std::string> labels;
  store::node::append_new_labels(labels, node.labels);
  // The evaluator's reader finds uncommitted entities through the cache, so this has to happen
  // before any later expression reads the new node. The properties are moved from here on.
  eval::set_pending_node(*id, std::move(labels), std::move(*props));
  if (node.variable) {
    working.insert_or_assign(*node.variable, eval::Value::node(*id));
    created.insert_or_assign(*node.variable, eval::Value::node(*id));
  }
  return *id;
}

}  // namespace

void extend(Bindings& into, const Bindings& more) {
  for (const auto& [name, value] : more) into.insert_or_assign(name, value);
}

WriteResult<eval::JsonValue> eval_property_map(const WriteContext& ctx, const syntax::PropertyMap* map,
                                               const Bindings& bindings) {
  eval::JsonMap object;
  if (map != nullptr) {
    for (const auto& [name, expr] : *map) {
      auto v = eval::eval_in_bindings(ctx.reader, bindings, expr, ctx.params);
      if (!v) return std::unexpected(std::move(v.error()));
      // A null value leaves its key out of the map altogether, so {a: 1, b: null} becomes {a: 1}.
      if (!v->is_null()) object.insert_or_assign(name, std::move(*v));
    }
  }
  return eval::JsonValue::map(std::move(object));
}

WriteResult<Bindings> create_pattern(const WriteContext& ctx, const syntax::Pattern& pattern,
                                     const Bindings& bindings) {
  // `working` is what later elements see, input included; `created` collects only what this call
  // binds and is the result.
  Bindings working = bindings;
  Bindings created;
  auto left = node_of(ctx, pattern.node, working, created);
  if (!left) return std::unexpected(std::move(left.error()));
  eval::NodeId left_id = *left;
  std::vector<eval::NodeId> path_nodes{left_id};
  std::vector<eval::EdgeId> path_edges;
  for (const auto& step : pattern.rels) {
    // The far node is made before the relationship's properties are evaluated, so that map may
    // refer to either end.
    auto right = node_of(ctx, step.node, working, created);
    if (!right) return std::unexpected(std::move(right.error()));
    const std::string type = step.rel.rel_type ? *step.rel.rel_type : std::string("EDGE");
    auto props = eval_property_map(ctx, step.rel.properties ? &*step.rel.properties : nullptr, working);
    if (!props) return std::unexpected(std::move(props.error()));
    // Only an incoming step swaps the ends: with left 1 and right 2, <-[:R]- stores 2 to 1. Any
    // other step, also one without a direction, stores 1 to 2.
    const eval::NodeId src = step.rel.is_incoming ? *right : left_id;
    const eval::NodeId dst = step.rel.is_incoming ? left_id : *right;
    auto id = ctx.txn.create_edge(src, dst, type, *props);
    if (!id) return std::unexpected(id.error().into_message());
    eval::set_pending_edge(*id, src, dst, type, std::move(*props));
    if (step.rel.variable) {
      working.insert_or_assign(*step.rel.variable, eval::Value::edge(*id));
      created.insert_or_assign(*step.rel.variable, eval::Value::edge(*id));
    }
    // The node just reached is where the next step starts. path_nodes stays one longer than
    // path_edges.
    left_id = *right;
    path_nodes.push_back(*right);
    path_edges.push_back(*id);
  }
  // Built last, when all the elements are in the caches the reader consults. The path is put in
  // `created` alone, so no expression inside the pattern can refer to it.
  if (pattern.path_variable) {
    auto path = eval::path_to_json(ctx.reader, path_nodes, path_edges);
    if (!path) return std::unexpected(std::move(path.error()));
    created.insert_or_assign(*pattern.path_variable, eval::Value(std::move(*path)));
  }
  return created;
}

}  // namespace kavrodb::exec::write
