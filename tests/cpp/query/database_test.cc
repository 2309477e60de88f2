// The object the bindings call: opening and releasing a directory, edge
// reads in one transaction, all-or-nothing batches.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cypher/query/database.h"
#include "value/json_read.h"
#include "value/json_write.h"
#include "../temp_db.h"

namespace kavrodb::query {
namespace {

using graph::WriteTxn;

// tmp_ must stay declared before dir_: members are initialised in declaration order, and dir_ is
// built from tmp_.path().
class DatabaseTest : public ::testing::Test {
 protected:
  // value() throws on text that does not parse, so a mistyped literal ends the test instead of
  // passing on an empty value.
  static value::JsonValue json(std::string_view text) { return value::parse_json(text).value(); }
  const kavrodb::testing::TempDir tmp_{"database"};
  const std::string dir_ = tmp_.path() + "/db";
};

TEST_F(DatabaseTest, OpenHoldsTheDirectoryUntilReleased) {
  {
    auto db = Database::open(dir_, 1);
    ASSERT_TRUE(db.has_value()) << db.error().text();
    EXPECT_TRUE(std::filesystem::is_directory(dir_));  // created with its parent
    auto again = Database::open(dir_, 1);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text(),
              "storage: environment already open in this program; close it to be able to open it again with "
              "different options");
    auto copy = *db;  // a copy shares the open store
    // Assigning the error destroys the Database inside db and leaves copy as the one remaining
    // owner. The refused open below therefore shows that a copy alone keeps the directory held.
    db = std::unexpected(again.error());
    EXPECT_FALSE(Database::open(dir_, 1).has_value());
  }
  EXPECT_TRUE(Database::open(dir_, 1).has_value());
}

TEST_F(DatabaseTest, EdgesAndBatches) {
  auto db = Database::open(dir_, 1);
  ASSERT_TRUE(db.has_value());
  const std::vector<std::string> labels = {"P"};
  // The ints just set how often the callback runs. The ids are checked to be 0 and 1 because the
  // edge calls below use those numbers directly.
  auto ids = db->write_each(std::vector<int>{0, 1},
                            [&](WriteTxn& w, int) { return w.create_node(labels, json("{}")); });
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, (std::vector<std::uint64_t>{0, 1}));
  auto e = db->write([&](WriteTxn& w) { return w.create_edge(0, 1, "KNOWS", json(R"({"since": 2020})")); });
  ASSERT_TRUE(e.has_value());

  auto edge = db->edge(*e);
  // The outer level tells whether the read worked, the inner one whether the edge exists. An
  // unknown id is a successful read with an empty inside, as the next lookup shows.
  ASSERT_TRUE(edge.has_value() && edge->has_value());
  EXPECT_EQ((*edge)->src, 0u);
  EXPECT_EQ((*edge)->dst, 1u);
  EXPECT_EQ((*edge)->type, "KNOWS");
  EXPECT_EQ(value::to_json((*edge)->props), R"({"since":2020})");
  auto missing = db->edge(*e + 1);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  // The second item fails: nothing of the batch remains.
  auto failed = db->write_each(std::vector<std::uint64_t>{0, 7}, [&](WriteTxn& w, std::uint64_t dst) {
    // The loop 0 -> 0 can be created, but node 7 does not exist, so the failure comes after a
    // write in the same transaction.
    return w.create_edge(0, dst, "KNOWS", json("{}"));
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "node 7 not found");
  auto after = db->query_json("MATCH ()-[r]->() RETURN count(r) AS n", {});
  ASSERT_TRUE(after.has_value());
  // The 1 is the KNOWS edge made earlier; a 2 would mean that the loop from the failed batch had
  // stayed.
  EXPECT_EQ(*after, R"({"columns":["n"],"records":[{"values":[1]}],"statement_count":1})");
  EXPECT_EQ(db->node_labels(1), labels);
}

}  // namespace
}  // namespace kavrodb::query
