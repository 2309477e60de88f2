// The stored forms of nodes, edges and adjacency entries, and their codecs.
// Records are MessagePack arrays; the property blob inside them is written as
// an array of byte values (never as a bin value). Decoders accept the array
// and the map form and fail with the exact "decode: " texts.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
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

struct EdgeHeader;

struct EdgeRecord {
  NodeId src = 0;
  NodeId dst = 0;
  RelTypeId edge_type = 0;
  std::string props;

  std::expected<std::string, GraphError> encode() const;
  static std::expected<EdgeRecord, GraphError> decode(std::string_view bytes);
  // Reads the ends and type and checks the props field without building the
  // blob. Accepts exactly what `decode` accepts and fails with its texts; the
  // result borrows `bytes`.
  static std::expected<EdgeHeader, GraphError> decode_header(std::string_view bytes);
  friend bool operator==(const EdgeRecord&, const EdgeRecord&) = default;
};

// An edge record read by `EdgeRecord::decode_header`: everything but the
// property blob, which stays in its stored form until asked for.
struct EdgeHeader {
  NodeId src = 0;
  NodeId dst = 0;
  RelTypeId edge_type = 0;
  // The props field as stored (an array of byte values or a bin value),
  // already checked; a view into the decoded bytes.
  std::string_view props_field;

  // Writes the property blob into `blob`, replacing its content and reusing
  // its capacity. Cannot fail: the field was checked by decode_header.
  void props(std::string& blob) const;
};

namespace record {
// Reads the props field out of a node record (same rules and texts as
// NodeRecord::decode).
std::expected<std::string, GraphError> decode_props_field(std::string_view node_record_bytes);
// The bytes NodeRecord{labels, props}.encode() gives, without the record.
std::string encode_node(std::span<const LabelId> labels, std::string_view props);
}  // namespace record

// One adjacency entry: 20 bytes, little-endian type id, neighbour id, edge id.
struct AdjEntry {
  RelTypeId rel_type = 0;
  NodeId neighbour = 0;
  EdgeId edge = 0;

  static constexpr std::size_t kSize = 20;
  // The stored 20 bytes, into `out` or as a string.
  void write(char* out) const;
  std::string bytes() const;
  // Reads exactly 20 bytes (the caller checks the length).
  static AdjEntry from_bytes(std::string_view b);
  friend bool operator==(const AdjEntry&, const AdjEntry&) = default;
};

// Defined here so that walks over many entries read each as plain loads.
inline AdjEntry AdjEntry::from_bytes(std::string_view b) {
  auto u = reinterpret_cast<const unsigned char*>(b.data());
  AdjEntry e;
  for (int i = 3; i >= 0; --i) e.rel_type = (e.rel_type << 8) | u[i];
  for (int i = 7; i >= 0; --i) e.neighbour = (e.neighbour << 8) | u[4 + i];
  for (int i = 7; i >= 0; --i) e.edge = (e.edge << 8) | u[12 + i];
  return e;
}

}  // namespace kavrodb::store
