// Write and read paths of the store against raw LMDB on the same keys and
// value sizes:
//   1. 100k node creations (one label, three properties) in one transaction,
//      against raw puts of the record, label key and three index keys;
//   2. 500k edge creations in batches of 10k, against raw puts of the record,
//      type key and both adjacency entries;
//   3. 100k random node property reads, against raw mdb_get plus decoding,
//      both in one read transaction and with a transaction per read.
// Targets: writes within 4x of raw puts, reads within 2x.
//
// `store_bench scale [edges]` instead loads 1M nodes, then adds relationships
// between random nodes in write calls of 10,000 each, as `add_edges` does
// (every commit counted, so background topology rebuilds run beside the
// writer), and prints the mean time of the 10 batches that start at 0, 1M, 5M
// and 10M relationships. Target: the last within 1.5x of the first. With
// `--hold-rebuild` no background rebuild runs during the batches, which
// separates the writer's own growth from the rebuild's competition.
#include <lmdb.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store/bytes.h"
#include "store/index_key.h"
#include "store/node.h"
#include "store/props.h"
#include "topology/graph.h"
#include "topology/write_txn.h"

using namespace kavrodb;
using store::GraphError;
using value::JsonMap;
using value::JsonValue;

namespace {

constexpr int kNodes = 100000;
constexpr int kEdges = 500000;
constexpr int kBatch = 10000;
constexpr int kReads = 100000;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

JsonValue node_props(int i) {
  return JsonValue::map(JsonMap::from_entries({{"name", JsonValue::string("person-" + std::to_string(i))},
                                               {"age", JsonValue::from_u64(i % 100)},
                                               {"score", JsonValue::from_double(i * 0.5)}}));
}
JsonValue edge_props(int i) { return JsonValue::map(JsonMap::from_entries({{"since", JsonValue::from_u64(i)}})); }

void check(int rc) {
  if (rc != 0) {
    std::fprintf(stderr, "lmdb: %s\n", mdb_strerror(rc));
    std::exit(1);
  }
}
void put(MDB_txn* t, MDB_dbi db, const std::string& k, const std::string& v) {
  MDB_val kv{k.size(), const_cast<char*>(k.data())}, vv{v.size(), const_cast<char*>(v.data())};
  check(mdb_put(t, db, &kv, &vv, 0));
}

struct Opened {
  std::string dir;
  std::shared_ptr<store::GraphStore> store;
};
Opened open_store(const char* tag) {
  auto dir = (std::filesystem::temp_directory_path() / (std::string("kavrodb-bench-") + tag)).string();
  std::filesystem::remove_all(dir);
  auto s = store::GraphStore::open(dir, 4);
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().text().c_str());
    std::exit(1);
  }
  return {dir, *s};
}

// The scale run: time per batch as the graph grows.
int scale(std::uint64_t total_edges, bool hold_rebuild) {
  constexpr std::uint64_t kScaleNodes = 1000000;
  constexpr int kTimed = 10;
  auto dir = (std::filesystem::temp_directory_path() / "kavrodb-bench-scale").string();
  std::filesystem::remove_all(dir);
  auto s = store::GraphStore::open(dir, 64);
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().text().c_str());
    return 1;
  }
  std::optional<topology::Graph> holder(topology::Graph::create(*s));
  const topology::Graph& graph = *holder;
  std::vector<std::string> labels{"Person"};
  auto nodes = topology::write_transaction(graph, [&](topology::WriteTxn& w) -> std::expected<void, GraphError> {
    for (std::uint64_t i = 0; i < kScaleNodes; ++i)
      if (auto id = w.create_node(labels, node_props(static_cast<int>(i))); !id) return std::unexpected(id.error());
    return {};
  });
  if (!nodes) {
    std::fprintf(stderr, "%s\n", nodes.error().text().c_str());
    return 1;
  }
  std::mt19937_64 rng(42);
  if (hold_rebuild) {
    // Wait for the rebuild started by the node load, then claim its flag so
    // that no other starts: the batches then measure the writer alone.
    bool expected = false;
    while (!graph.topology->rebuild_running.compare_exchange_weak(expected, true)) {
      expected = false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  auto batch = [&](std::uint64_t first) {
    auto r = topology::write_transaction(graph, [&](topology::WriteTxn& w) -> std::expected<void, GraphError> {
      for (std::uint64_t i = first; i < first + kBatch; ++i)
        if (auto id = w.create_edge(rng() % kScaleNodes, rng() % kScaleNodes, "KNOWS", edge_props(int(i))); !id)
          return std::unexpected(id.error());
      return {};
    });
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().text().c_str());
      std::exit(1);
    }
  };
  std::printf("store_bench scale: %llu nodes, relationships in batches of %d%s\n",
              static_cast<unsigned long long>(kScaleNodes), kBatch,
              hold_rebuild ? ", background rebuild held off" : "");
  std::vector<std::uint64_t> marks;
  for (std::uint64_t m : {0ULL, 1000000ULL, 5000000ULL, 10000000ULL})
    if (m < total_edges) marks.push_back(m);
  double first = 0;
  std::uint64_t done = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t mark : marks) {
    while (done < mark) batch(done), done += kBatch;
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < kTimed; ++k) batch(done), done += kBatch;
    const double per_batch = seconds_since(t0) / kTimed;
    if (mark == 0) first = per_batch;
    std::printf("  at %9llu relationships: %7.3f s per batch (%5.2fx the first; target <= 1.5x)  total %7.1f s\n",
                static_cast<unsigned long long>(mark), per_batch, per_batch / first, seconds_since(start));
    std::fflush(stdout);
  }
  holder.reset();
  s->reset();
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "scale") {
    std::uint64_t edges = 10010000;
    bool hold = false;
    for (int i = 2; i < argc; ++i) {
      if (std::string(argv[i]) == "--hold-rebuild")
        hold = true;
      else
        edges = std::stoull(argv[i]);
    }
    return scale(edges, hold);
  }
  Opened ours = open_store("ours"), raw = open_store("raw");
  std::optional<topology::Graph> holder(topology::Graph::create(ours.store));
  const topology::Graph& graph = *holder;
  const store::GraphStore& rs = *raw.store;
  std::mt19937_64 rng(42);

  // --- 1. Node creation.
  std::vector<JsonValue> props;
  props.reserve(kNodes);
  for (int i = 0; i < kNodes; ++i) props.push_back(node_props(i));
  std::vector<std::string> labels{"Person"};
  auto t0 = std::chrono::steady_clock::now();
  auto created = topology::write_transaction(graph, [&](topology::WriteTxn& w) -> std::expected<void, GraphError> {
    for (const JsonValue& p : props)
      if (auto id = w.create_node(labels, p); !id) return std::unexpected(id.error());
    return {};
  });
  const double ours_nodes = seconds_since(t0);
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().text().c_str());
    return 1;
  }
  // Raw: the same record, label key and three index keys per node.
  struct NodeKeys {
    std::string id, record, label, idx[3];
  };
  std::vector<NodeKeys> nk(kNodes);
  for (int i = 0; i < kNodes; ++i) {
    const std::uint64_t id = i;
    nk[i].id = store::be64(id);
    nk[i].record = *store::NodeRecord{{0}, *store::props::encode(props[i])}.encode();
    nk[i].label = store::key12(0, id);
    std::uint32_t k = 0;
    for (const auto& [name, v] : props[i].as_map()) {
      nk[i].idx[k] = store::graph::scoped_entity_key(0, k, *store::index::encode_value(v), id);
      ++k;
    }
  }
  t0 = std::chrono::steady_clock::now();
  {
    MDB_txn* t;
    check(mdb_txn_begin(rs.env()->raw(), nullptr, 0, &t));
    for (const NodeKeys& k : nk) {
      put(t, rs.nodes.dbi(), k.id, k.record);
      put(t, rs.label_idx.dbi(), k.label, {});
      for (const auto& x : k.idx) put(t, rs.node_prop_idx.dbi(), x, {});
    }
    check(mdb_txn_commit(t));
  }
  const double raw_nodes = seconds_since(t0);

  // --- 2. Edge creation in batches.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ends(kEdges);
  std::vector<JsonValue> eprops;
  eprops.reserve(kEdges);
  for (int i = 0; i < kEdges; ++i) {
    ends[i] = {rng() % kNodes, rng() % kNodes};
    eprops.push_back(edge_props(i));
  }
  t0 = std::chrono::steady_clock::now();
  for (int b = 0; b < kEdges; b += kBatch) {
    auto r = topology::write_transaction(graph, [&](topology::WriteTxn& w) -> std::expected<void, GraphError> {
      for (int i = b; i < b + kBatch; ++i)
        if (auto id = w.create_edge(ends[i].first, ends[i].second, "KNOWS", eprops[i]); !id)
          return std::unexpected(id.error());
      return {};
    });
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().text().c_str());
      return 1;
    }
  }
  const double ours_edges = seconds_since(t0);
  struct EdgeKeys {
    std::string id, record, type, src, dst, out, in;
  };
  std::vector<EdgeKeys> ek(kEdges);
  for (int i = 0; i < kEdges; ++i) {
    const auto [s, d] = ends[i];
    ek[i] = {store::be64(i),
             *store::EdgeRecord{s, d, 0, *store::props::encode(eprops[i])}.encode(),
             store::key12(0, i),
             store::be64(s),
             store::be64(d),
             store::AdjEntry{0, d, std::uint64_t(i)}.bytes(),
             store::AdjEntry{0, s, std::uint64_t(i)}.bytes()};
  }
  t0 = std::chrono::steady_clock::now();
  for (int b = 0; b < kEdges; b += kBatch) {
    MDB_txn* t;
    check(mdb_txn_begin(rs.env()->raw(), nullptr, 0, &t));
    for (int i = b; i < b + kBatch; ++i) {
      const EdgeKeys& k = ek[i];
      put(t, rs.edges.dbi(), k.id, k.record);
      put(t, rs.type_idx.dbi(), k.type, {});
      put(t, rs.out_adj.dbi(), k.src, k.out);
      put(t, rs.in_adj.dbi(), k.dst, k.in);
    }
    check(mdb_txn_commit(t));
  }
  const double raw_edges = seconds_since(t0);

  // --- 3. Random node reads.
  std::vector<std::uint64_t> probe(kReads);
  for (auto& p : probe) p = rng() % kNodes;
  std::size_t sink = 0;
  auto raw_read = [&](MDB_txn* t, std::uint64_t id) {
    const std::string k = store::be64(id);
    MDB_val kv{8, const_cast<char*>(k.data())}, v;
    check(mdb_get(t, rs.nodes.dbi(), &kv, &v));
    auto rec = store::NodeRecord::decode({static_cast<const char*>(v.mv_data), v.mv_size});
    sink += store::props::decode(rec->props)->as_map().size();
  };
  t0 = std::chrono::steady_clock::now();
  {
    auto t = ours.store->read_txn();
    for (std::uint64_t id : probe) sink += (*store::node::load_node(ours.store->nodes, *t, id))->as_map().size();
  }
  const double ours_reads = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  {
    MDB_txn* t;
    check(mdb_txn_begin(rs.env()->raw(), nullptr, MDB_RDONLY, &t));
    for (std::uint64_t id : probe) raw_read(t, id);
    mdb_txn_abort(t);
  }
  const double raw_reads = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  for (std::uint64_t id : probe) sink += (*ours.store->node_properties(id))->as_map().size();
  const double ours_own = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  for (std::uint64_t id : probe) {
    MDB_txn* t;
    check(mdb_txn_begin(rs.env()->raw(), nullptr, MDB_RDONLY, &t));
    raw_read(t, id);
    mdb_txn_abort(t);
  }
  const double raw_own = seconds_since(t0);

  std::printf("store_bench (sink %zu)\n", sink);
  std::printf("  %-44s %8.3f s  raw %8.3f s  ratio %5.2fx (target <= 4x)\n", "100k node creations, one txn", ours_nodes,
              raw_nodes, ours_nodes / raw_nodes);
  std::printf("  %-44s %8.3f s  raw %8.3f s  ratio %5.2fx (target <= 4x)\n", "500k edge creations, batches of 10k",
              ours_edges, raw_edges, ours_edges / raw_edges);
  std::printf("  %-44s %8.3f s  raw %8.3f s  ratio %5.2fx (target <= 2x)\n", "100k random node reads, one txn",
              ours_reads, raw_reads, ours_reads / raw_reads);
  std::printf("  %-44s %8.3f s  raw %8.3f s  ratio %5.2fx (target <= 2x)\n", "100k random node reads, txn per read",
              ours_own, raw_own, ours_own / raw_own);

  holder.reset();
  ours.store.reset();
  raw.store.reset();
  std::filesystem::remove_all(ours.dir);
  std::filesystem::remove_all(raw.dir);
  return 0;
}
