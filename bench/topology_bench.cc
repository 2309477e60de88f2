// Topology build and one-hop expansion against raw LMDB on the same database:
//   1. adjacency snapshot build plus matrix-set build for 1M edges, against a
//      raw cursor walk of the "edges" database (target: within 3x), as a
//      rebuild of a running database does it (in blocks kept from earlier
//      builds) and, for comparison, in memory the process has not used yet;
//   2. one-hop outgoing expansion of 100k sources over the snapshot, against
//      the same adjacency read straight from "out_adj" with one cursor in one
//      read transaction.
#include <lmdb.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/bytes.h"
#include "store/records.h"
#include "topology/big_array.h"
#include "topology/csr_build.h"
#include "topology/graph.h"
#include "topology/matrix_set.h"
#include "topology/rebuild.h"
#include "topology/traversal.h"
#include "topology/write_txn.h"

using namespace kavrodb;
using store::GraphError;
using value::JsonMap;
using value::JsonValue;

namespace {

constexpr int kNodes = 200000;
constexpr int kEdges = 1000000;
constexpr int kBatch = 50000;
constexpr int kSources = 100000;
constexpr int kRepeats = 20;

// CPU time of the process so far (all threads, user and system).
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

void check(int rc) {
  if (rc != 0 && rc != MDB_NOTFOUND) die(std::string("lmdb: ") + mdb_strerror(rc));
}

// Best of a few runs, so one hiccup of a shared machine does not decide.
// What a run returns is destroyed after its time is taken: freeing a result
// is not part of making it.
template <class F>
double best_of(F&& run) {
  double best = 1e300;
  for (int i = 0; i < kRepeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if constexpr (std::is_void_v<decltype(run())>) {
      run();
      best = std::min(best, seconds_since(t0));
    } else {
      auto result = run();
      best = std::min(best, seconds_since(t0));
    }
  }
  return best;
}

void load(const topology::Graph& graph, std::vector<std::uint64_t>& nodes) {
  std::mt19937_64 rng(7);
  auto made = topology::write_transaction(graph, [&](topology::WriteTxn& w) -> std::expected<void, GraphError> {
    const JsonValue empty = JsonValue::map(JsonMap());
    for (int i = 0; i < kNodes; ++i) {
      auto id = w.create_node({}, empty);
      if (!id) return std::unexpected(id.error());
      nodes.push_back(*id);
    }
    return {};
  });
  if (!made) die(made.error().text());
  for (int done = 0; done < kEdges; done += kBatch) {
    auto r = topology::write_transaction(graph, [&](topology::WriteTxn& w) -> std::expected<void, GraphError> {
      for (int i = done; i < done + kBatch; ++i) {
        const JsonValue props = i % 4 == 0
                                    ? JsonValue::map(JsonMap::from_entries({{"weight", JsonValue::from_u64(i % 13)}}))
                                    : JsonValue::map(JsonMap());
        const std::uint64_t s = nodes[rng() % nodes.size()];
        const std::uint64_t t = nodes[rng() % nodes.size()];
        auto id = w.create_edge(s, t, i % 3 == 0 ? "KNOWS" : "LIKES", props);
        if (!id) return std::unexpected(id.error());
      }
      return {};
    });
    if (!r) die(r.error().text());
  }
}

// Touches every key and value of "edges", decoding nothing.
std::uint64_t raw_edge_walk(const store::GraphStore& s) {
  MDB_txn* txn = nullptr;
  check(mdb_txn_begin(s.env()->raw(), nullptr, MDB_RDONLY, &txn));
  MDB_cursor* cursor = nullptr;
  check(mdb_cursor_open(txn, s.edges.dbi(), &cursor));
  MDB_val k, v;
  std::uint64_t sum = 0;
  for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
    sum += static_cast<const unsigned char*>(k.mv_data)[7] + v.mv_size +
           static_cast<const unsigned char*>(v.mv_data)[v.mv_size - 1];
  }
  mdb_cursor_close(cursor);
  mdb_txn_abort(txn);
  return sum;
}

// The outgoing (node, edge, neighbour) triples of `sources`, read from
// "out_adj" with one cursor.
std::size_t raw_one_hop(const store::GraphStore& s, const std::vector<std::uint64_t>& sources,
                        std::vector<topology::traversal::ExpandedEdge>& out) {
  out.clear();
  MDB_txn* txn = nullptr;
  check(mdb_txn_begin(s.env()->raw(), nullptr, MDB_RDONLY, &txn));
  MDB_cursor* cursor = nullptr;
  check(mdb_cursor_open(txn, s.out_adj.dbi(), &cursor));
  for (const std::uint64_t id : sources) {
    std::string key;
    store::append_be64(key, id);
    MDB_val k{key.size(), key.data()}, v;
    for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_KEY); rc == 0;
         rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT_DUP)) {
      const auto e = store::AdjEntry::from_bytes({static_cast<const char*>(v.mv_data), v.mv_size});
      out.push_back({id, e.edge, e.neighbour});
    }
  }
  mdb_cursor_close(cursor);
  mdb_txn_abort(txn);
  return out.size();
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "kavrodb-topology-bench";
  std::filesystem::remove_all(dir);
  auto opened = store::GraphStore::open(dir.string(), 4);
  if (!opened) die(opened.error().text());
  const topology::Graph graph = topology::Graph::create(*opened);
  std::vector<std::uint64_t> nodes;
  std::printf("loading %d nodes and %d edges...\n", kNodes, kEdges);
  load(graph, nodes);
  // The load started a background rebuild; let it finish so that it does not
  // share the machine with the timed runs.
  while (graph.topology->rebuild_running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  std::uint64_t sink = 0;
  const double raw_walk = best_of([&] { sink += raw_edge_walk(*graph.store); });
  const double cpu_before = cpu_seconds();
  double snapshot_only = 1e300;
  double matrices_only = 1e300;
  const double build = best_of([&] {
    const auto t0 = std::chrono::steady_clock::now();
    auto csr = topology::build_csr_snapshot(*graph.store);
    if (!csr) die(csr.error().text());
    const double snapshot_time = seconds_since(t0);
    snapshot_only = std::min(snapshot_only, snapshot_time);
    auto set = topology::MatrixSet::build(**csr, 0);
    if (!set) die(set.error().text());
    matrices_only = std::min(matrices_only, seconds_since(t0) - snapshot_time);
    sink += set->n;
    return std::pair(std::move(*csr), std::move(*set));
  });
  // The machine may be shared: CPU time per build tells the work apart from
  // how well it spread over the cores.
  const double cpu_per_build = (cpu_seconds() - cpu_before) / kRepeats;
  std::printf("build (best of %d): raw edges walk %.3fs; snapshot %.3fs (%.2fx), matrices %.3fs (%.2fx), "
              "snapshot+matrices %.3fs -> ratio %.2fx (target <= 3x); cpu time per build %.3fs\n",
              kRepeats, raw_walk, snapshot_only, snapshot_only / raw_walk, matrices_only, matrices_only / raw_walk,
              build, build / raw_walk, cpu_per_build);

  // A build in memory the process has not used before: the kept blocks are
  // released first, so every array costs its page faults.
  double cold = 1e300;
  for (int i = 0; i < 3; ++i) {
    topology::trim_big_blocks();
    const auto t0 = std::chrono::steady_clock::now();
    auto csr = topology::build_csr_snapshot(*graph.store);
    if (!csr) die(csr.error().text());
    auto set = topology::MatrixSet::build(**csr, 0);
    if (!set) die(set.error().text());
    cold = std::min(cold, seconds_since(t0));
  }
  std::printf("build in fresh memory (best of 3): %.3fs -> ratio %.2fx\n", cold, cold / raw_walk);

  std::mt19937_64 rng(11);
  std::vector<std::uint64_t> sources(kSources);
  for (auto& s : sources) s = nodes[rng() % nodes.size()];
  if (!topology::refresh_csr(graph)) die("refresh failed");
  std::vector<topology::traversal::ExpandedEdge> raw_out;
  const double raw_hop = best_of([&] { sink += raw_one_hop(*graph.store, sources, raw_out); });
  std::size_t expanded = 0;
  const double hop = best_of([&] {
    auto r = topology::traversal::expand_csr(graph, sources, std::nullopt, false);
    if (!r) die(r.error().text());
    expanded = r->size();
  });
  if (expanded != raw_out.size()) die("one-hop results differ in size");
  std::printf("one-hop of %d sources (%zu edges): raw out_adj %.3fs, snapshot %.3fs -> ratio %.2fx\n", kSources,
              expanded, raw_hop, hop, hop / raw_hop);
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sink));
  if (std::getenv("KAVRODB_BENCH_KEEP") == nullptr) std::filesystem::remove_all(dir);
  return 0;
}
