// The first plan after a database is opened, on a graph loaded by COPY: the
// planner's pattern statistics (edges per relationship type from and to each
// label, and between each pair of labels) are counted then, once per process,
// and were the reason such a plan took seconds.
//
// Data: --nodes=N nodes (default 1M) labelled Person, Person and Admin, or
// City, with an integer `id`, and --edges=M relationships (default 10M,
// KNOWS or LIVES_IN, random ends, fixed seed), written as CSV and loaded with
// COPY through the query entry.
//
// Measured, best of --repeats=R (default 3), one thread each side:
//   engine: a freshly opened database's first explain of a query whose plan
//   asks for the statistics (the open itself is not timed);
//   baseline: a plain scan of the relationships, LMDB called directly: every
//   record of "edges" decoded (ends and type) with the decoder of
//   raw_records.h, in one read transaction.
// The ratio is what the first plan costs over reading each relationship once.
//
// Checked: every count of the statistics the engine holds after that plan
// equals the baseline's own count from the node and relationship records
// (labels of both ends per relationship); the first plan's text equals the
// next one's; the scan meets every relationship. Exits 1 when an answer
// differs.
#include <lmdb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench_common.h"
#include "database/database.h"
#include "graph/pattern_stats.h"
#include "graph/read_txn.h"
#include "raw_records.h"

using namespace kavrodb;
using bench::Timing;

namespace {

constexpr const char* kQuery = "MATCH (a:Person {id: $id})-[:KNOWS]->(b:Person) RETURN b.name";

// The CSV files of the graph in `dir`.
void write_files(const std::filesystem::path& dir, long nodes, long edges) {
  {
    std::ofstream out(dir / "nodes.csv");
    out << "_id,_labels,id\n";
    for (long i = 0; i < nodes; ++i)
      out << i << ',' << (i % 10 == 0 ? "Person;Admin" : i % 10 == 1 ? "City" : "Person") << ',' << i << '\n';
  }
  std::mt19937_64 rng(7);
  std::ofstream out(dir / "edges.csv");
  out << "_from,_to,_type\n";
  for (long i = 0; i < edges; ++i) {
    const auto s = rng() % static_cast<std::uint64_t>(nodes);
    const auto t = rng() % static_cast<std::uint64_t>(nodes);
    out << s << ',' << t << ',' << (rng() % 4 == 0 ? "LIVES_IN" : "KNOWS") << '\n';
  }
}

database::Database open_database(const std::string& path) {
  auto db = database::Database::open(path, 64);
  if (!db) bench::fail(db.error().text());
  return std::move(*db);
}

void load(const std::filesystem::path& dir) {
  const database::Database db = open_database((dir / "db").string());
  for (const auto& [target, file] : {std::pair{"Person", "nodes.csv"}, std::pair{"KNOWS", "edges.csv"}}) {
    auto r = db.query_json("COPY " + std::string(target) + " FROM '" + (dir / file).string() + "'", {});
    if (!r) bench::fail(r.error().text());
  }
  // A background rebuild holds the store open; the next opens wait for it.
  while (db.graph().topology->rebuild_running.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// The statistics counted by the baseline, keyed by catalog ids as the engine
// keys them.
struct Counts {
  value::HashMap<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> by_source_label;
  value::HashMap<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> by_target_label;
  value::HashMap<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::uint64_t> by_pattern;
};

// Calls visit(id, value) for every entry of database `name`, in one read
// transaction.
template <class Visit>
void walk(MDB_env* env, const char* name, Visit&& visit) {
  const MDB_dbi dbi = bench::raw::open_dbi(env, name);
  bench::raw::ReadTxn txn(env);
  MDB_cursor* cursor = nullptr;
  bench::raw::lmdb_check(mdb_cursor_open(txn.get(), dbi, &cursor), "mdb_cursor_open");
  MDB_val k, v;
  for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc != MDB_NOTFOUND;
       rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
    bench::raw::lmdb_check(rc, "mdb_cursor_get");
    visit(bench::raw::read_be64(k), bench::raw::view(v));
  }
  mdb_cursor_close(cursor);
}

MDB_env* open_env(const std::string& path) {
  MDB_env* env = nullptr;
  bench::raw::lmdb_check(mdb_env_create(&env), "mdb_env_create");
  bench::raw::lmdb_check(mdb_env_set_maxdbs(env, 16), "mdb_env_set_maxdbs");
  bench::raw::lmdb_check(mdb_env_set_mapsize(env, std::size_t{64} << 30), "mdb_env_set_mapsize");
  bench::raw::lmdb_check(mdb_env_open(env, path.c_str(), MDB_RDONLY, 0600), "mdb_env_open");
  return env;
}

// The baseline's count: the labels of every node record, then each edge
// record with the labels of its ends.
Counts count_records(MDB_env* env) {
  value::HashMap<std::uint64_t, std::vector<std::uint32_t>> labels;
  bench::raw::NodeFields node;
  walk(env, "nodes", [&](std::uint64_t id, std::string_view value) {
    if (!bench::raw::decode_node(value, node))
      bench::fail("baseline cannot decode node " + std::to_string(id));
    if (!node.labels.empty()) labels[id] = node.labels;
  });
  Counts c;
  const std::vector<std::uint32_t> none;
  bench::raw::EdgeFields edge;
  walk(env, "edges", [&](std::uint64_t id, std::string_view value) {
    if (!bench::raw::decode_edge(value, edge))
      bench::fail("baseline cannot decode edge " + std::to_string(id));
    const auto from = labels.find(edge.src), to = labels.find(edge.dst);
    const auto& ls = from == labels.end() ? none : from->second;
    const auto& ms = to == labels.end() ? none : to->second;
    for (const auto l : ls) ++c.by_source_label[{l, edge.type}];
    for (const auto m : ms) ++c.by_target_label[{m, edge.type}];
    for (const auto l : ls)
      for (const auto m : ms) ++c.by_pattern[{l, edge.type, m}];
  });
  return c;
}

// The timed baseline: every relationship record read and decoded once; the
// number of records and an order-free checksum of their ends and types.
std::pair<std::uint64_t, std::uint64_t> scan_relationships(MDB_env* env) {
  std::uint64_t count = 0, sum = 0;
  bench::raw::EdgeFields edge;
  walk(env, "edges", [&](std::uint64_t id, std::string_view value) {
    if (!bench::raw::decode_edge(value, edge))
      bench::fail("baseline cannot decode edge " + std::to_string(id));
    sum += bench::mix(bench::mix(edge.src, edge.dst), edge.type);
    ++count;
  });
  return {count, sum};
}

// The engine's first plan on a fresh handle; checks the plan text against the
// next plan's and the statistics it counted against `expected`.
Timing first_plan(const std::string& path, const Counts& expected) {
  const database::Database db = open_database(path);
  std::expected<std::string, database::Error> plan;
  const Timing t = bench::measure([&] { plan = db.explain(kQuery); });
  if (!plan) bench::fail(plan.error().text());
  auto again = db.explain(kQuery);
  if (!again) bench::fail(again.error().text());
  bench::expect_equal("the first plan and the next", *plan, *again);
  auto read = graph::ReadTxn::begin(db.graph());
  if (!read) bench::fail(read.error().text());
  auto stats = graph::pattern_stats_at(*read);
  if (!stats) bench::fail(stats.error().text());
  bench::expect_equal("relationships by source label", (*stats)->by_source_label, expected.by_source_label);
  bench::expect_equal("relationships by target label", (*stats)->by_target_label, expected.by_target_label);
  bench::expect_equal("relationships by label pair", (*stats)->by_pattern, expected.by_pattern);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  bench::check_options(argc, argv, {"nodes", "edges", "repeats"});
  const long nodes = std::max(1L, bench::option(argc, argv, "nodes", 1'000'000));
  const long edges = bench::option(argc, argv, "edges", 10'000'000);
  const int repeats = static_cast<int>(std::max(1L, bench::option(argc, argv, "repeats", 3)));
  const auto dir =
      std::filesystem::temp_directory_path() / ("kavrodb-pattern-stats-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::printf("pattern statistics: %ld nodes, %ld relationships loaded by COPY\n", nodes, edges);
  write_files(dir, nodes, edges);
  load(dir);
  const std::string path = (dir / "db").string();

  MDB_env* env = open_env(path);
  const Counts expected = count_records(env);
  const auto first_scan = scan_relationships(env);
  std::pair<std::uint64_t, std::uint64_t> scanned;
  const Timing scan = bench::best_of(repeats, [&] { scanned = scan_relationships(env); });
  mdb_env_close(env);
  bench::expect_equal("relationships scanned", scanned.first, static_cast<std::uint64_t>(edges));
  bench::expect_equal("the scans' checksums", scanned.second, first_scan.second);

  Timing best{1e300, 0};
  for (int i = 0; i < repeats; ++i) {
    const Timing t = first_plan(path, expected);
    if (t.wall < best.wall) best = t;
  }
  bench::report("first plan after open", best, 1, scan, 1);
  std::filesystem::remove_all(dir);
  std::printf("answers checked: every statistic, the plan, the scan\n");
  return 0;
}
