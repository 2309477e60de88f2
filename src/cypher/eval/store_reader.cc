/*
 * Answers the evaluator's entity and property reads from the graph store. Whole entities, labels
 * and type names are asked of the store on each call, while a single property goes through a
 * reader built for its key and kept for later rows, in one map for nodes and another for edges. A
 * failed store call comes back as its error text.
 */
#include "cypher/eval/store_reader.h"

#include "store/graph_store.h"
#include "store/props.h"

namespace kavrodb::eval {

namespace {

std::unexpected<std::string> store_error(const store::GraphError& e) { return std::unexpected(e.text()); }

// Readers kept per name; bounded so that queries over many distinct keys do
// not grow the map without end.
constexpr std::size_t kMaxReaders = 256;

}  // namespace

Fallible<std::optional<JsonValue>> StoreGraphReader::read_node_properties(NodeId id) {
  auto r = graph_.store->node_properties(id);
  if (!r) return store_error(r.error());
  return std::move(*r);
}

Fallible<std::optional<StoredEdge>> StoreGraphReader::read_edge(EdgeId id) {
  auto r = graph_.store->get_edge(id);
  if (!r) return store_error(r.error());
  // A missing edge is a successful read with an empty optional, so callers can tell it from a
  // store failure.
  if (!*r) return std::optional<StoredEdge>();
  StoredEdge e{(*r)->src, (*r)->dst, (*r)->edge_type, JsonValue::map({}), std::nullopt};
  auto props = store::props::decode((*r)->props);
  if (props) {
    e.properties = std::move(*props);
  } else {
    // Undecodable properties do not fail the read: the edge keeps its ends and type, with an empty
    // map and the error text beside it.
    e.properties_error = props.error().text();
  }
  return std::optional<StoredEdge>(std::move(e));
}

Fallible<std::vector<std::string>> StoreGraphReader::read_node_labels(NodeId id) {
  auto r = graph_.store->node_labels(id);
  if (!r) return store_error(r.error());
  return std::move(*r);
}

Fallible<std::optional<std::string>> StoreGraphReader::type_name(std::uint32_t type_id) {
  auto r = graph_.store->type_name(type_id);
  if (!r) return store_error(r.error());
  return std::move(*r);
}

columns::PropertyReader& StoreGraphReader::reader(NameMap<std::unique_ptr<columns::PropertyReader>>& readers,
                                                  columns::ColumnCache& cache, columns::Entity entity,
                                                  std::string_view key) {
  if (auto it = readers.find(key); it != readers.end()) return *it->second;
  // At the bound the whole map is dropped: the 257th distinct key destroys 256 readers and starts
  // again with one. A reference returned earlier then dangles, so callers use it at once and do
  // not keep it.
  if (readers.size() >= kMaxReaders) readers.clear();
  auto made = std::make_unique<columns::PropertyReader>(*graph_.store, cache, entity, std::string(key));
  return *readers.emplace(std::string(key), std::move(made)).first->second;
}

Fallible<std::optional<JsonValue>> StoreGraphReader::node_property(NodeId id, std::string_view key) {
  auto r = reader(node_readers_, *graph_.node_columns, columns::Entity::Node, key).get(id);
  if (!r) return store_error(r.error());
  return std::move(*r);
}

Fallible<std::optional<JsonValue>> StoreGraphReader::edge_property(EdgeId id, std::string_view key) {
  auto r = reader(edge_readers_, *graph_.edge_columns, columns::Entity::Edge, key).get(id);
  if (!r) return store_error(r.error());
  return std::move(*r);
}

}  // namespace kavrodb::eval
