// The evaluator's view of a database: GraphReader over the shared `Graph`
// handle. Entity reads go to the store in short read transactions of their
// own; single properties go through the property columns, with the resolved
// column kept per property name between rows.
//
// One reader belongs to one thread (it keeps per-name column readers); the
// handle must outlive it. Stored embeddings and the vector distance are not
// read here yet: nodes have no embedding and distances are cosine.
#pragma once

#include <memory>
#include <string>

#include "columns/property_lookup.h"
#include "cypher/eval/graph_reader.h"
#include "topology/graph.h"

namespace kavrodb::eval {

class StoreGraphReader : public GraphReader {
 public:
  explicit StoreGraphReader(const topology::Graph& graph) : graph_(graph) {}

  Fallible<std::optional<JsonValue>> read_node_properties(NodeId id) override;
  Fallible<std::optional<StoredEdge>> read_edge(EdgeId id) override;
  Fallible<std::vector<std::string>> read_node_labels(NodeId id) override;
  Fallible<std::optional<std::string>> type_name(std::uint32_t type_id) override;
  Fallible<std::optional<JsonValue>> node_property(NodeId id, std::string_view key) override;
  Fallible<std::optional<JsonValue>> edge_property(EdgeId id, std::string_view key) override;

  const topology::Graph& graph() const { return graph_; }

 private:
  columns::PropertyReader& reader(NameMap<std::unique_ptr<columns::PropertyReader>>& readers,
                                  columns::ColumnCache& cache, columns::Entity entity, std::string_view key);

  const topology::Graph& graph_;
  NameMap<std::unique_ptr<columns::PropertyReader>> node_readers_;
  NameMap<std::unique_ptr<columns::PropertyReader>> edge_readers_;
};

}  // namespace kavrodb::eval
