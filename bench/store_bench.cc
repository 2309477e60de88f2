// Write and read paths of the store against raw LMDB, on one thread each:
//   1. node creations (one label, three properties) in one transaction,
//      against mdb_put of the very keys and values the engine stored (the
//      record, the label key and whatever index keys), node by node, into
//      an environment of the same flags;
//   2. edge creations in batches of 10k, against mdb_put of the record, type
//      key and both adjacency entries the engine stored, edge by edge;
//   3. random node property reads, against mdb_get plus a MessagePack decode
//      of the record and its property map written in this program (not the
//      store's codec), both in one read transaction and with a transaction
//      per read.
// Checked: every stored node and edge record decodes (with the benchmark's
// own decoder) to the labels, properties and ends that were written, and
// both read paths give the same properties for every read.
//
// Options: --nodes=N --edges=N --reads=N
//
// With --scale=M it runs the scale run instead: --nodes nodes (default 1M) in
// one transaction, then M relationships between random nodes in write calls
// of 10,000 each, as `add_edges` makes them (every commit counted, so
// background topology rebuilds run beside the writer), printing the wall and
// CPU time of the 10 batches that start at 0, 1M, 5M and 10M relationships
// (those below M) and their ratio to the first; target: the last within 1.5x
// of the first. --hold-rebuild=1 keeps background rebuilds from starting
// during the batches, which separates the writer's own growth from theirs.
// Each line also splits a batch's wall time into creating the edges and the
// commit, gives the bytes the commit wrote (and the 4 KiB pages that makes:
// every leaf page holding a touched node's adjacency is copied and written
// whole, so a batch between random nodes writes about min(2 x 10k, leaf
// pages) of them), how many of the batches met a background rebuild, and the
// adjacency's leaf pages and depth, the file's pages and the free list's.
// Checked: the store holds every relationship written.
#include <lmdb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "graph/graph.h"
#include "graph/write_txn.h"
#include "raw_records.h"
#include "store/node.h"

using namespace kavrodb;
using bench::Timing;
using store::GraphError;
using value::JsonMap;
using value::JsonValue;
namespace raw = bench::raw;

namespace {

constexpr int kBatch = 10000;

std::string node_name(long i) { return "person-" + std::to_string(i); }
std::uint64_t node_age(long i) { return static_cast<std::uint64_t>(i % 100); }
double node_score(long i) { return static_cast<double>(i) * 0.5; }

JsonValue node_props(long i) {
  return JsonValue::map(JsonMap::from_entries({{"name", JsonValue::string(node_name(i))},
                                               {"age", JsonValue::from_u64(node_age(i))},
                                               {"score", JsonValue::from_double(node_score(i))}}));
}

// What a read must give back for a node, summed over reads.
std::uint64_t read_mix(std::size_t entries, std::uint64_t age, double score, std::string_view name) {
  return bench::mix(bench::mix(bench::mix(entries, age), bench::double_bits(score)),
                    std::hash<std::string_view>{}(name));
}

std::uint64_t engine_read_mix(const JsonValue& props) {
  const JsonMap& m = props.as_map();
  const JsonValue* age = m.find("age");
  const JsonValue* score = m.find("score");
  const JsonValue* name = m.find("name");
  if (age == nullptr || score == nullptr || name == nullptr) bench::fail("a node lost a property");
  return read_mix(m.size(), age->as_u64(), score->as_float(), name->as_string());
}

// The baseline's read of one node record: its props through the benchmark's
// own decoder. `fields` and `entries` are reused between reads.
std::uint64_t raw_read_mix(std::string_view record, raw::NodeFields& fields,
                           std::vector<std::pair<std::string_view, raw::Scalar>>& entries) {
  if (!raw::decode_node(record, fields) || !raw::decode_props(fields.props, entries))
    bench::fail("baseline cannot decode a node record");
  std::uint64_t age = 0;
  double score = 0;
  std::string_view name;
  for (const auto& [key, v] : entries) {
    if (key == "age") age = v.u;
    if (key == "score") score = v.f;
    if (key == "name") name = v.s;
  }
  return read_mix(entries.size(), age, score, name);
}

// The databases an entity's writes touch, and where an entry names its
// entity: the first 8 bytes of the key (records), the last 8 (index keys) or
// bytes 12..20 of the value read little-endian (adjacency entries).
enum class IdAt { KeyHead, KeyTail, AdjValue };
struct Db {
  const char* name;
  IdAt id_at;
};
constexpr Db kNodeDbs[] = {
    {"nodes", IdAt::KeyHead}, {"label_idx", IdAt::KeyTail}, {"node_prop_idx", IdAt::KeyTail}};
constexpr Db kEdgeDbs[] = {{"edges", IdAt::KeyHead},
                           {"type_idx", IdAt::KeyTail},
                           {"edge_prop_idx", IdAt::KeyTail},
                           {"out_adj", IdAt::AdjValue},
                           {"in_adj", IdAt::AdjValue}};

struct Entry {
  int db;  // index into the Db list
  std::string key, value;
};

// Copies every entry of `dbs` out of `env`, grouped by the entity it belongs
// to. Counts the entries per database into `counts`.
template <std::size_t N>
std::map<std::uint64_t, std::vector<Entry>> capture(MDB_env* env, const Db (&dbs)[N],
                                                    std::vector<std::size_t>& counts) {
  std::map<std::uint64_t, std::vector<Entry>> by_id;
  counts.assign(N, 0);
  raw::ReadTxn txn(env);
  for (std::size_t d = 0; d < N; ++d) {
    const MDB_dbi dbi = raw::open_dbi(env, dbs[d].name);
    MDB_cursor* cursor = nullptr;
    raw::lmdb_check(mdb_cursor_open(txn.get(), dbi, &cursor), "mdb_cursor_open");
    MDB_val k, v;
    for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc != MDB_NOTFOUND;
         rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
      raw::lmdb_check(rc, "mdb_cursor_get");
      std::uint64_t id = 0;
      if (dbs[d].id_at == IdAt::KeyHead) {
        id = raw::read_be64(k);
      } else if (dbs[d].id_at == IdAt::KeyTail) {
        MDB_val tail{8, static_cast<char*>(k.mv_data) + k.mv_size - 8};
        id = raw::read_be64(tail);
      } else {
        const auto adj = raw::decode_adj(raw::view(v));
        if (!adj) bench::fail("baseline cannot decode an adjacency entry");
        id = adj->edge;
      }
      by_id[id].push_back({static_cast<int>(d), std::string(raw::view(k)), std::string(raw::view(v))});
      ++counts[d];
    }
    mdb_cursor_close(cursor);
  }
  return by_id;
}

// An environment of its own with the engine's environment flags and the same
// named databases with the same flags.
struct RawEnv {
  MDB_env* env = nullptr;
  std::string dir;
  std::map<std::string, MDB_dbi> dbis;

  RawEnv(MDB_env* like, const std::string& path) : dir(path) {
    std::filesystem::create_directories(dir);
    unsigned flags = 0;
    raw::lmdb_check(mdb_env_get_flags(like, &flags), "mdb_env_get_flags");
    raw::lmdb_check(mdb_env_create(&env), "mdb_env_create");
    raw::lmdb_check(mdb_env_set_maxdbs(env, 32), "mdb_env_set_maxdbs");
    raw::lmdb_check(mdb_env_set_mapsize(env, std::size_t{4} << 30), "mdb_env_set_mapsize");
    raw::lmdb_check(mdb_env_open(env, dir.c_str(), flags, 0644), "mdb_env_open");
    MDB_txn* like_txn = nullptr;
    MDB_txn* txn = nullptr;
    raw::lmdb_check(mdb_txn_begin(like, nullptr, MDB_RDONLY, &like_txn), "mdb_txn_begin");
    raw::lmdb_check(mdb_txn_begin(env, nullptr, 0, &txn), "mdb_txn_begin");
    for (const auto* list : {std::begin(kNodeDbs), std::begin(kEdgeDbs)}) {
      const Db* end = list == std::begin(kNodeDbs) ? std::end(kNodeDbs) : std::end(kEdgeDbs);
      for (const Db* db = list; db != end; ++db) {
        unsigned db_flags = 0;
        raw::lmdb_check(mdb_dbi_flags(like_txn, raw::open_dbi(like, db->name), &db_flags), "mdb_dbi_flags");
        MDB_dbi dbi = 0;
        raw::lmdb_check(mdb_dbi_open(txn, db->name, db_flags | MDB_CREATE, &dbi), db->name);
        dbis[db->name] = dbi;
      }
    }
    mdb_txn_abort(like_txn);
    raw::lmdb_check(mdb_txn_commit(txn), "mdb_txn_commit");
  }
  ~RawEnv() {
    mdb_env_close(env);
    std::filesystem::remove_all(dir);
  }
};

// Puts the entries of `ids` (in that order) in one write transaction.
template <std::size_t N>
void put_all(RawEnv& target, const Db (&dbs)[N], const std::map<std::uint64_t, std::vector<Entry>>& by_id,
             std::span<const std::uint64_t> ids) {
  MDB_dbi handles[N];
  for (std::size_t d = 0; d < N; ++d) handles[d] = target.dbis.at(dbs[d].name);
  MDB_txn* txn = nullptr;
  raw::lmdb_check(mdb_txn_begin(target.env, nullptr, 0, &txn), "mdb_txn_begin");
  for (const std::uint64_t id : ids) {
    const auto found = by_id.find(id);
    if (found == by_id.end()) bench::fail("an entity wrote nothing");
    for (const Entry& e : found->second) {
      MDB_val k{e.key.size(), const_cast<char*>(e.key.data())},
          v{e.value.size(), const_cast<char*>(e.value.data())};
      raw::lmdb_check(mdb_put(txn, handles[e.db], &k, &v, 0), "mdb_put");
    }
  }
  raw::lmdb_check(mdb_txn_commit(txn), "mdb_txn_commit");
}

// Waits for the background rebuild the engine's writes started, so that it
// does not run beside a timed baseline (CPU time counts every thread).
void settle(const graph::Graph& graph) {
  while (graph.topology->rebuild_running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Bytes this process handed to write system calls so far (the "wchar" line
// of /proc/self/io): an LMDB commit writes its dirty pages and meta page
// that way, so the growth over one commit is what the commit wrote.
std::uint64_t bytes_written() {
  std::FILE* f = std::fopen("/proc/self/io", "r");
  if (f == nullptr) return 0;
  char line[128];
  std::uint64_t n = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "wchar: %" SCNu64, &n) == 1) break;
  std::fclose(f);
  return n;
}

// The shape of the environment after a stretch of batches.
struct EnvShape {
  std::size_t adjacency_leaves = 0, adjacency_depth = 0;
  std::size_t file_pages = 0;  // pages in use up to the highest one ever written
  std::size_t free_pages = 0;  // pages on LMDB's free list
};

EnvShape env_shape(MDB_env* env) {
  EnvShape shape;
  MDB_envinfo info{};
  raw::lmdb_check(mdb_env_info(env, &info), "mdb_env_info");
  shape.file_pages = info.me_last_pgno + 1;
  raw::ReadTxn txn(env);
  for (const char* name : {"out_adj", "in_adj"}) {
    MDB_stat stat{};
    raw::lmdb_check(mdb_stat(txn.get(), raw::open_dbi(env, name), &stat), "mdb_stat");
    shape.adjacency_leaves += stat.ms_leaf_pages;
    shape.adjacency_depth = std::max<std::size_t>(shape.adjacency_depth, stat.ms_depth);
  }
  // The free list is database 0: each value is a page-number list whose
  // first word is its length.
  MDB_cursor* cursor = nullptr;
  raw::lmdb_check(mdb_cursor_open(txn.get(), 0, &cursor), "mdb_cursor_open");
  MDB_val k, v;
  for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == 0;
       rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
    std::size_t count = 0;
    std::memcpy(&count, v.mv_data, sizeof count);
    shape.free_pages += count;
  }
  mdb_cursor_close(cursor);
  return shape;
}

// The scale run (see the head of this file).
int scale_run(long node_count, long total, bool hold_rebuild) {
  constexpr int kTimed = 10;
  const auto base =
      std::filesystem::temp_directory_path() / ("kavrodb-store-scale-" + std::to_string(getpid()));
  std::filesystem::remove_all(base);
  auto opened = store::GraphStore::open((base / "engine").string(), 64);
  if (!opened) bench::fail(opened.error().text());
  std::optional<graph::Graph> holder(graph::Graph::create(*opened));
  const graph::Graph& graph = *holder;
  MDB_env* env = (*opened)->env()->raw();
  const std::vector<std::string> labels{"Person"};
  std::vector<std::uint64_t> node_ids;
  auto nodes = graph::write_transaction(graph, [&](graph::WriteTxn& w) -> std::expected<void, GraphError> {
    for (long i = 0; i < node_count; ++i) {
      auto id = w.create_node(labels, node_props(i));
      if (!id) return std::unexpected(id.error());
      node_ids.push_back(*id);
    }
    return {};
  });
  if (!nodes) bench::fail(nodes.error().text());
  settle(graph);
  if (hold_rebuild) graph.topology->rebuild_running.store(true);  // no background rebuild starts
  std::mt19937_64 rng(42);
  long written = 0;
  // Per stretch of batches: seconds in the body (creating the edges) and in
  // the commit, bytes written, and batches that met a running rebuild.
  struct Split {
    double body = 0, commit = 0;
    std::uint64_t bytes = 0;
    int beside_rebuild = 0;
  } split;
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const auto batch = [&] {
    std::vector<JsonValue> props;
    std::vector<store::node::NewEdge> edges;
    props.reserve(kBatch);
    for (int i = 0; i < kBatch; ++i)
      props.push_back(JsonValue::map(JsonMap::from_entries({{"since", JsonValue::from_u64(written + i)}})));
    for (int i = 0; i < kBatch; ++i)
      edges.push_back({node_ids[rng() % node_count], node_ids[rng() % node_count], "KNOWS", &props[i]});
    const bool rebuilding = graph.topology->rebuild_running.load() && !hold_rebuild;
    const std::uint64_t bytes0 = bytes_written();
    const auto t0 = Clock::now();
    Clock::time_point t1;
    auto r = graph::write_transaction(graph, [&](graph::WriteTxn& w) -> std::expected<void, GraphError> {
      auto ids = w.create_edges(edges);
      t1 = Clock::now();
      if (!ids) return std::unexpected(ids.error());
      return {};
    });
    const auto t2 = Clock::now();
    if (!r) bench::fail(r.error().text());
    split.body += seconds(t1 - t0);
    split.commit += seconds(t2 - t1);
    split.bytes += bytes_written() - bytes0;
    split.beside_rebuild += rebuilding || (graph.topology->rebuild_running.load() && !hold_rebuild);
    written += kBatch;
  };
  std::printf(
      "store_bench scale: %ld nodes, relationships in batches of %d, one writer thread%s\n", node_count,
      kBatch,
      hold_rebuild ? ", background rebuild held off" : ", background rebuild on (automatic thread count)");
  std::printf(
      "  per batch: wall and CPU seconds (all threads); of the wall, creating the edges and the commit "
      "(LMDB writes and syncs the dirty pages); MB the commit wrote and 4 KiB pages that makes; batches of "
      "%d that met a background rebuild; after them: adjacency leaf pages and depth, file and free-list "
      "pages\n",
      kTimed);
  bench::Timing first;
  for (long mark : {0L, 1000000L, 5000000L, 10000000L}) {
    if (mark >= total) break;
    while (written < mark) batch();
    split = {};
    bench::Timing t = bench::measure([&] {
      for (int k = 0; k < kTimed; ++k) batch();
    });
    t.wall /= kTimed;
    t.cpu /= kTimed;
    if (mark == 0) first = t;
    const EnvShape shape = env_shape(env);
    std::printf(
        "  at %9ld relationships: %7.3fs wall %7.3fs cpu per batch | ratio to the first: wall %5.2fx cpu "
        "%5.2fx (target <= 1.5x) | create %.3fs commit %.3fs | %.1f MB = %.0f pages | rebuild beside %d | "
        "adjacency leaves %zu depth %zu | file %zu pages, free %zu\n",
        mark, t.wall, t.cpu, t.wall / first.wall, t.cpu / first.cpu, split.body / kTimed,
        split.commit / kTimed, split.bytes / 1e6 / kTimed, split.bytes / 4096.0 / kTimed,
        split.beside_rebuild, shape.adjacency_leaves, shape.adjacency_depth, shape.file_pages,
        shape.free_pages);
    std::fflush(stdout);
  }
  if (hold_rebuild) graph.topology->rebuild_running.store(false);
  settle(graph);
  {
    const MDB_dbi edges = raw::open_dbi(env, "edges");
    raw::ReadTxn txn(env);
    MDB_stat stat{};
    raw::lmdb_check(mdb_stat(txn.get(), edges, &stat), "mdb_stat");
    bench::expect_equal("relationships stored", static_cast<long>(stat.ms_entries), written);
  }
  holder.reset();
  opened->reset();
  std::filesystem::remove_all(base);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bench::check_options(argc, argv, {"nodes", "edges", "reads", "scale", "hold-rebuild"});
  if (const long scale = bench::option(argc, argv, "scale", 0); scale > 0)
    return scale_run(std::max(1L, bench::option(argc, argv, "nodes", 1000000)), scale,
                     bench::option(argc, argv, "hold-rebuild", 0) != 0);
  const long node_count = std::max(1L, bench::option(argc, argv, "nodes", 100000));
  const long edge_count = bench::option(argc, argv, "edges", 500000);
  const long read_count = bench::option(argc, argv, "reads", 100000);

  const auto base =
      std::filesystem::temp_directory_path() / ("kavrodb-store-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(base);
  auto opened = store::GraphStore::open((base / "engine").string(), 4);
  if (!opened) bench::fail(opened.error().text());
  std::optional<graph::Graph> holder(graph::Graph::create(*opened));
  const graph::Graph& graph = *holder;
  const store::GraphStore& s = **opened;
  MDB_env* env = s.env()->raw();
  std::mt19937_64 rng(42);
  std::printf("store_bench: %ld nodes, %ld edges, %ld reads; one thread each side\n", node_count, edge_count,
              read_count);

  // --- 1. Node creation.
  std::vector<JsonValue> props;
  props.reserve(node_count);
  for (long i = 0; i < node_count; ++i) props.push_back(node_props(i));
  const std::vector<std::string> labels{"Person"};
  std::vector<std::uint64_t> node_ids;
  node_ids.reserve(node_count);
  const Timing engine_nodes = bench::measure([&] {
    auto created =
        graph::write_transaction(graph, [&](graph::WriteTxn& w) -> std::expected<void, GraphError> {
          for (const JsonValue& p : props) {
            auto id = w.create_node(labels, p);
            if (!id) return std::unexpected(id.error());
            node_ids.push_back(*id);
          }
          return {};
        });
    if (!created) bench::fail(created.error().text());
  });
  std::vector<std::size_t> node_entries;
  const auto node_writes = capture(env, kNodeDbs, node_entries);
  RawEnv target(env, (base / "raw").string());
  settle(graph);
  const Timing raw_nodes = bench::measure([&] { put_all(target, kNodeDbs, node_writes, node_ids); });

  // --- 2. Edge creation in batches.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ends(edge_count);
  std::vector<JsonValue> edge_props;
  edge_props.reserve(edge_count);
  for (long i = 0; i < edge_count; ++i) {
    ends[i] = {node_ids[rng() % node_count], node_ids[rng() % node_count]};
    edge_props.push_back(JsonValue::map(JsonMap::from_entries({{"since", JsonValue::from_u64(i)}})));
  }
  std::vector<std::uint64_t> edge_ids;
  edge_ids.reserve(edge_count);
  const Timing engine_edges = bench::measure([&] {
    for (long b = 0; b < edge_count; b += kBatch) {
      auto r = graph::write_transaction(graph, [&](graph::WriteTxn& w) -> std::expected<void, GraphError> {
        for (long i = b; i < std::min(b + kBatch, edge_count); ++i) {
          auto id = w.create_edge(ends[i].first, ends[i].second, "KNOWS", edge_props[i]);
          if (!id) return std::unexpected(id.error());
          edge_ids.push_back(*id);
        }
        return {};
      });
      if (!r) bench::fail(r.error().text());
    }
  });
  std::vector<std::size_t> edge_entries;
  const auto edge_writes = capture(env, kEdgeDbs, edge_entries);
  settle(graph);
  const Timing raw_edges = bench::measure([&] {
    for (long b = 0; b < edge_count; b += kBatch)
      put_all(target, kEdgeDbs, edge_writes,
              std::span<const std::uint64_t>(edge_ids).subspan(b, std::min<long>(kBatch, edge_count - b)));
  });

  // What the engine stored, read back with the benchmark's decoder.
  {
    raw::NodeFields node;
    raw::EdgeFields edge;
    std::vector<std::pair<std::string_view, raw::Scalar>> entries;
    for (long i = 0; i < node_count; ++i) {
      const auto& record = node_writes.at(node_ids[i]).front();
      if (record.db != 0 || !raw::decode_node(record.value, node) || !raw::decode_props(node.props, entries))
        bench::fail("a node record does not decode");
      bench::expect_equal("node label count", node.labels.size(), std::size_t{1});
      bench::expect_equal("stored node properties", raw_read_mix(record.value, node, entries),
                          read_mix(3, node_age(i), node_score(i), node_name(i)));
    }
    for (long i = 0; i < edge_count; ++i) {
      const auto& record = edge_writes.at(edge_ids[i]).front();
      if (record.db != 0 || !raw::decode_edge(record.value, edge) || !raw::decode_props(edge.props, entries))
        bench::fail("an edge record does not decode");
      bench::expect_equal("stored edge ends", std::pair(edge.src, edge.dst), ends[i]);
      bench::expect_equal("stored edge property", entries.size() == 1 ? entries[0].second.u : ~0ULL,
                          static_cast<std::uint64_t>(i));
    }
  }

  // --- 3. Random node reads.
  settle(graph);
  std::vector<std::uint64_t> probe(read_count);
  for (auto& p : probe) p = node_ids[rng() % node_count];
  const MDB_dbi nodes_db = raw::open_dbi(env, "nodes");
  raw::NodeFields fields;
  std::vector<std::pair<std::string_view, raw::Scalar>> entries;
  const auto raw_read = [&](MDB_txn* t, std::uint64_t id) {
    const std::string key = raw::be64(id);
    MDB_val k{8, const_cast<char*>(key.data())}, v;
    raw::lmdb_check(mdb_get(t, nodes_db, &k, &v), "mdb_get");
    return raw_read_mix(raw::view(v), fields, entries);
  };
  std::uint64_t engine_sum = 0, raw_sum = 0, engine_own_sum = 0, raw_own_sum = 0;
  const Timing engine_reads = bench::measure([&] {
    auto t = s.read_txn();
    if (!t) bench::fail(t.error().text());
    for (std::uint64_t id : probe) {
      auto node = store::node::load_node(s.nodes, *t, id);
      if (!node || !*node) bench::fail("a node read failed");
      engine_sum += engine_read_mix(**node);
    }
  });
  const Timing raw_reads = bench::measure([&] {
    raw::ReadTxn t(env);
    for (std::uint64_t id : probe) raw_sum += raw_read(t.get(), id);
  });
  const Timing engine_own = bench::measure([&] {
    for (std::uint64_t id : probe) {
      auto node = s.node_properties(id);
      if (!node || !*node) bench::fail("a node read failed");
      engine_own_sum += engine_read_mix(**node);
    }
  });
  const Timing raw_own = bench::measure([&] {
    for (std::uint64_t id : probe) {
      raw::ReadTxn t(env);
      raw_own_sum += raw_read(t.get(), id);
    }
  });
  bench::expect_equal("node reads, one transaction", engine_sum, raw_sum);
  bench::expect_equal("node reads, a transaction per read", engine_own_sum, raw_own_sum);
  bench::expect_equal("node reads, both ways", engine_sum, engine_own_sum);

  std::printf(
      "  (answers checked) the baseline puts, for the nodes: %zu records, %zu label keys, %zu index keys; "
      "for the edges: %zu records, %zu type keys, %zu index keys, %zu + %zu adjacency entries\n",
      node_entries[0], node_entries[1], node_entries[2], edge_entries[0], edge_entries[1], edge_entries[2],
      edge_entries[3], edge_entries[4]);
  bench::report("node creations, one transaction", engine_nodes, 1, raw_nodes, 1);
  bench::report("edge creations, batches of 10k", engine_edges, 1, raw_edges, 1);
  bench::report("random node reads, one transaction", engine_reads, 1, raw_reads, 1);
  bench::report("random node reads, a transaction per read", engine_own, 1, raw_own, 1);

  holder.reset();
  opened->reset();
  std::filesystem::remove_all(base);
  return 0;
}
