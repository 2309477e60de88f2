// Topology build and one-hop expansion, each against a baseline that reads
// the same records of the same database with LMDB and a decoder of its own:
//   1. the adjacency snapshot build plus the matrix-set build on T threads
//      (8 and 2 by default), against a walk of the keys of "nodes" and of
//      the records of "edges" on T threads over key ranges, decoding each
//      edge record (ends, type, property blob and its weight). The ratio is
//      what building costs over merely reading its input;
//   2. one-hop outgoing expansion of many sources over the snapshot (one
//      thread), against the same adjacency read straight from "out_adj" with
//      one cursor in one read transaction (one thread).
// The answers are compared: node and edge counts and order-free checksums of
// (source, target, edge id, type, weight) in both directions of the
// snapshot, the matrix set's node numbering, and the expanded triples.
//
// Options: --nodes=N --edges=N --sources=N --repeats=N (best of N runs)
//          --threads=N (one thread count instead of 8 and 2)
#include <lmdb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "algo/traversal.h"
#include "bench_common.h"
#include "graph/graph.h"
#include "graph/rebuild.h"
#include "graph/write_txn.h"
#include "raw_records.h"
#include "topology/big_array.h"
#include "topology/csr_build.h"
#include "topology/matrix_set.h"

using namespace kavrodb;
using bench::Timing;
using store::GraphError;
using value::JsonMap;
using value::JsonValue;

namespace {

constexpr int kBatch = 50000;

void load(const graph::Graph& graph, long node_count, long edge_count, std::vector<std::uint64_t>& nodes) {
  std::mt19937_64 rng(7);
  auto made = graph::write_transaction(graph, [&](graph::WriteTxn& w) -> std::expected<void, GraphError> {
    const JsonValue empty = JsonValue::map(JsonMap());
    for (long i = 0; i < node_count; ++i) {
      auto id = w.create_node({}, empty);
      if (!id) return std::unexpected(id.error());
      nodes.push_back(*id);
    }
    return {};
  });
  if (!made) bench::fail(made.error().text());
  for (long done = 0; done < edge_count; done += kBatch) {
    auto r = graph::write_transaction(graph, [&](graph::WriteTxn& w) -> std::expected<void, GraphError> {
      for (long i = done; i < std::min(done + kBatch, edge_count); ++i) {
        // A quarter carry an integer weight, an eighth a float cost.
        JsonMap props;
        if (i % 4 == 0) props = JsonMap::from_entries({{"weight", JsonValue::from_u64(i % 13)}});
        if (i % 8 == 1) props = JsonMap::from_entries({{"cost", JsonValue::from_double(i * 0.25)}});
        const std::uint64_t s = nodes[rng() % nodes.size()];
        const std::uint64_t t = nodes[rng() % nodes.size()];
        auto id = w.create_edge(s, t, i % 3 == 0 ? "KNOWS" : "LIKES", JsonValue::map(std::move(props)));
        if (!id) return std::unexpected(id.error());
      }
      return {};
    });
    if (!r) bench::fail(r.error().text());
  }
}

// What the build and the baseline must agree on.
struct Content {
  std::uint64_t nodes = 0;
  std::uint64_t node_sum = 0;    // sum of mix(node id)
  std::uint64_t edges = 0;
  std::uint64_t pair_sum = 0;    // sum of mix(src, dst, edge id, type)
  std::uint64_t weight_sum = 0;  // sum of mix(edge id, weight bits)
  friend bool operator==(const Content&, const Content&) = default;
};

std::uint64_t pair_mix(std::uint64_t src, std::uint64_t dst, std::uint64_t id, std::uint32_t type) {
  return bench::mix(bench::mix(bench::mix(src, dst), id), type);
}
std::uint64_t weight_mix(std::uint64_t id, double weight) {
  return bench::mix(id, bench::double_bits(weight));
}

// The baseline: the keys of "nodes" and the decoded records of "edges", read
// by `threads` threads over key ranges.
Content baseline_walk(MDB_env* env, MDB_dbi nodes, MDB_dbi edges, int threads) {
  struct alignas(64) Part {
    Content c;
    bench::raw::EdgeFields edge;  // reused for every record
  };
  std::vector<Part> parts(threads);
  bench::raw::parallel_walk(env, nodes, threads, 4 * threads, [&](int t, std::uint64_t id, std::string_view) {
    ++parts[t].c.nodes;
    parts[t].c.node_sum += bench::mix(id);
  });
  bench::raw::parallel_walk(env, edges, threads, 4 * threads,
                            [&](int t, std::uint64_t id, std::string_view value) {
                              Part& p = parts[t];
                              if (!bench::raw::decode_edge(value, p.edge))
                                bench::fail("baseline cannot decode edge " + std::to_string(id));
                              ++p.c.edges;
                              p.c.pair_sum += pair_mix(p.edge.src, p.edge.dst, id, p.edge.type);
                              p.c.weight_sum += weight_mix(id, bench::raw::edge_weight(p.edge.props));
                            });
  Content all;
  for (const Part& p : parts) {
    all.nodes += p.c.nodes;
    all.node_sum += p.c.node_sum;
    all.edges += p.c.edges;
    all.pair_sum += p.c.pair_sum;
    all.weight_sum += p.c.weight_sum;
  }
  return all;
}

// The same figures read off the snapshot's outgoing side, and the pair sum of
// its incoming side.
std::pair<Content, std::uint64_t> snapshot_content(const topology::CsrSnapshot& s) {
  Content c;
  std::uint64_t in_pairs = 0;
  for (std::uint64_t id : s.node_ids) c.node_sum += bench::mix(id);
  c.nodes = s.node_count();
  c.edges = s.edge_count();
  for (std::size_t i = 0; i < s.node_count(); ++i) {
    for (std::uint64_t k = s.out_offsets[i]; k < s.out_offsets[i + 1]; ++k) {
      c.pair_sum += pair_mix(s.node_ids[i], s.node_ids[s.out_targets[k]], s.out_edge_ids[k], s.out_types[k]);
      c.weight_sum += weight_mix(s.out_edge_ids[k], s.out_weights[k]);
    }
    for (std::uint64_t k = s.in_offsets[i]; k < s.in_offsets[i + 1]; ++k)
      in_pairs += pair_mix(s.node_ids[s.in_sources[k]], s.node_ids[i], s.in_edge_ids[k], s.in_types[k]);
  }
  return {c, in_pairs};
}

void check_build(const topology::CsrSnapshot& csr, const topology::MatrixSet& set, const Content& baseline) {
  const auto [content, in_pairs] = snapshot_content(csr);
  bench::expect_equal("node count", content.nodes, baseline.nodes);
  bench::expect_equal("node id checksum", content.node_sum, baseline.node_sum);
  bench::expect_equal("edge count", content.edges, baseline.edges);
  bench::expect_equal("(src, dst, id, type) checksum, outgoing", content.pair_sum, baseline.pair_sum);
  bench::expect_equal("(src, dst, id, type) checksum, incoming", in_pairs, baseline.pair_sum);
  bench::expect_equal("weight checksum", content.weight_sum, baseline.weight_sum);
  bench::expect_equal("matrix set size", set.n, static_cast<std::uint64_t>(baseline.nodes));
  bench::expect_equal("matrix set numbering", set.node_ids, csr.node_ids);
}

// One build of the snapshot and the matrix set on `threads` threads, timed
// in its two steps.
struct BuildRun {
  Timing snapshot, matrices, total;
};
BuildRun build_once(const store::GraphStore& store, int threads, const Content* check) {
  const double cpu0 = bench::cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  auto csr = topology::build_csr_snapshot(store, threads);
  if (!csr) bench::fail(csr.error().text());
  const double cpu1 = bench::cpu_seconds();
  const auto t1 = std::chrono::steady_clock::now();
  auto set = topology::MatrixSet::build(**csr, threads);
  if (!set) bench::fail(set.error().text());
  const double cpu2 = bench::cpu_seconds();
  const auto t2 = std::chrono::steady_clock::now();
  const auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  BuildRun run{{secs(t0, t1), cpu1 - cpu0}, {secs(t1, t2), cpu2 - cpu1}, {secs(t0, t2), cpu2 - cpu0}};
  if (check != nullptr) check_build(**csr, *set, *check);
  return run;
}

// The best of `repeats` builds, step by step. With `fresh`, the blocks kept
// from earlier builds are released before each, so every array pays its page
// faults (a build in memory the process has not used before); otherwise the
// build reuses them, as a rebuild of a running database does.
BuildRun best_build(const store::GraphStore& store, int threads, int repeats, bool fresh) {
  BuildRun best{{1e300, 0}, {1e300, 0}, {1e300, 0}};
  for (int r = 0; r < std::max(repeats, 1); ++r) {
    if (fresh) topology::trim_big_blocks();
    const BuildRun run = build_once(store, threads, nullptr);
    if (run.snapshot.wall < best.snapshot.wall) best.snapshot = run.snapshot;
    if (run.matrices.wall < best.matrices.wall) best.matrices = run.matrices;
    if (run.total.wall < best.total.wall) best.total = run.total;
  }
  return best;
}

// The outgoing (node, edge, neighbour) triples of `sources`, read from
// "out_adj" with one cursor.
std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> raw_one_hop(
    MDB_env* env, MDB_dbi out_adj, const std::vector<std::uint64_t>& sources) {
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> out;
  bench::raw::ReadTxn txn(env);
  MDB_cursor* cursor = nullptr;
  bench::raw::lmdb_check(mdb_cursor_open(txn.get(), out_adj, &cursor), "mdb_cursor_open");
  std::string key;
  for (const std::uint64_t id : sources) {
    key = bench::raw::be64(id);
    MDB_val k{key.size(), key.data()}, v;
    for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_KEY); rc != MDB_NOTFOUND;
         rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT_DUP)) {
      bench::raw::lmdb_check(rc, "mdb_cursor_get");
      const auto e = bench::raw::decode_adj(bench::raw::view(v));
      if (!e) bench::fail("baseline cannot decode an adjacency entry");
      out.emplace_back(id, e->edge, e->neighbour);
    }
  }
  mdb_cursor_close(cursor);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bench::check_options(argc, argv, {"nodes", "edges", "sources", "repeats", "threads"});
  const long node_count = std::max(1L, bench::option(argc, argv, "nodes", 200000));
  const long edge_count = bench::option(argc, argv, "edges", 1000000);
  const long source_count = bench::option(argc, argv, "sources", 100000);
  const int repeats = static_cast<int>(bench::option(argc, argv, "repeats", 5));
  const long one_count = bench::option(argc, argv, "threads", 0);
  const std::vector<int> thread_counts =
      one_count > 0 ? std::vector<int>{static_cast<int>(one_count)} : std::vector<int>{8, 2};

  const auto dir =
      std::filesystem::temp_directory_path() / ("kavrodb-topology-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  auto opened = store::GraphStore::open(dir.string(), 4);
  if (!opened) bench::fail(opened.error().text());
  const graph::Graph graph = graph::Graph::create(*opened);
  std::vector<std::uint64_t> nodes;
  std::printf("topology_bench: %ld nodes, %ld edges, best of %d runs (machine has %u processors)\n",
              node_count, edge_count, repeats, std::thread::hardware_concurrency());
  const Timing loading = bench::measure([&] { load(graph, node_count, edge_count, nodes); });
  std::printf("  loaded in %.2fs (not compared)\n", loading.wall);
  // The load started a background rebuild; let it finish so that it does not
  // share the machine with the timed runs.
  while (graph.topology->rebuild_running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  MDB_env* env = graph.store->env()->raw();
  const MDB_dbi nodes_db = bench::raw::open_dbi(env, "nodes");
  const MDB_dbi edges_db = bench::raw::open_dbi(env, "edges");
  const MDB_dbi out_adj_db = bench::raw::open_dbi(env, "out_adj");

  std::printf("build: snapshot + matrix set vs walking and decoding the same records\n");
  for (const int threads : thread_counts) {
    Content expected;
    const Timing base =
        bench::best_of(repeats, [&] { expected = baseline_walk(env, nodes_db, edges_db, threads); });
    if (expected.nodes != static_cast<std::uint64_t>(node_count) ||
        expected.edges != static_cast<std::uint64_t>(edge_count))
      bench::fail("the baseline walk did not meet every node and edge loaded");
    // The first run's answers are checked; the timed runs follow.
    build_once(*graph.store, threads, &expected);
    const BuildRun kept = best_build(*graph.store, threads, repeats, false);
    const BuildRun fresh = best_build(*graph.store, threads, repeats, true);
    std::printf(" %d threads (answers checked: %llu nodes, %llu edges)\n", threads,
                static_cast<unsigned long long>(expected.nodes),
                static_cast<unsigned long long>(expected.edges));
    bench::report("snapshot", kept.snapshot, threads, base, threads);
    bench::report("matrix set", kept.matrices, threads, base, threads);
    bench::report("snapshot + matrix set", kept.total, threads, base, threads);
    bench::report("snapshot + matrix set, fresh memory", fresh.total, threads, base, threads);
  }

  std::mt19937_64 rng(11);
  std::vector<std::uint64_t> sources(source_count);
  for (auto& s : sources) s = nodes[rng() % nodes.size()];
  if (!graph::refresh_csr(graph)) bench::fail("refresh failed");
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> expected;
  const Timing raw_hop = bench::best_of(repeats, [&] { expected = raw_one_hop(env, out_adj_db, sources); });
  std::vector<algo::ExpandedEdge> expanded;
  const Timing hop = bench::best_of(repeats, [&] {
    auto r = algo::expand_csr(graph, sources, std::nullopt, false);
    if (!r) bench::fail(r.error().text());
    expanded = std::move(*r);
  });
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> got;
  got.reserve(expanded.size());
  for (const auto& e : expanded) got.emplace_back(e.node, e.edge, e.neighbour);
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  bench::expect_equal("one-hop (node, edge, neighbour) triples", got, expected);
  std::printf("one-hop: %ld sources, %zu edges (answers checked)\n", source_count, expanded.size());
  bench::report("expand over the snapshot vs out_adj cursor", hop, 1, raw_hop, 1);

  std::filesystem::remove_all(dir);
  return 0;
}
