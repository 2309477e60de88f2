// Property reads through the node column cache against the store itself, on
// 100k nodes with three properties, 200k random reads of one property:
//   baseline A: raw mdb_get of the record in one read transaction;
//   baseline B: mdb_get plus record and property-map decoding (what a read
//               without columns costs);
//   columns:    the full build, PropertyReader::get per id, node_property per
//               id, and node_property_values in batches of 256.
// Target: a column read per row at most 0.5x of baseline B.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "columns/property_lookup.h"
#include "store/graph_store.h"
#include "store/node.h"
#include "store/props.h"
#include "store/records.h"

using namespace kavrodb;
using value::JsonMap;
using value::JsonValue;

namespace {

constexpr int kNodes = 100000;
constexpr int kReads = 200000;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class F>
double timed(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return seconds_since(t0);
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "kavrodb-columns-bench";
  std::filesystem::remove_all(dir);
  auto opened = store::GraphStore::open(dir.string(), 4);
  if (!opened) fail(opened.error().text());
  const store::GraphStore& s = **opened;

  std::vector<store::NodeId> ids;
  {
    auto txn = s.write_txn();
    if (!txn) fail(txn.error().text());
    for (int i = 0; i < kNodes; ++i) {
      JsonValue props = JsonValue::map(JsonMap::from_entries({{"name", JsonValue::string("person-" + std::to_string(i))},
                                                              {"age", JsonValue::from_u64(i % 100)},
                                                              {"score", JsonValue::from_double(i * 0.5)}}));
      auto id = store::node::create_node(s, *txn, {}, props);
      if (!id) fail(id.error().text());
      ids.push_back(*id);
    }
    if (auto c = txn->commit(); !c) fail(c.error().text());
  }
  std::mt19937_64 rng(42);
  std::vector<store::NodeId> reads(kReads);
  for (auto& r : reads) r = ids[rng() % ids.size()];

  std::uint64_t sink = 0;
  const double raw = timed([&] {
    auto txn = s.read_txn();
    for (auto id : reads) sink += (*s.nodes.get_by_id(*txn, id))->size();
  });
  const double decoded = timed([&] {
    auto txn = s.read_txn();
    for (auto id : reads) {
      auto rec = store::NodeRecord::decode(**s.nodes.get_by_id(*txn, id));
      auto props = store::props::decode(rec->props);
      if (const JsonValue* v = props->as_map().find("age")) sink += v->as_u64();
    }
  });

  columns::ColumnCache cache;
  const double build = timed([&] {
    if (!columns::lock_current(s, cache, columns::Entity::Node)) fail("build failed");
  });
  columns::PropertyReader reader(s, cache, columns::Entity::Node, "age");
  const double per_row = timed([&] {
    for (auto id : reads) sink += (*reader.get(id))->as_u64();
  });
  const double free_fn = timed([&] {
    for (auto id : reads) sink += (*columns::node_property(s, cache, id, "age"))->as_u64();
  });
  const double batched = timed([&] {
    for (std::size_t i = 0; i < reads.size(); i += 256) {
      std::span<const store::NodeId> chunk(reads.data() + i, std::min<std::size_t>(256, reads.size() - i));
      for (const JsonValue& v : *columns::node_property_values(s, cache, chunk, "age")) sink += v.as_u64();
    }
  });

  std::printf("reads: %d of %d nodes (sink %llu)\n", kReads, kNodes, static_cast<unsigned long long>(sink));
  std::printf("baseline A raw mdb_get:            %8.1f ns/read\n", raw / kReads * 1e9);
  std::printf("baseline B mdb_get + decode:       %8.1f ns/read\n", decoded / kReads * 1e9);
  std::printf("column build (%d nodes):       %8.1f ms (%.2fx of one decoded pass over all nodes)\n", kNodes,
              build * 1e3, build / (decoded / kReads * kNodes));
  std::printf("PropertyReader::get:               %8.1f ns/read  %.2fx A  %.2fx B\n", per_row / kReads * 1e9,
              per_row / raw, per_row / decoded);
  std::printf("node_property:                     %8.1f ns/read  %.2fx A  %.2fx B\n", free_fn / kReads * 1e9,
              free_fn / raw, free_fn / decoded);
  std::printf("node_property_values (256/batch):  %8.1f ns/read  %.2fx A  %.2fx B\n", batched / kReads * 1e9,
              batched / raw, batched / decoded);
  opened->reset();
  std::filesystem::remove_all(dir);
  return 0;
}
