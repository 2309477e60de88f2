// Node, label and edge calls: direct writes and the reads of one node or edge.
#include <utility>

#include "database/database.h"
#include "database/engine_error.h"
#include "store/catalog.h"
#include "store/graph_store.h"
#include "store/node.h"
#include "store/props.h"
#include "value/json_write.h"

namespace kavrodb::database {

using store::GraphError;
using graph::WriteTxn;

std::expected<std::uint64_t, Error> Database::add_node(std::span<const std::string> labels,
                                                       const value::JsonValue& props) const {
  // `write` has already committed or aborted by the time as_result sees the outcome, so turning a
  // GraphError into an Error never happens inside the transaction. The other single writes here
  // follow the same pattern.
  return as_result(write([&](WriteTxn& w) { return w.create_node(labels, props); }));
}

std::expected<std::vector<std::uint64_t>, Error> Database::add_nodes(std::span<const NewNode> nodes) const {
  // write_each stops at the first node that fails: if the third of five is refused, the two before
  // it are undone by the abort and the last two are never tried.
  return as_result(write_each(
      nodes, [](WriteTxn& w, const NewNode& node) { return w.create_node(node.labels, node.props); }));
}

std::expected<std::optional<std::string>, Error> Database::node_json(std::uint64_t id) const {
  // Two layers to unwrap in order: the outer one holds a read error, the inner one is empty for a
  // missing node. A node without properties still gives the text of an empty map, not none.
  auto props = graph_.store->node_properties(id);
  if (!props) return std::unexpected(failure_of(props.error()));
  if (!*props) return std::optional<std::string>();
  return value::to_json(**props);
}

std::expected<void, Error> Database::update_node(std::uint64_t id, const value::JsonValue& props) const {
  // Capturing by reference is fine because `write` runs the change before it returns.
  return as_result(write([&](WriteTxn& w) { return w.set_node_properties(id, props); }));
}

std::expected<void, Error> Database::delete_node(std::uint64_t id) const {
  return as_result(write([&](WriteTxn& w) { return w.delete_node(id); }));
}

std::expected<std::vector<std::string>, Error> Database::node_labels(std::uint64_t id) const {
  return as_result(graph_.store->node_labels(id));
}

std::expected<void, Error> Database::add_label(std::uint64_t id, std::string_view label) const {
  return as_result(write([&](WriteTxn& w) { return w.add_label(id, label); }));
}

std::expected<void, Error> Database::remove_label(std::uint64_t id, std::string_view label) const {
  return as_result(write([&](WriteTxn& w) { return w.remove_label(id, label); }));
}

std::expected<std::uint64_t, Error> Database::add_edge(std::uint64_t src, std::uint64_t dst,
                                                       std::string_view type,
                                                       const value::JsonValue& props) const {
  return as_result(write([&](WriteTxn& w) { return w.create_edge(src, dst, type, props); }));
}

std::expected<std::vector<std::uint64_t>, Error> Database::add_edges(std::span<const NewEdge> edges) const {
  std::vector<store::node::NewEdge> items;
  items.reserve(edges.size());
  // Each item points at its edge's property map instead of copying it, so `edges` must stay alive
  // and unchanged until the write below returns.
  for (const NewEdge& e : edges) items.push_back({e.src, e.dst, e.type, &e.props});
  return as_result(write([&](WriteTxn& w) { return w.create_edges(items); }));
}

std::expected<std::optional<EdgeView>, Error> Database::edge(std::uint64_t id) const {
  // The steps share GraphError as their error type, so the lambda can leave early at any of them
  // and the conversion to Error happens once, at the end. The record and its type name are read in
  // one transaction and so come from the same snapshot. Properties are decoded while that
  // transaction is still open, and the EdgeView returned owns its string and values.
  auto read = [&]() -> std::expected<std::optional<EdgeView>, GraphError> {
    const store::GraphStore& s = *graph_.store;
    auto txn = s.read_txn();
    if (!txn) return std::unexpected(std::move(txn.error()));
    auto record = store::node::load_edge(s.edges, *txn, id);
    if (!record) return std::unexpected(std::move(record.error()));
    if (!*record) return std::optional<EdgeView>();
    auto type = store::catalog::type_name(s, *txn, (*record)->edge_type);
    if (!type) return std::unexpected(std::move(type.error()));
    auto props = store::props::decode((*record)->props);
    if (!props) return std::unexpected(std::move(props.error()));
    return EdgeView{(*record)->src, (*record)->dst, type->value_or(""), std::move(*props)};
  };
  return as_result(read());
}

std::expected<std::optional<std::string>, Error> Database::edge_json(std::uint64_t id) const {
  auto edge = this->edge(id);
  // This error is already a database Error, so it is passed on without failure_of.
  if (!edge) return std::unexpected(std::move(edge.error()));
  if (!*edge) return std::optional<std::string>();
  // from_sorted relies on the order given here, so members must be added by ascending key: "dst",
  // "props", "src", "type". A new member belongs at its sorted place, not at the end.
  std::vector<value::JsonMap::Entry> members;
  members.emplace_back("dst", value::JsonValue::from_u64((*edge)->dst));
  members.emplace_back("props", std::move((*edge)->props));
  members.emplace_back("src", value::JsonValue::from_u64((*edge)->src));
  members.emplace_back("type", value::JsonValue::string(std::move((*edge)->type)));
  return value::to_json(value::JsonValue::map(value::JsonMap::from_sorted(std::move(members))));
}

std::expected<void, Error> Database::update_edge(std::uint64_t id, const value::JsonValue& props) const {
  return as_result(write([&](WriteTxn& w) { return w.set_edge_properties(id, props); }));
}

std::expected<void, Error> Database::delete_edge(std::uint64_t id) const {
  // The success value of the removal is dropped, while a real error is still returned so that
  // `write` aborts. The return type is spelled out because the two return statements would not
  // deduce to one type.
  return as_result(write([&](WriteTxn& w) -> std::expected<void, GraphError> {
    auto removed = w.delete_edge(id);
    if (!removed) return std::unexpected(std::move(removed.error()));
    return {};  // whether or not the edge existed
  }));
}

}  // namespace kavrodb::database
