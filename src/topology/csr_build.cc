#include "topology/csr_build.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <string>

#include "store/props.h"
#include "topology/alloc_guard.h"
#include "topology/graphblas.h"
#include "topology/parallel_parts.h"

namespace kavrodb::topology {

using store::GraphError;

double edge_weight(const value::JsonValue& props) {
  if (!props.is_map()) return 1.0;
  for (const char* key : {"weight", "cost", "capacity", "cap"}) {
    const value::JsonValue* v = props.as_map().find(key);
    if (v == nullptr) continue;
    if (!v->is_number()) return 1.0;
    switch (v->number_kind()) {
      case value::JsonValue::NumberKind::Unsigned:
        return static_cast<double>(v->as_u64());
      case value::JsonValue::NumberKind::Signed:
        return static_cast<double>(v->as_i64());
      case value::JsonValue::NumberKind::Float:
        return v->as_float();
    }
  }
  return 1.0;
}

namespace {

// Reads a flat property map (text keys, scalar values, all text ASCII, so
// valid UTF-8) straight from its blob and gives the weight by the rule of
// edge_weight. Any other blob (nested values, non-ASCII text, a float of 4
// bytes, a weight key twice, a blob that ends early) gives nullopt and is
// left to the full decoder.
class FlatWeightReader {
 public:
  explicit FlatWeightReader(std::string_view blob)
      : p_(reinterpret_cast<const unsigned char*>(blob.data())), end_(p_ + blob.size()) {}

  std::optional<double> read() {
    std::uint64_t count = 0;
    if (p_ == end_) return std::nullopt;
    const unsigned char marker = *p_++;
    if ((marker & 0xf0) == 0x80) {
      count = marker & 0x0f;
    } else if (marker == 0xde || marker == 0xdf) {
      if (!be(marker == 0xde ? 2 : 4, count)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    constexpr std::string_view kKeys[] = {"weight", "cost", "capacity", "cap"};
    bool seen[4] = {false, false, false, false};
    std::size_t best = 4;  // rank of the first weight key present so far
    double weight = 1.0;
    for (std::uint64_t k = 0; k < count; ++k) {
      std::string_view key;
      if (p_ == end_ || !text(*p_++, key)) return std::nullopt;
      std::size_t rank = 0;
      while (rank < 4 && key != kKeys[rank]) ++rank;
      if (rank < 4) {
        if (seen[rank]) return std::nullopt;
        seen[rank] = true;
      }
      std::optional<double> number;
      if (!value(number)) return std::nullopt;
      if (rank < best) {
        best = rank;
        weight = number.value_or(1.0);
      }
    }
    return weight;
  }

 private:
  bool be(std::size_t n, std::uint64_t& out) {
    if (static_cast<std::size_t>(end_ - p_) < n) return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) out = (out << 8) | p_[i];
    p_ += n;
    return true;
  }
  // A string whose marker was just read; false unless it is ASCII text.
  bool text(unsigned char marker, std::string_view& out) {
    std::uint64_t n = 0;
    if ((marker & 0xe0) == 0xa0) {
      n = marker & 0x1f;
    } else if (marker < 0xd9 || marker > 0xdb || !be(std::size_t{1} << (marker - 0xd9), n)) {
      return false;
    }
    if (static_cast<std::uint64_t>(end_ - p_) < n) return false;
    out = std::string_view(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return std::all_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  }
  // A scalar value; `number` is set when it is a number.
  bool value(std::optional<double>& number) {
    if (p_ == end_) return false;
    const unsigned char marker = *p_++;
    std::uint64_t u = 0;
    if (marker < 0x80) {
      number = marker;
    } else if (marker >= 0xe0) {
      number = static_cast<std::int8_t>(marker);
    } else if (marker == 0xc0 || marker == 0xc2 || marker == 0xc3) {
      // null or a boolean
    } else if (marker >= 0xcc && marker <= 0xcf) {
      if (!be(std::size_t{1} << (marker - 0xcc), u)) return false;
      number = static_cast<double>(u);
    } else if (marker >= 0xd0 && marker <= 0xd3) {
      const std::size_t n = std::size_t{1} << (marker - 0xd0);
      if (!be(n, u)) return false;
      const int shift = static_cast<int>(64 - 8 * n);
      number = static_cast<double>(static_cast<std::int64_t>(u << shift) >> shift);
    } else if (marker == 0xcb) {
      if (!be(8, u)) return false;
      number = std::bit_cast<double>(u);
    } else {
      std::string_view ignored;
      return text(marker, ignored);
    }
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

}  // namespace

double blob_weight(std::string_view blob) {
  if (blob.size() <= 1) return 1.0;  // the empty map, or nothing at all
  if (auto weight = FlatWeightReader(blob).read()) return *weight;
  // Keys are stored as their raw bytes: a blob holding none of the key texts
  // cannot yield a weight.
  if (blob.find("weight") == std::string_view::npos && blob.find("cost") == std::string_view::npos &&
      blob.find("cap") == std::string_view::npos) {
    return 1.0;
  }
  auto props = store::props::decode(blob);
  return props ? edge_weight(*props) : 1.0;
}

namespace {

// Below this many edges one thread does each step.
constexpr std::size_t kParallelMinimum = 1 << 16;

constexpr std::uint32_t kNoIndex = UINT32_MAX;

std::size_t parts_for(std::size_t items, std::int32_t thread_count) {
  if (items < kParallelMinimum) return 1;
  return std::clamp<std::size_t>(items / (kParallelMinimum / 4), 1,
                                 static_cast<std::size_t>(matrices::resolve_thread_count(thread_count)));
}

// The edges in ascending edge id, one column per field and not initialised
// (each is written by the thread that decodes its edges). A source of
// kNoIndex marks an edge that is left out.
struct DenseEdges {
  explicit DenseEdges(std::size_t m)
      : size(m),
        source(new std::uint32_t[m]),
        target(new std::uint32_t[m]),
        type(new std::uint32_t[m]),
        edge_id(new std::uint64_t[m]),
        weight(new double[m]) {}
  std::size_t size;
  std::unique_ptr<std::uint32_t[]> source;
  std::unique_ptr<std::uint32_t[]> target;
  std::unique_ptr<std::uint32_t[]> type;
  std::unique_ptr<std::uint64_t[]> edge_id;
  std::unique_ptr<double[]> weight;
};

// Lays out both directions by counting sorts. Slots are handed out in one
// sequential pass per direction: by source in edge-id order, which keeps each
// outgoing run in ascending edge id; by target in outgoing order, which keeps
// each incoming run in ascending source, then edge id. The slots make the
// placing passes independent of one another, so they run on several threads.
CsrSnapshot assemble(std::vector<std::uint64_t> node_ids,
                     absl::flat_hash_map<std::uint64_t, std::uint32_t> index_of, const DenseEdges& edges,
                     std::int32_t thread_count) {
  CsrSnapshot s;
  const std::size_t n = node_ids.size();
  s.out_offsets.assign(n + 1, 0);
  for (std::size_t k = 0; k < edges.size; ++k) {
    if (edges.source[k] != kNoIndex) ++s.out_offsets[edges.source[k] + 1];
  }
  for (std::size_t i = 0; i < n; ++i) s.out_offsets[i + 1] += s.out_offsets[i];
  const std::size_t m = s.out_offsets[n];
  const std::size_t parts = parts_for(edges.size, thread_count);
  const std::unique_ptr<std::uint64_t[]> slot(new std::uint64_t[edges.size]);  // m <= edges.size

  {
    std::vector<std::uint64_t> cursor(s.out_offsets.begin(), s.out_offsets.end() - 1);
    for (std::size_t k = 0; k < edges.size; ++k) {
      if (edges.source[k] != kNoIndex) slot[k] = cursor[edges.source[k]]++;
    }
  }
  // Zero-filling the arrays is itself worth spreading over threads.
  for_each_part(parts > 1 ? 4 : 1, [&](std::size_t part) {
    if (parts == 1 || part == 0) s.out_targets.resize(m);
    if (parts == 1 || part == 1) s.out_types.resize(m);
    if (parts == 1 || part == 2) s.out_edge_ids.resize(m);
    if (parts == 1 || part == 3) s.out_weights.resize(m);
  });
  for_each_slice(edges.size, parts, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      if (edges.source[k] == kNoIndex) continue;
      const std::uint64_t p = slot[k];
      s.out_targets[p] = edges.target[k];
      s.out_types[p] = edges.type[k];
      s.out_edge_ids[p] = edges.edge_id[k];
      s.out_weights[p] = edges.weight[k];
    }
  });

  s.in_offsets.assign(n + 1, 0);
  for (const std::uint32_t t : s.out_targets) ++s.in_offsets[t + 1];
  for (std::size_t i = 0; i < n; ++i) s.in_offsets[i + 1] += s.in_offsets[i];
  {
    std::vector<std::uint64_t> cursor(s.in_offsets.begin(), s.in_offsets.end() - 1);
    for (std::size_t j = 0; j < m; ++j) slot[j] = cursor[s.out_targets[j]]++;
  }
  for_each_part(parts > 1 ? 3 : 1, [&](std::size_t part) {
    if (parts == 1 || part == 0) s.in_sources.resize(m);
    if (parts == 1 || part == 1) s.in_types.resize(m);
    if (parts == 1 || part == 2) s.in_edge_ids.resize(m);
  });
  for_each_slice(m, parts, [&](std::size_t begin, std::size_t end) {
    if (begin == end) return;
    // The source whose outgoing run holds position `begin`.
    std::size_t src = std::upper_bound(s.out_offsets.begin(), s.out_offsets.end(), begin) - s.out_offsets.begin() - 1;
    for (std::size_t j = begin; j < end; ++j) {
      while (s.out_offsets[src + 1] <= j) ++src;
      const std::uint64_t p = slot[j];
      s.in_sources[p] = static_cast<std::uint32_t>(src);
      s.in_types[p] = s.out_types[j];
      s.in_edge_ids[p] = s.out_edge_ids[j];
    }
  });
  s.node_ids = std::move(node_ids);
  s.index_of = std::move(index_of);
  return s;
}

absl::flat_hash_map<std::uint64_t, std::uint32_t> index_nodes(
    const std::vector<std::uint64_t>& node_ids) {
  absl::flat_hash_map<std::uint64_t, std::uint32_t> index_of;
  index_of.reserve(node_ids.size());
  for (std::size_t i = 0; i < node_ids.size(); ++i) {
    index_of.emplace(node_ids[i], static_cast<std::uint32_t>(i));
  }
  return index_of;
}

std::uint64_t read_id_key(std::string_view key) {
  std::uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id = (id << 8) | static_cast<unsigned char>(key[i]);
  return id;
}

// Node id -> dense index over strictly ascending `node_ids`. Ids are handed
// out by a counter, so they usually fill a range without gaps (the index is
// then the offset from the first id) or a narrow one (a flat table answers);
// otherwise a binary search does.
class DenseLookup {
 public:
  explicit DenseLookup(const std::vector<std::uint64_t>& node_ids) : node_ids_(node_ids) {
    if (node_ids.empty()) return;
    const std::uint64_t range = node_ids.back() - node_ids.front() + 1;
    base_ = node_ids.front();
    if (range == node_ids.size()) {  // no gaps: the index is the offset
      contiguous_ = true;
      return;
    }
    if (range / 4 > node_ids.size() + 1024) return;
    table_.assign(range, kNoIndex);
    for (std::size_t i = 0; i < node_ids.size(); ++i) table_[node_ids[i] - base_] = static_cast<std::uint32_t>(i);
  }
  std::uint32_t find(std::uint64_t id) const {
    if (contiguous_) return id - base_ < node_ids_.size() ? static_cast<std::uint32_t>(id - base_) : kNoIndex;
    if (!table_.empty()) return id >= base_ && id - base_ < table_.size() ? table_[id - base_] : kNoIndex;
    const auto at = std::lower_bound(node_ids_.begin(), node_ids_.end(), id);
    return at != node_ids_.end() && *at == id ? static_cast<std::uint32_t>(at - node_ids_.begin()) : kNoIndex;
  }

 private:
  const std::vector<std::uint64_t>& node_ids_;
  std::uint64_t base_ = 0;
  bool contiguous_ = false;
  std::vector<std::uint32_t> table_;
};

// The stored edges, pointing into the map of the open read transaction.
struct RawEdges {
  std::vector<std::uint64_t> ids;
  std::vector<std::string_view> records;
};

// Decodes edges [begin, end) of `raw` into the same positions of `out`.
// Returns the first decode error, if any.
std::optional<GraphError> decode_range(const RawEdges& raw, std::size_t begin, std::size_t end,
                                       const DenseLookup& lookup, DenseEdges& out) {
  std::string blob;  // reused for every edge of the range
  for (std::size_t k = begin; k < end; ++k) {
    auto record = store::EdgeRecord::decode_header(raw.records[k]);
    if (!record) return record.error();
    const std::uint32_t source = lookup.find(record->src);
    const std::uint32_t target = lookup.find(record->dst);
    if (source == kNoIndex || target == kNoIndex) {
      out.source[k] = kNoIndex;
      continue;
    }
    out.source[k] = source;
    out.target[k] = target;
    out.type[k] = record->edge_type;
    out.edge_id[k] = raw.ids[k];
    record->props(blob);
    out.weight[k] = blob_weight(blob);
  }
  return std::nullopt;
}

}  // namespace

CsrSnapshot build_csr(std::vector<std::uint64_t> node_ids, std::span<const CsrEdge> edges) {
  std::sort(node_ids.begin(), node_ids.end());
  auto index_of = index_nodes(node_ids);
  DenseEdges dense(edges.size());
  for (std::size_t k = 0; k < edges.size(); ++k) {
    const CsrEdge& e = edges[k];
    const auto s = index_of.find(e.source);
    const auto t = index_of.find(e.target);
    if (s == index_of.end() || t == index_of.end()) {
      dense.source[k] = kNoIndex;
      continue;
    }
    dense.source[k] = s->second;
    dense.target[k] = t->second;
    dense.type[k] = e.type;
    dense.edge_id[k] = e.edge_id;
    dense.weight[k] = e.weight;
  }
  return assemble(std::move(node_ids), std::move(index_of), dense, 0);
}

namespace {

std::expected<std::shared_ptr<const CsrSnapshot>, GraphError> build_unguarded(const store::GraphStore& store,
                                                                              std::int32_t thread_count) {
  auto txn = store.read_txn();
  if (!txn) return std::unexpected(txn.error());

  // The key order of "nodes" is ascending node id already.
  std::vector<std::uint64_t> node_ids;
  if (MDB_stat stat; mdb_stat(txn->raw(), store.nodes.dbi(), &stat) == 0) node_ids.reserve(stat.ms_entries);
  {
    auto cursor = store.nodes.cursor(*txn);
    if (!cursor) return std::unexpected(cursor.error());
    for (auto at = cursor->first();; at = cursor->next()) {
      if (!at) return std::unexpected(at.error());
      if (!*at) break;
      if (cursor->key().size() < 8) {
        return std::unexpected(GraphError::storage("node key shorter than 8 bytes"));
      }
      node_ids.push_back(read_id_key(cursor->key()));
    }
  }
  const DenseLookup lookup(node_ids);

  // The records stay valid in the map until the transaction ends, so they
  // are collected first and decoded by several threads.
  RawEdges raw;
  if (MDB_stat stat; mdb_stat(txn->raw(), store.edges.dbi(), &stat) == 0) {
    raw.ids.reserve(stat.ms_entries);
    raw.records.reserve(stat.ms_entries);
  }
  {
    auto cursor = store.edges.cursor(*txn);
    if (!cursor) return std::unexpected(cursor.error());
    for (auto at = cursor->first();; at = cursor->next()) {
      if (!at) return std::unexpected(at.error());
      if (!*at) break;
      if (cursor->key().size() < 8) {
        return std::unexpected(GraphError::storage("edge key shorter than 8 bytes"));
      }
      raw.ids.push_back(read_id_key(cursor->key()));
      raw.records.push_back(cursor->value());
    }
  }
  const std::size_t total = raw.ids.size();
  DenseEdges decoded(total);
  // The map of node ids is only handed over with the snapshot: one extra
  // part builds it while the others decode.
  absl::flat_hash_map<std::uint64_t, std::uint32_t> index_of;
  const std::size_t parts = parts_for(total, thread_count);
  std::vector<std::optional<GraphError>> failures(parts);
  const std::size_t chunk = (total + parts - 1) / parts;
  const auto run_part = [&](std::size_t part) {
    if (part == parts) {
      index_of = index_nodes(node_ids);
      return;
    }
    const std::size_t begin = std::min(total, part * chunk);
    failures[part] = decode_range(raw, begin, std::min(total, begin + chunk), lookup, decoded);
  };
  if (parts == 1) {
    run_part(0);
    run_part(1);
  } else {
    for_each_part(parts + 1, run_part);
  }
  // The first failing record in key order decides the error.
  for (auto& failure : failures) {
    if (failure) return std::unexpected(std::move(*failure));
  }
  txn->abort();
  raw = {};
  return std::make_shared<const CsrSnapshot>(
      assemble(std::move(node_ids), std::move(index_of), decoded, thread_count));
}

}  // namespace

std::expected<std::shared_ptr<const CsrSnapshot>, GraphError> build_csr_snapshot(const store::GraphStore& store,
                                                                                 std::int32_t thread_count) {
  return catch_out_of_memory([&] { return build_unguarded(store, thread_count); });
}

}  // namespace kavrodb::topology
