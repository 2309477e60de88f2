#include "topology/csr_build.h"

#include <algorithm>
#include <functional>
#include <atomic>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "store/props.h"
#include "topology/alloc_guard.h"
#include "topology/graphblas.h"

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

// Below this many edges the snapshot is laid out by one thread.
constexpr std::size_t kParallelAssembleMinimum = 1 << 16;

// An edge whose two ends are known, in dense form.
struct DenseEdge {
  std::uint32_t source;
  std::uint32_t target;
  std::uint32_t type;
  std::uint64_t edge_id;
  double weight;
};

// Runs the tasks at once, one thread each (the first on the calling thread);
// a task whose thread cannot be started runs on the calling thread. Memory
// exhaustion in any task is rethrown here.
void run_together(std::span<const std::function<void()>> tasks) {
  std::atomic<bool> out_of_memory{false};
  const auto guarded = [&](const std::function<void()>& task) {
    try {
      task();
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
  };
  {
    std::vector<std::jthread> threads;
    for (std::size_t k = 1; k < tasks.size(); ++k) {
      try {
        threads.emplace_back(guarded, std::cref(tasks[k]));
      } catch (const std::system_error&) {
        guarded(tasks[k]);
      }
    }
    if (!tasks.empty()) guarded(tasks[0]);
  }
  if (out_of_memory) throw std::bad_alloc();
}

// Scatters one field of every item into `out` by a stable counting sort:
// item k goes to the next free slot of its bucket. Each field has its own
// pass, so the passes may run in parallel.
template <typename Item, typename Bucket, typename Field, typename T>
void scatter(const std::vector<Item>& items, const std::vector<std::uint64_t>& offsets, Bucket bucket,
             Field field, std::vector<T>& out) {
  std::vector<std::uint64_t> cursor(offsets.begin(), offsets.end() - 1);
  for (const Item& item : items) out[cursor[bucket(item)]++] = field(item);
}

std::vector<std::uint64_t> bucket_offsets(std::size_t n, auto&& for_each_bucket) {
  std::vector<std::uint64_t> offsets(n + 1, 0);
  for_each_bucket([&](std::uint32_t b) { ++offsets[b + 1]; });
  for (std::size_t i = 0; i < n; ++i) offsets[i + 1] += offsets[i];
  return offsets;
}

// An incoming entry in outgoing order: sources ascending, then edge id.
struct IncomingEdge {
  std::uint32_t target;
  std::uint32_t source;
  std::uint32_t type;
  std::uint64_t edge_id;
};

// Lays out both directions from edges in ascending edge id. A stable counting
// sort by source keeps each outgoing run in edge-id order; sorting the
// outgoing order stably by target keeps each incoming run in ascending source,
// then edge id.
CsrSnapshot assemble(std::vector<std::uint64_t> node_ids,
                     absl::flat_hash_map<std::uint64_t, std::uint32_t> index_of,
                     const std::vector<DenseEdge>& edges) {
  CsrSnapshot s;
  const std::size_t n = node_ids.size();
  const std::size_t m = edges.size();
  s.out_offsets = bucket_offsets(n, [&](auto add) {
    for (const DenseEdge& e : edges) add(e.source);
  });
  s.out_targets.resize(m);
  s.out_types.resize(m);
  s.out_edge_ids.resize(m);
  s.out_weights.resize(m);
  const auto by_source = [](const DenseEdge& e) { return e.source; };
  const std::function<void()> outgoing[] = {
      [&] { scatter(edges, s.out_offsets, by_source, [](const DenseEdge& e) { return e.target; }, s.out_targets); },
      [&] { scatter(edges, s.out_offsets, by_source, [](const DenseEdge& e) { return e.type; }, s.out_types); },
      [&] { scatter(edges, s.out_offsets, by_source, [](const DenseEdge& e) { return e.edge_id; }, s.out_edge_ids); },
      [&] { scatter(edges, s.out_offsets, by_source, [](const DenseEdge& e) { return e.weight; }, s.out_weights); },
  };
  if (m < kParallelAssembleMinimum) {
    for (const auto& task : outgoing) task();
  } else {
    run_together(outgoing);
  }

  std::vector<IncomingEdge> in_order(m);
  for (std::uint32_t src = 0; src < n; ++src) {
    for (std::uint64_t j = s.out_offsets[src]; j < s.out_offsets[src + 1]; ++j) {
      in_order[j] = {s.out_targets[j], src, s.out_types[j], s.out_edge_ids[j]};
    }
  }
  s.in_offsets = bucket_offsets(n, [&](auto add) {
    for (const std::uint32_t t : s.out_targets) add(t);
  });
  s.in_sources.resize(m);
  s.in_types.resize(m);
  s.in_edge_ids.resize(m);
  const auto by_target = [](const IncomingEdge& e) { return e.target; };
  const std::function<void()> incoming[] = {
      [&] { scatter(in_order, s.in_offsets, by_target, [](const IncomingEdge& e) { return e.source; }, s.in_sources); },
      [&] { scatter(in_order, s.in_offsets, by_target, [](const IncomingEdge& e) { return e.type; }, s.in_types); },
      [&] { scatter(in_order, s.in_offsets, by_target, [](const IncomingEdge& e) { return e.edge_id; }, s.in_edge_ids); },
  };
  if (m < kParallelAssembleMinimum) {
    for (const auto& task : incoming) task();
  } else {
    run_together(incoming);
  }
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

// The weight of an edge from its stored property blob; a blob that does not
// decode counts as no properties. Keys are stored as their raw bytes, so a
// blob holding none of the key texts cannot yield a weight and is not decoded.
double blob_weight(std::string_view blob) {
  if (blob.find("weight") == std::string_view::npos && blob.find("cost") == std::string_view::npos &&
      blob.find("cap") == std::string_view::npos) {
    return 1.0;
  }
  auto props = store::props::decode(blob);
  return props ? edge_weight(*props) : 1.0;
}

constexpr std::uint32_t kNoIndex = UINT32_MAX;

// Node id -> dense index. Ids are handed out by a counter, so they usually
// fill a narrow range: then a flat table replaces the hash probes.
class DenseLookup {
 public:
  DenseLookup(const std::vector<std::uint64_t>& node_ids,
              const absl::flat_hash_map<std::uint64_t, std::uint32_t>& index_of)
      : index_of_(index_of) {
    if (node_ids.empty()) return;
    const std::uint64_t range = node_ids.back() - node_ids.front() + 1;
    if (range / 4 > node_ids.size() + 1024) return;
    base_ = node_ids.front();
    table_.assign(range, kNoIndex);
    for (std::size_t i = 0; i < node_ids.size(); ++i) table_[node_ids[i] - base_] = static_cast<std::uint32_t>(i);
  }
  std::uint32_t find(std::uint64_t id) const {
    if (!table_.empty()) return id >= base_ && id - base_ < table_.size() ? table_[id - base_] : kNoIndex;
    const auto it = index_of_.find(id);
    return it == index_of_.end() ? kNoIndex : it->second;
  }

 private:
  const absl::flat_hash_map<std::uint64_t, std::uint32_t>& index_of_;
  std::uint64_t base_ = 0;
  std::vector<std::uint32_t> table_;
};

// One stored edge, pointing into the map of the open read transaction.
struct RawEdge {
  std::uint64_t id;
  std::string_view record;
};

// Decodes `raw[begin, end)` into `out` (same positions; edges with an end
// missing get kNoIndex as source). Returns the first decode error, if any,
// with its position.
std::optional<std::pair<std::size_t, GraphError>> decode_range(const std::vector<RawEdge>& raw,
                                                               std::size_t begin, std::size_t end,
                                                               const DenseLookup& lookup,
                                                               std::vector<DenseEdge>& out) {
  for (std::size_t k = begin; k < end; ++k) {
    auto record = store::EdgeRecord::decode(raw[k].record);
    if (!record) return std::pair(k, record.error());
    DenseEdge& e = out[k];
    e.source = lookup.find(record->src);
    e.target = lookup.find(record->dst);
    if (e.source == kNoIndex || e.target == kNoIndex) {
      e.source = kNoIndex;
      continue;
    }
    e.type = record->edge_type;
    e.edge_id = raw[k].id;
    e.weight = record->props.empty() ? 1.0 : blob_weight(record->props);
  }
  return std::nullopt;
}

// Below this many edges one thread decodes them all.
constexpr std::size_t kParallelDecodeMinimum = 1 << 16;

}  // namespace

CsrSnapshot build_csr(std::vector<std::uint64_t> node_ids, std::span<const CsrEdge> edges) {
  std::sort(node_ids.begin(), node_ids.end());
  auto index_of = index_nodes(node_ids);
  std::vector<DenseEdge> dense;
  dense.reserve(edges.size());
  for (const CsrEdge& e : edges) {
    const auto s = index_of.find(e.source);
    if (s == index_of.end()) continue;
    const auto t = index_of.find(e.target);
    if (t == index_of.end()) continue;
    dense.push_back({s->second, t->second, e.type, e.edge_id, e.weight});
  }
  return assemble(std::move(node_ids), std::move(index_of), dense);
}

namespace {

std::expected<std::shared_ptr<const CsrSnapshot>, GraphError> build_unguarded(const store::GraphStore& store,
                                                                              std::int32_t thread_count) {
  auto txn = store.read_txn();
  if (!txn) return std::unexpected(txn.error());

  // The key order of "nodes" is ascending node id already.
  std::vector<std::uint64_t> node_ids;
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
  auto index_of = index_nodes(node_ids);
  const DenseLookup lookup(node_ids, index_of);

  // The records stay valid in the map until the transaction ends, so they
  // are collected first and decoded by several threads.
  std::vector<RawEdge> raw;
  if (MDB_stat stat; mdb_stat(txn->raw(), store.edges.dbi(), &stat) == 0) raw.reserve(stat.ms_entries);
  {
    auto cursor = store.edges.cursor(*txn);
    if (!cursor) return std::unexpected(cursor.error());
    for (auto at = cursor->first();; at = cursor->next()) {
      if (!at) return std::unexpected(at.error());
      if (!*at) break;
      if (cursor->key().size() < 8) {
        return std::unexpected(GraphError::storage("edge key shorter than 8 bytes"));
      }
      raw.push_back({read_id_key(cursor->key()), cursor->value()});
    }
  }
  std::vector<DenseEdge> decoded(raw.size());
  const std::size_t threads =
      raw.size() < kParallelDecodeMinimum
          ? 1
          : std::min<std::size_t>(matrices::resolve_thread_count(thread_count), raw.size() / (kParallelDecodeMinimum / 4));
  std::vector<std::optional<std::pair<std::size_t, GraphError>>> failures(threads);
  std::atomic<bool> out_of_memory{false};
  {
    std::vector<std::jthread> workers;
    const std::size_t chunk = (raw.size() + threads - 1) / threads;
    const auto decode_chunk = [&](std::size_t w) {
      const std::size_t begin = std::min(raw.size(), w * chunk);
      try {
        failures[w] = decode_range(raw, begin, std::min(raw.size(), begin + chunk), lookup, decoded);
      } catch (const std::bad_alloc&) {
        out_of_memory = true;  // reported on the calling thread below
      }
    };
    for (std::size_t w = 1; w < threads; ++w) {
      try {
        workers.emplace_back(decode_chunk, w);
      } catch (const std::system_error&) {
        decode_chunk(w);  // no thread to be had: decode it here
      }
    }
    decode_chunk(0);
  }
  if (out_of_memory) throw std::bad_alloc();
  // The first failing record in key order decides the error.
  for (auto& failure : failures) {
    if (failure) return std::unexpected(std::move(failure->second));
  }
  txn->abort();
  raw = {};
  std::erase_if(decoded, [](const DenseEdge& e) { return e.source == kNoIndex; });
  return std::make_shared<const CsrSnapshot>(
      assemble(std::move(node_ids), std::move(index_of), decoded));
}

}  // namespace

std::expected<std::shared_ptr<const CsrSnapshot>, GraphError> build_csr_snapshot(const store::GraphStore& store,
                                                                                 std::int32_t thread_count) {
  return catch_out_of_memory([&] { return build_unguarded(store, thread_count); });
}

}  // namespace kavrodb::topology
