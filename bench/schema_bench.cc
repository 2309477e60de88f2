// Declaring a constraint and a relationship index over existing data, through
// the query entry, against raw LMDB doing the least that work needs.
//
// Data: 1M Person nodes (distinct string `email`, integer `age`) and 1M KNOWS
// relationships with `since` (--nodes=N --edges=N). Measured, one thread each:
//   1. CREATE CONSTRAINT ON (n:Person) ASSERT n.email IS UNIQUE
//   2. CREATE INDEX FOR ()-[r:KNOWS]-() ON (r.since)
// Baseline for each: one write transaction that walks the label's (type's)
// index entries with a cursor, reads each record with mdb_get, decodes its
// properties with the store's codec, puts one key of the index layout into a
// scratch database and commits. The statement reads every record twice (a
// check pass, then the backfill). Target: at most 2x the baseline.
//
// Answers checked: the declarations are listed and the relationship index
// holds one entry per relationship; the baseline wrote one key per element.
// Exits 1 when an answer differs.
#include <lmdb.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_common.h"
#include "cypher/query/query_entry.h"
#include "graph/graph.h"
#include "graph/write_txn.h"
#include "store/index_key.h"
#include "store/props.h"
#include "store/records.h"

using namespace kavrodb;
using value::JsonMap;
using value::JsonValue;

namespace {

// Sizes of the data, from --nodes and --edges.
std::uint64_t g_nodes = 1'000'000;
std::uint64_t g_edges = 1'000'000;
constexpr std::uint64_t kBatch = 100'000;

struct Clock {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpu = cpu_now();
  static double cpu_now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
  }
  double wall_s() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  }
  double cpu_s() const { return cpu_now() - cpu; }
};

struct Timing {
  double wall = 0, cpu = 0;
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "schema_bench: %s\n", what.c_str());
  std::exit(1);
}

void check(int rc, const char* what) {
  if (rc != 0) fail(std::string(what) + ": " + mdb_strerror(rc));
}

void load(const graph::Graph& g) {
  for (std::uint64_t start = 0; start < g_nodes; start += kBatch) {
    auto r = graph::write_transaction(g, [&](graph::WriteTxn& w) -> std::expected<void, store::GraphError> {
      const std::vector<std::string> labels{"Person"};
      for (std::uint64_t i = start; i < std::min(start + kBatch, g_nodes); ++i) {
        auto props = JsonValue::map(JsonMap::from_entries(
            {{"email", JsonValue::string("person" + std::to_string(i) + "@example.org")},
             {"age", JsonValue::from_u64(18 + i % 70)}}));
        if (auto id = w.create_node(labels, props); !id) return std::unexpected(id.error());
      }
      return {};
    });
    if (!r) fail(r.error().text());
  }
  for (std::uint64_t start = 0; start < g_edges; start += kBatch) {
    auto r = graph::write_transaction(g, [&](graph::WriteTxn& w) -> std::expected<void, store::GraphError> {
      for (std::uint64_t i = start; i < std::min(start + kBatch, g_edges); ++i) {
        auto props = JsonValue::map(JsonMap::from_entries({{"since", JsonValue::from_u64(1990 + i % 35)}}));
        if (auto id = w.create_edge(i % g_nodes, (i * 7919 + 1) % g_nodes, "KNOWS", props); !id)
          return std::unexpected(id.error());
      }
      return {};
    });
    if (!r) fail(r.error().text());
  }
}

std::uint32_t be32(const MDB_val& v) {
  if (v.mv_size != 4) fail("catalog id is not 4 bytes");
  const auto* p = static_cast<const unsigned char*>(v.mv_data);
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint64_t be64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

// The baseline over raw LMDB: walk "label_idx" (or "type_idx") under `scope`,
// read each record, decode its properties, put one index-shaped key of
// `property` into "scratch". Returns the number of keys put.
std::uint64_t raw_index(MDB_env* env, bool nodes, const std::string& scope_key, const std::string& property) {
  MDB_txn* txn = nullptr;
  check(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
  MDB_dbi meta, index, records, scratch;
  check(mdb_dbi_open(txn, "meta", 0, &meta), "open meta");
  check(mdb_dbi_open(txn, nodes ? "label_idx" : "type_idx", 0, &index), "open index");
  check(mdb_dbi_open(txn, nodes ? "nodes" : "edges", 0, &records), "open records");
  check(mdb_dbi_open(txn, "scratch", MDB_CREATE, &scratch), "open scratch");
  check(mdb_drop(txn, scratch, 0), "empty scratch");
  // A relationship property name has no id until a pair is declared: the
  // baseline then keys its entries under a stand-in id.
  auto id_of = [&](const std::string& key) -> std::optional<std::uint32_t> {
    MDB_val k{key.size(), const_cast<char*>(key.data())}, v;
    const int rc = mdb_get(txn, meta, &k, &v);
    if (rc == MDB_NOTFOUND) return std::nullopt;
    check(rc, key.c_str());
    return be32(v);
  };
  const auto scope_id = id_of(scope_key);
  if (!scope_id) fail(scope_key + " has no id");
  const std::uint32_t scope = *scope_id;
  const std::uint32_t prop = id_of("prop_key:" + property).value_or(0xFFFFFFFFu);

  unsigned char prefix[4] = {static_cast<unsigned char>(scope >> 24), static_cast<unsigned char>(scope >> 16),
                             static_cast<unsigned char>(scope >> 8), static_cast<unsigned char>(scope)};
  MDB_cursor* cur = nullptr;
  check(mdb_cursor_open(txn, index, &cur), "cursor");
  MDB_val k{4, prefix}, v;
  std::uint64_t put = 0;
  for (int rc = mdb_cursor_get(cur, &k, &v, MDB_SET_RANGE); rc == 0;
       rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
    if (k.mv_size != 12 || std::memcmp(k.mv_data, prefix, 4) != 0) break;
    const std::uint64_t id = be64(static_cast<const unsigned char*>(k.mv_data) + 4);
    unsigned char idk[8];
    for (int i = 0; i < 8; ++i) idk[i] = static_cast<unsigned char>(id >> (56 - 8 * i));
    MDB_val rk{8, idk}, rv;
    check(mdb_get(txn, records, &rk, &rv), "record");
    const std::string_view bytes(static_cast<const char*>(rv.mv_data), rv.mv_size);
    std::string blob;
    if (nodes) {
      auto rec = store::NodeRecord::decode(bytes);
      if (!rec) fail(rec.error().text());
      blob = std::move(rec->props);
    } else {
      auto rec = store::EdgeRecord::decode(bytes);
      if (!rec) fail(rec.error().text());
      blob = std::move(rec->props);
    }
    auto props = store::props::decode(blob);
    if (!props) fail(props.error().text());
    const JsonValue* value = props->is_map() ? props->as_map().find(property) : nullptr;
    if (value == nullptr) continue;
    auto enc = store::index::encode_value(*value);
    if (!enc) continue;
    const std::string key = store::graph::scoped_entity_key(scope, prop, *enc, id);
    MDB_val sk{key.size(), const_cast<char*>(key.data())}, empty{0, nullptr};
    check(mdb_put(txn, scratch, &sk, &empty, 0), "put");
    ++put;
  }
  mdb_cursor_close(cur);
  check(mdb_txn_commit(txn), "commit");
  return put;
}

Timing time_raw(const std::string& dir, bool nodes, const std::string& scope_key,
                const std::string& property) {
  MDB_env* env = nullptr;
  check(mdb_env_create(&env), "env");
  check(mdb_env_set_mapsize(env, std::size_t{8} << 30), "mapsize");
  check(mdb_env_set_maxdbs(env, 13), "maxdbs");
  check(mdb_env_open(env, dir.c_str(), MDB_NOTLS, 0600), "env open");
  Timing best{1e30, 1e30};
  for (int run = 0; run < 2; ++run) {  // the first run warms the page cache
    Clock c;
    const std::uint64_t n = raw_index(env, nodes, scope_key, property);
    if (run == 1) best = {c.wall_s(), c.cpu_s()};
    if (n != (nodes ? g_nodes : g_edges)) fail("baseline put " + std::to_string(n) + " keys");
  }
  // The scratch database stays behind, empty of nothing the store reads.
  mdb_env_close(env);
  return best;
}

Timing time_statement(const graph::Graph& g, const std::string& text) {
  Clock c;
  auto r = query::execute_cypher(g, text, {});
  Timing t{c.wall_s(), c.cpu_s()};
  if (!r) fail(text + ": " + r.error().to_string());
  return t;
}

void report(const char* what, Timing ours, Timing base) {
  std::printf(
      "%-34s ours %7.3f s wall %7.3f s cpu | raw LMDB %7.3f s wall %7.3f s cpu | ratio %.2fx (target <= "
      "2x)\n",
      what, ours.wall, ours.cpu, base.wall, base.cpu, ours.wall / base.wall);
}

}  // namespace

int main(int argc, char** argv) {
  bench::check_options(argc, argv, {"nodes", "edges"});
  g_nodes = static_cast<std::uint64_t>(std::max(1L, bench::option(argc, argv, "nodes", 1'000'000)));
  g_edges = static_cast<std::uint64_t>(std::max(1L, bench::option(argc, argv, "edges", 1'000'000)));
  const auto dir = (std::filesystem::temp_directory_path() / "kavrodb-schema-bench").string();
  std::filesystem::remove_all(dir);
  {
    auto s = store::GraphStore::open(dir, 8);
    if (!s) fail(s.error().text());
    graph::Graph g = graph::Graph::create(*s);
    load(g);
  }
  std::printf("schema_bench: %llu nodes, %llu relationships, one thread each side\n",
              static_cast<unsigned long long>(g_nodes), static_cast<unsigned long long>(g_edges));
  const Timing raw_nodes = time_raw(dir, true, "label:Person", "email");
  const Timing raw_edges = time_raw(dir, false, "type:KNOWS", "since");

  auto s = store::GraphStore::open(dir, 8);
  if (!s) fail(s.error().text());
  graph::Graph g = graph::Graph::create(*s);
  const Timing unique = time_statement(g, "CREATE CONSTRAINT ON (n:Person) ASSERT n.email IS UNIQUE");
  const Timing index = time_statement(g, "CREATE INDEX FOR ()-[r:KNOWS]-() ON (r.since)");

  auto nodes = g.store->list_node_indexes();
  auto edges = g.store->list_edge_indexes();
  if (!nodes || *nodes != std::vector<store::IndexListing>{{"Person", "email", 1}})
    fail("constraint not listed");
  if (!edges || *edges != std::vector<store::IndexListing>{{"KNOWS", "since", 0}}) fail("index not listed");
  std::uint64_t entries = 0;
  {
    auto txn = g.store->read_txn();
    if (!txn) fail(txn.error().text());
    auto scanned = g.store->edge_prop_idx.scan_prefix(*txn, "", [&](std::string_view, std::string_view) {
      ++entries;
      return true;
    });
    if (!scanned) fail(scanned.error().text());
  }
  if (entries != g_edges) fail("relationship index holds " + std::to_string(entries) + " entries");

  report("CREATE CONSTRAINT ... IS UNIQUE", unique, raw_nodes);
  report("CREATE INDEX FOR ()-[r:KNOWS]-()", index, raw_edges);
  std::filesystem::remove_all(dir);
  return 0;
}
