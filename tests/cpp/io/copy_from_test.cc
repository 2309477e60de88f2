// COPY FROM below the query layer: the import id map shared across calls (as
// IMPORT DATABASE shares it), all-or-nothing under a constraint breach, CSV
// splitting; and IMPORT DATABASE, which a failed closing rebuild does not
// fail once its last step has committed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "graph/graph.h"
#include "graph/rebuild.h"
#include "graph/write_txn.h"
#include "io/copy_from.h"
#include "io/csv_reader.h"
#include "io/import_database.h"
#include "store/graph_store.h"

namespace kavrodb::io::copy {
namespace {

using value::JsonValue;

// Fixture tests run against a graph stored in a temporary directory, write their input files
// beside that store, and drive copy_from or import_database on them. They then read the outcome
// back from the store, the topology and the id map. The map ids_ goes into each copy() call, so
// entries made by a node import are there for a later relationship import in the same test.
// put_edge_bytes writes straight to the store, which lets a test spoil a record and put it back.
// The CSV splitting test needs no graph and runs over a table of lines.
class CopyFromTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Seeded once per process; each later SetUp draws the next number, so tests get different
    // directory names.
    static std::mt19937_64 rng(std::random_device{}());
    dir_ = std::filesystem::temp_directory_path() / ("kavrodb-copy-" + std::to_string(rng()));
    std::filesystem::create_directories(dir_);
    auto s = store::GraphStore::open((dir_ / "db").string(), 1);
    ASSERT_TRUE(s.has_value()) << s.error().text();
    graph_.emplace(graph::Graph::create(*s));
  }
  void TearDown() override {
    // The graph goes first, so that the directory with its database files is not removed under a
    // live graph.
    graph_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string file(const std::string& name, const std::string& content) {
    const auto path = (dir_ / name).string();
    // The unnamed stream is destroyed at the end of this statement, so the content is flushed and
    // closed before the path is handed to a reader.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::expected<CopySummary, std::string> copy(const std::string& target, const std::string& path) {
    syntax::CopyStatement st{target, path, std::nullopt};
    return copy_from(*graph_, st, eval::Params{}, ids_);
  }
  // A failed ASSERT here returns from this helper only; the calling test goes on.
  void put_edge_bytes(std::uint64_t id, const std::string& bytes) {
    auto txn = graph_->store->write_txn();
    ASSERT_TRUE(txn.has_value());
    ASSERT_TRUE(graph_->store->edges.put_by_id(*txn, id, bytes).has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  std::optional<std::pair<std::uint64_t, std::uint64_t>> edge(std::uint64_t id) {
    auto e = graph_->store->get_edge(id);
    // A read error and an absent edge both give nullopt, so a comparison with an expected pair
    // fails in either case.
    if (!e || !*e) return std::nullopt;
    return std::pair{(*e)->src, (*e)->dst};
  }

  std::filesystem::path dir_;
  std::optional<graph::Graph> graph_;
  ImportIdMap ids_;
};

TEST_F(CopyFromTest, IdMapIsSharedAcrossCalls) {
  // Node ids 0..4 are created in file order; "_id" values map onto them.
  auto n = copy("N", file("n.jsonl",
                          "{\"_id\": 10}\n{\"_id\": 11}\n{\"_id\": \"12\"}\n{\"_id\": -1}\n{\"_id\": 10}\n"));
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_EQ(n->count, 5u);
  EXPECT_EQ(ids_.size(), 2u);  // a text or negative "_id" enters nothing
  EXPECT_EQ(ids_.at(10), 4u);  // the later row wins
  EXPECT_EQ(ids_.at(11), 1u);
  // The row with the text "_id" entered no mapping but was still created, as node 2. The outer
  // check is for a read error, the inner one for an absent node.
  auto node2 = graph_->store->get_node(2);
  ASSERT_TRUE(node2 && *node2);

  // 10 and 11 are mapped; 2 is not in the map and names node 2 itself.
  auto r = copy("R", file("r.csv", "_from,_to\n10,11\n2,10\n"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->relationships);
  // Edge ids count from 0 in file order: row 10,11 becomes edge 0 from node 4 to node 1, and row
  // 2,10 becomes edge 1 from node 2 to node 4.
  EXPECT_EQ(edge(0), (std::pair<std::uint64_t, std::uint64_t>{4, 1}));
  EXPECT_EQ(edge(1), (std::pair<std::uint64_t, std::uint64_t>{2, 4}));

  // 10 resolves to node 4, but 99 is neither mapped nor an existing id (only 0 to 4 are), so the
  // message names 99.
  auto missing = copy("R", file("m.csv", "_from,_to\n10,99\n"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "relationship import failed: node 99 not found");
}

TEST_F(CopyFromTest, EmptyFileBeginsNoTransaction) {
  const auto generation = graph_->topology->generation.load();
  // Two blank lines hold no row. An unchanged generation shows that nothing was published.
  auto r = copy("N", file("e.jsonl", "\n\n"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->count, 0u);
  EXPECT_FALSE(r->relationships);
  EXPECT_EQ(graph_->topology->generation.load(), generation);
}

TEST_F(CopyFromTest, UniqueConstraintBreachStoresAndPublishesNothing) {
  ASSERT_TRUE(graph_->create_node_unique_constraint("P", "k").has_value());
  // Both counters are read after the constraint is created, so that only the effect of the import
  // is measured.
  const auto generation = graph_->topology->generation.load();
  const auto pending = graph_->topology->pending.load();
  // The third row repeats k = 1 of the first, so the import fails after two rows have been
  // created; those two account for the map entries checked below.
  auto r = copy("P", file("u.csv", "k,_id\n1,1\n2,2\n1,3\n"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("node import failed: ")) << r.error();
  auto all = graph_->store->all_node_ids();
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->empty());
  EXPECT_EQ(graph_->topology->generation.load(), generation);
  EXPECT_EQ(graph_->topology->pending.load(), pending);
  EXPECT_TRUE(graph_->topology->delta.empty());
  EXPECT_TRUE(graph_->node_columns->dirty_ids.empty());
  // Entries of rows created before the failure stay in the caller's map.
  EXPECT_EQ(ids_.size(), 2u);

  // The same values 1 and 2 are accepted now, so the failed import left no claim on them in the
  // constraint.
  auto ok = copy("P", file("ok.csv", "k\n1\n2\n"));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  // Counted from before the failed import: the whole step of 2 belongs to the successful one.
  EXPECT_EQ(graph_->topology->generation.load(), generation + 2);
}

TEST(SplitCsvLine, Fields) {
  struct Case {
    std::string line, delimiter;
    std::vector<CsvField> fields;
  };
  // The flag tells whether the field had quotes. Unquoted text is trimmed, while a quoted field
  // keeps the spaces inside and around its quotes, so one space on either side of " b " gives two
  // on each side. A doubled quote stands for one, an unclosed quote runs to the end of the line,
  // and an empty line is one empty field. The last case has a delimiter of two bytes in UTF-8.
  const std::vector<Case> cases = {
      {"", ",", {{"", false}}},
      {",,", ",", {{"", false}, {"", false}, {"", false}}},
      {" a , \" b \" ", ",", {{"a", false}, {"  b  ", true}}},
      {"\"x\"\"y\",\"open", ",", {{"x\"y", true}, {"open", true}}},
      {"a\t\u00e9\tb", "\t", {{"a", false}, {"\u00e9", false}, {"b", false}}},
      {"a\u00a7b", "\u00a7", {{"a", false}, {"b", false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_csv_line(c.line, c.delimiter), c.fields) << c.line;
}

TEST_F(CopyFromTest, AFailedClosingRebuildDoesNotFailAnImport) {
  // One relationship, whose record is then made unreadable: every topology
  // build fails until it is put back.
  using Made = std::expected<std::uint64_t, store::GraphError>;
  auto loop = graph::write_transaction(*graph_, [](graph::WriteTxn& w) -> Made {
    auto a = w.create_node({}, JsonValue::map({}));
    if (!a) return std::unexpected(a.error());
    return w.create_edge(*a, *a, "R", JsonValue::map({}));
  });
  ASSERT_TRUE(loop.has_value()) << loop.error().text();
  std::string good;
  {
    auto txn = graph_->store->read_txn();
    ASSERT_TRUE(txn.has_value());
    // Copied into a string that outlives the block, because the read transaction ends with it.
    good = graph_->store->edges.get_by_id(*txn, *loop).value().value();
  }
  put_edge_bytes(*loop, "\xc1");
  file("n.csv", "v\n1\n2\n3\n");
  // The script names n.csv without a directory; both files lie in dir_, which is what the import
  // is given.
  file("copy.cypher", "COPY N FROM 'n.csv';\n");

  std::vector<std::vector<JsonValue>> rows;
  const StatementRunner no_scripts = [](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no script expected"));
  };
  auto done = import_database(*graph_, dir_.string(), eval::Params{}, no_scripts,
                              [&](std::vector<JsonValue> row) { rows.push_back(std::move(row)); });
  ASSERT_TRUE(done.has_value()) << done.error();
  ASSERT_EQ(rows.size(), 1u);
  // The value at index 2 of the only result row is the number of rows in n.csv.
  EXPECT_EQ(rows[0][2].as_u64(), 3u);
  // The topology is left to its first reader, which sees the imported nodes.
  ASSERT_FALSE(graph::current_snapshot(*graph_).has_value());
  // The record is restored only after the failed read above has shown that the topology really
  // could not be built.
  put_edge_bytes(*loop, good);
  auto snapshot = graph::current_snapshot(*graph_);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().text();
  // One node from the loop plus three from n.csv.
  EXPECT_EQ((*snapshot)->node_count(), 4u);
}

}  // namespace
}  // namespace kavrodb::io::copy
