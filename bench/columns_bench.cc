// Property reads through the node column cache against the store itself, on
// nodes with three properties, random reads of one property ("age"); one
// thread everywhere:
//   baseline A: raw mdb_get of the record in one read transaction;
//   baseline B: mdb_get plus a MessagePack decode of the record and its
//               property map written in this program (not the store's
//               codec): what a read without columns costs at least;
//   columns:    the full build, PropertyReader::get per id, node_property per
//               id, and node_property_values in batches of 256, all in one
//               read transaction as a statement reads.
// Ratios are against both baselines. Checked: every way of reading gives the
// same ages (summed over the reads) as baseline B.
//
// Options: --nodes=N --reads=N
#include <lmdb.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_common.h"
#include "columns/property_lookup.h"
#include "raw_records.h"
#include "store/graph_store.h"
#include "store/node.h"

using namespace kavrodb;
using bench::Timing;
using value::JsonMap;
using value::JsonValue;
namespace raw = bench::raw;

int main(int argc, char** argv) {
  bench::check_options(argc, argv, {"nodes", "reads"});
  const long node_count = std::max(1L, bench::option(argc, argv, "nodes", 100000));
  const long read_count = bench::option(argc, argv, "reads", 200000);
  const auto dir =
      std::filesystem::temp_directory_path() / ("kavrodb-columns-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  auto opened = store::GraphStore::open(dir.string(), 4);
  if (!opened) bench::fail(opened.error().text());
  const store::GraphStore& s = **opened;

  std::vector<store::NodeId> ids;
  {
    auto txn = s.write_txn();
    if (!txn) bench::fail(txn.error().text());
    for (long i = 0; i < node_count; ++i) {
      JsonValue props =
          JsonValue::map(JsonMap::from_entries({{"name", JsonValue::string("person-" + std::to_string(i))},
                                                {"age", JsonValue::from_u64(i % 100)},
                                                {"score", JsonValue::from_double(i * 0.5)}}));
      auto id = store::node::create_node(s, *txn, {}, props);
      if (!id) bench::fail(id.error().text());
      ids.push_back(*id);
    }
    if (auto c = txn->commit(); !c) bench::fail(c.error().text());
  }
  std::mt19937_64 rng(42);
  std::vector<store::NodeId> reads(read_count);
  for (auto& r : reads) r = ids[rng() % ids.size()];

  MDB_env* env = s.env()->raw();
  const MDB_dbi nodes_db = raw::open_dbi(env, "nodes");
  const auto get = [&](MDB_txn* txn, std::uint64_t id) {
    const std::string key = raw::be64(id);
    MDB_val k{8, const_cast<char*>(key.data())}, v;
    raw::lmdb_check(mdb_get(txn, nodes_db, &k, &v), "mdb_get");
    return raw::view(v);
  };
  std::uint64_t bytes_sum = 0, expected = 0;
  const Timing raw_get = bench::best_of(3, [&] {
    raw::ReadTxn txn(env);
    bytes_sum = 0;
    for (auto id : reads) bytes_sum += get(txn.get(), id).size();
  });
  const Timing decoded = bench::best_of(3, [&] {
    raw::ReadTxn txn(env);
    raw::NodeFields fields;
    std::vector<std::pair<std::string_view, raw::Scalar>> entries;
    for (auto id : reads) {
      if (!raw::decode_node(get(txn.get(), id), fields) || !raw::decode_props(fields.props, entries))
        bench::fail("baseline cannot decode a node record");
      for (const auto& [key, v] : entries)
        if (key == "age") expected += v.u;
    }
  });

  columns::ColumnCache cache;
  const Timing build = bench::measure([&] {
    if (!columns::lock_current(s, cache, columns::Entity::Node)) bench::fail("build failed");
  });
  // The reads of a statement: all in its one read transaction.
  auto statement = s.read_txn();
  if (!statement) bench::fail(statement.error().text());
  columns::PropertyReader reader(s, cache, columns::Entity::Node, "age", &*statement);
  std::uint64_t per_row_sum = 0, free_fn_sum = 0, batched_sum = 0;
  const Timing per_row = bench::best_of(3, [&] {
    for (auto id : reads) {
      const auto v = reader.get(id);
      if (!v || !*v) bench::fail("a column read failed");
      per_row_sum += (*v)->as_u64();
    }
  });
  const Timing free_fn = bench::best_of(3, [&] {
    for (auto id : reads) {
      const auto v = columns::node_property(s, cache, *statement, id, "age");
      if (!v || !*v) bench::fail("a column read failed");
      free_fn_sum += (*v)->as_u64();
    }
  });
  const Timing batched = bench::best_of(3, [&] {
    for (std::size_t i = 0; i < reads.size(); i += 256) {
      std::span<const store::NodeId> chunk(reads.data() + i, std::min<std::size_t>(256, reads.size() - i));
      const auto values = columns::node_property_values(s, cache, *statement, chunk, "age");
      if (!values) bench::fail(values.error().text());
      for (const JsonValue& v : *values) batched_sum += v.as_u64();
    }
  });
  bench::expect_equal("PropertyReader::get ages", per_row_sum, expected);
  bench::expect_equal("node_property ages", free_fn_sum, expected);
  bench::expect_equal("node_property_values ages", batched_sum, expected);

  // The build against one decoded pass over every node, scaled from B.
  const double per_read = 1.0 / std::max(1L, read_count);
  const Timing decoded_all{decoded.wall * per_read * node_count, decoded.cpu * per_read * node_count};
  std::printf(
      "columns_bench: %ld reads of %ld nodes, one thread each side (answers checked; %llu record bytes)\n",
      read_count, node_count, static_cast<unsigned long long>(bytes_sum));
  std::printf("  baseline A raw mdb_get:        %8.1f ns/read\n", raw_get.wall * per_read * 1e9);
  std::printf("  baseline B mdb_get + decode:   %8.1f ns/read\n", decoded.wall * per_read * 1e9);
  bench::report("column build vs B over all nodes", build, 1, decoded_all, 1);
  for (const auto& [what, t] :
       {std::pair{"PropertyReader::get", per_row}, std::pair{"node_property", free_fn},
        std::pair{"node_property_values (256/batch)", batched}}) {
    bench::report(std::string(what) + " vs A", t, 1, raw_get, 1);
    bench::report(std::string(what) + " vs B", t, 1, decoded, 1);
  }
  opened->reset();
  std::filesystem::remove_all(dir);
  return 0;
}
