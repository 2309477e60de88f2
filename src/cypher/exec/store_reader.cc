/*
 * Answers the evaluator's reads by passing each to the read transaction, a property reader or the
 * vector search, and turns a failure there into its text. An empty optional from below is passed
 * on as a success, so callers can tell an absent value from a failed read. Single-property reads
 * of nodes and edges share reader_for, which keeps resolved readers between calls, and type names
 * are kept as well. These caches change on reads and take no lock.
 */
#include "cypher/exec/store_reader.h"

#include "columns/property_lookup.h"
#include "search/vector_index.h"
#include "store/props.h"

namespace kavrodb::exec {

using eval::Fallible;
using eval::JsonValue;

namespace {

// Readers kept per name; bounded so that queries over many distinct keys do
// not grow the map without end.
constexpr std::size_t kMaxReaders = 256;

}  // namespace

eval::Fallible<std::optional<JsonValue>> StoreReader::read_node_properties(eval::NodeId id) {
  auto props = read_->node_properties(id);
  if (!props) return std::unexpected(props.error().text());
  return std::move(*props);
}

eval::Fallible<std::optional<eval::StoredEdge>> StoreReader::read_edge(eval::EdgeId id) {
  auto rec = read_->get_edge(id);
  if (!rec) return std::unexpected(rec.error().text());
  // No such edge is an empty result, not an error.
  if (!*rec) return std::optional<eval::StoredEdge>();
  eval::StoredEdge out;
  out.src = (*rec)->src;
  out.dst = (*rec)->dst;
  out.type_id = (*rec)->edge_type;
  auto props = store::props::decode((*rec)->props);
  if (props) {
    out.properties = std::move(*props);
  } else {
    // Properties that do not decode do not fail the read: the edge keeps its ends and type, with
    // an empty map and the decoder's message beside it.
    out.properties = JsonValue::map(value::JsonMap{});
    out.properties_error = props.error().message();
  }
  return std::optional<eval::StoredEdge>(std::move(out));
}

eval::Fallible<std::vector<std::string>> StoreReader::read_node_labels(eval::NodeId id) {
  auto labels = read_->node_labels(id);
  if (!labels) return std::unexpected(labels.error().text());
  return std::move(*labels);
}

eval::Fallible<std::optional<std::uint32_t>> StoreReader::edge_type(eval::EdgeId id) {
  auto type = read_->edge_type(id);
  if (!type) return std::unexpected(type.error().text());
  return std::move(*type);
}

eval::Fallible<std::optional<std::string>> StoreReader::type_name(std::uint32_t type_id) {
  if (auto it = type_names_.find(type_id); it != type_names_.end()) return it->second;
  auto name = read_->type_name(type_id);
  if (!name) return std::unexpected(name.error().text());
  // Only a found name is kept, so an id without one is looked up again each time. The copy into
  // the map comes before the move below empties `name`.
  if (*name) type_names_.emplace(type_id, **name);
  return std::move(*name);
}

// The returned reference holds only until a later call empties its map, so callers use it at once.
columns::PropertyReader& StoreReader::reader_for(eval::NameMap<columns::PropertyReader>& readers,
                                                columns::ColumnCache& cache, columns::Entity entity,
                                                std::string_view key) {
  for (const RecentReader& r : recent_) {
    // The entity is compared too, as a node and an edge property may share a name.
    if (r.reader && r.entity == entity && r.reader->name() == key) return *r.reader;
  }
  auto it = readers.find(key);
  if (it == readers.end()) {
    if (readers.size() >= kMaxReaders) {
      readers.clear();
      // Entries may point into the map just emptied, so all are dropped; those of the other map
      // are found there again.
      for (RecentReader& r : recent_) r = RecentReader{};
    }
    it = readers
             .emplace(std::string(key),
                      columns::PropertyReader(*graph_->store, cache, entity, std::string(key), &read_->txn()))
             .first;
  }
  // Slots are overwritten in turn, and a hit above does not renew its slot: with four slots, the
  // fifth name resolved here replaces the first.
  recent_[recent_next_] = RecentReader{&it->second, entity};
  recent_next_ = (recent_next_ + 1) % kRecent;
  return it->second;
}

eval::Fallible<std::optional<JsonValue>> StoreReader::node_property(eval::NodeId id, std::string_view key) {
  auto v = reader_for(node_readers_, *graph_->node_columns, columns::Entity::Node, key).get(id);
  if (!v) return std::unexpected(v.error().text());
  return std::move(*v);
}

eval::Fallible<std::optional<JsonValue>> StoreReader::edge_property(eval::EdgeId id, std::string_view key) {
  auto v = reader_for(edge_readers_, *graph_->edge_columns, columns::Entity::Edge, key).get(id);
  if (!v) return std::unexpected(v.error().text());
  return std::move(*v);
}

eval::Fallible<std::optional<std::vector<float>>> StoreReader::node_embedding(eval::NodeId id) {
  auto v = search::vector::node_embedding(*graph_, id);
  if (!v) return std::unexpected(v.error().text());
  return std::move(*v);
}

eval::Fallible<float> StoreReader::vector_distance(const std::vector<float>& a, const std::vector<float>& b) {
  auto d = search::vector::distance(*graph_, a, b);
  if (!d) return std::unexpected(d.error().text());
  return *d;
}

}  // namespace kavrodb::exec
