// DELETE and DETACH DELETE: gather every entity the targets denote, then
// delete the relationships and after them the nodes.
#include <string>
#include <unordered_set>

#include "cypher/eval/evaluator.h"
#include "cypher/exec/write/write_executors.h"
#include "store/node.h"
#include "value/tagged_map.h"

namespace kavrodb::exec::write {

namespace {

using eval::JsonValue;

constexpr std::string_view kConnected =
    "ConstraintVerificationFailed: DeleteConnectedNode: Cannot delete node, because it still has "
    "relationships. "
    "To delete this node, you must first delete its relationships.";

// Ids in first-seen order, each once.
struct Gathered {
  // Keeps deletion in the order the targets were met, while `seen` drops repeats: adding 7, 3, 7
  // leaves 7, 3. Without that, an entity found in two rows would be deleted twice.
  std::vector<std::uint64_t> order;
  std::unordered_set<std::uint64_t> seen;
  void add(std::uint64_t id) {
    if (seen.insert(id).second) order.push_back(id);
  }
};

struct Targets {
  Gathered nodes;
  Gathered edges;
};

// Walks a JSON value and adds each entity in it to `out`. Lists are searched to any nesting up to
// kMaxValueDepth, null adds nothing, and a map has to carry a node, relationship or path tag; any
// other value is a type error. Entities added before an error stay in `out`, which is harmless as
// the caller then deletes nothing.
WriteResult<void> gather_json(const JsonValue& v, Targets& out, int depth = 0) {
  if (depth > eval::kMaxValueDepth) return std::unexpected(eval::depth_error());
  if (v.is_null()) return {};
  if (v.is_list()) {
    for (const JsonValue& element : v.as_list()) {
      if (auto r = gather_json(element, out, depth + 1); !r) return r;
    }
    return {};
  }
  const std::string type_error = "TypeError: DELETE expects a node, relationship, or path";
  if (!v.is_map()) return std::unexpected(type_error);
  const JsonValue* type = v.as_map().find(value::kTypeKey);
  const std::string_view tag =
      type != nullptr && type->is_string() ? std::string_view(type->as_string()) : "";
  if (tag == value::kNodeTag) {
    auto id = value::tagged_entity_id(v, value::kNodeTag);
    if (!id) return std::unexpected(std::string("DELETE: malformed node value"));
    out.nodes.add(*id);
    return {};
  }
  if (tag == value::kEdgeTag) {
    auto id = value::tagged_entity_id(v, value::kEdgeTag);
    if (!id) return std::unexpected(std::string("DELETE: malformed relationship value"));
    out.edges.add(*id);
    return {};
  }
  if (tag == value::kPathTag) {
    // A path's elements are tagged values themselves, so they go back through this function. A
    // part that is absent or not a list is skipped.
    for (const char* part : {"relationships", "nodes"}) {
      const JsonValue* list = v.as_map().find(part);
      if (list == nullptr || !list->is_list()) continue;
      for (const JsonValue& element : list->as_list()) {
        if (auto r = gather_json(element, out, depth + 1); !r) return r;
      }
    }
    return {};
  }
  return std::unexpected(type_error);
}

// Bound entities already hold their ids, so they are added directly; only a JSON value needs the
// walk through gather_json.
WriteResult<void> gather_value(const eval::Value& v, Targets& out) {
  switch (v.kind()) {
    case eval::Value::Kind::Node: out.nodes.add(v.node_id()); return {};
    case eval::Value::Kind::Edge: out.edges.add(v.edge_id()); return {};
    case eval::Value::Kind::EdgeList:
      for (auto id : v.edge_ids()) out.edges.add(id);
      return {};
    case eval::Value::Kind::Json: return gather_json(v.json(), out);
  }
  return {};
}

WriteResult<void> delete_edge(graph::WriteTxn& txn, std::uint64_t id) {
  if (auto r = txn.delete_edge(id); !r) return std::unexpected(r.error().text());
  return {};
}

}  // namespace

WriteResult<void> execute_delete(const WriteContext& ctx, std::span<const Bindings> bindings,
                                 std::span<const syntax::Expr> targets, bool detach) {
  // Gathering over all bindings first means every target expression is evaluated while the
  // entities still exist. It also lets a row name a node whose relationships are named only by a
  // later row.
  Targets gathered;
  for (const Bindings& binding : bindings) {
    for (const syntax::Expr& target : targets) {
      const auto* prop = target.get_if<syntax::Expr::Prop>();
      // A property expression with an empty key stands for the variable itself. Its binding is
      // read directly, which also gives an unbound name its own error text.
      if (prop != nullptr && prop->key.empty()) {
        auto it = binding.find(prop->variable);
        if (it == binding.end()) return std::unexpected("unbound variable: " + prop->variable);
        if (auto r = gather_value(it->second, gathered); !r) return r;
        continue;
      }
      auto v = eval::eval_in_bindings(ctx.reader, binding, target, ctx.params);
      if (!v) return std::unexpected(std::move(v.error()));
      if (auto r = gather_json(*v, gathered); !r) return r;
    }
  }
  // With the named relationships gone first, the adjacency check below meets only those the
  // statement did not name. DELETE r, n therefore works without DETACH when r is the only
  // relationship of n.
  for (std::uint64_t id : gathered.edges.order) {
    if (auto r = delete_edge(ctx.txn, id); !r) return r;
  }
  const store::GraphStore& s = *ctx.txn.graph().store;
  for (std::uint64_t id : gathered.nodes.order) {
    // Both directions have to be empty before the node goes. The incoming list is read after the
    // outgoing relationships are deleted, so it reflects those deletions.
    for (bool outgoing : {true, false}) {
      auto entries = store::node::read_adjacency(s, ctx.txn.txn(), id, outgoing);
      if (!entries) return std::unexpected(entries.error().text());
      if (entries->empty()) continue;
      // Relationships deleted earlier in this call are not restored here; undoing them is left to
      // the abort of the transaction.
      if (!detach) return std::unexpected(std::string(kConnected));
      for (const auto& entry : *entries) {
        if (auto r = delete_edge(ctx.txn, entry.edge); !r) return r;
      }
    }
    if (auto r = ctx.txn.delete_node(id); !r) return std::unexpected(r.error().text());
  }
  return {};
}

}  // namespace kavrodb::exec::write
