// The stored forms of nodes, edges and adjacency entries, and their codecs.
// Records are MessagePack arrays; the property blob inside them is written as
// an array of byte values (never as a bin value). Decoders accept the array
// and the map form and fail with the exact "decode: " texts.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "store/graph_error.h"
#include "store/ids.h"

namespace kavrodb::store {

struct NodeRecord {
  std::vector<LabelId> labels;  // each id once, in the order added
  std::string props;            // the property blob (MessagePack map)

  std::expected<std::string, GraphError> encode() const;
  static std::expected<NodeRecord, GraphError> decode(std::string_view bytes);
  // Reads only the labels field (same rules and texts as decode).
  static std::expected<std::vector<LabelId>, GraphError> decode_labels_field(std::string_view bytes);
  friend bool operator==(const NodeRecord&, const NodeRecord&) = default;
};

struct EdgeRecord {
  NodeId src = 0;
  NodeId dst = 0;
  RelTypeId edge_type = 0;
  std::string props;

  std::expected<std::string, GraphError> encode() const;
  static std::expected<EdgeRecord, GraphError> decode(std::string_view bytes);
  friend bool operator==(const EdgeRecord&, const EdgeRecord&) = default;
};

namespace record {
// Reads the props field out of a node record (same rules and texts as
// NodeRecord::decode).
std::expected<std::string, GraphError> decode_props_field(std::string_view node_record_bytes);
}  // namespace record

// One adjacency entry: 20 bytes, little-endian type id, neighbour id, edge id.
struct AdjEntry {
  RelTypeId rel_type = 0;
  NodeId neighbour = 0;
  EdgeId edge = 0;

  static constexpr std::size_t kSize = 20;
  // The stored 20 bytes.
  std::string bytes() const;
  // Reads exactly 20 bytes (the caller checks the length).
  static AdjEntry from_bytes(std::string_view b);
  friend bool operator==(const AdjEntry&, const AdjEntry&) = default;
};

}  // namespace kavrodb::store
