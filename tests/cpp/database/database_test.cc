// The object the bindings call: opening and releasing a directory, edge
// reads in one transaction, all-or-nothing batches, which failures are the
// caller's arguments, and the thread count.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "database/database.h"
#include "value/json_read.h"
#include "value/json_write.h"
#include "../temp_db.h"

namespace kavrodb::database {
namespace {

using graph::WriteTxn;

// Drives a Database on a real directory, through its direct calls and through query text, and
// checks both the values and the exact error texts that come back. Each test gets its own fixture
// and so its own temporary directory; it opens dir_ itself and builds the nodes, edges or vectors
// its later checks count on. Calls report failure in the returned value, so a test asserts success
// before it reads a result. Node ids in a fresh store start at 0, and the tests name nodes by
// those numbers.
class DatabaseTest : public ::testing::Test {
 protected:
  // The value() call throws on text that does not parse, so a mistyped literal fails the test at
  // once.
  static value::JsonValue json(std::string_view text) { return value::parse_json(text).value(); }
  const kavrodb::testing::TempDir tmp_{"database"};
  // Built from tmp_, so it must stay declared after it: members are initialised in declaration
  // order.
  const std::string dir_ = tmp_.path() + "/db";
};

TEST_F(DatabaseTest, OpenHoldsTheDirectoryUntilReleased) {
  {
    auto db = Database::open(dir_, 1);
    ASSERT_TRUE(db.has_value()) << db.error().text();
    EXPECT_TRUE(std::filesystem::is_directory(dir_));  // created with its parent
    // The second open is refused even though its arguments equal the first's.
    auto again = Database::open(dir_, 1);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text(),
              "storage: environment already open in this program; close it to be able to open it again with "
              "different options");
    auto copy = *db;  // a copy shares the open store
    // Overwriting db with an error destroys the handle it held, which leaves copy as the only one;
    // the next open must still be refused.
    db = std::unexpected(again.error());
    EXPECT_FALSE(Database::open(dir_, 1).has_value());
  }
  // The block's end destroyed the last handle, so the directory can be opened again.
  EXPECT_TRUE(Database::open(dir_, 1).has_value());
}

TEST_F(DatabaseTest, EdgesAndBatches) {
  auto db = Database::open(dir_, 1);
  ASSERT_TRUE(db.has_value());
  const std::vector<std::string> labels = {"P"};
  auto ids = db->write_each(std::vector<int>{0, 1},
                            [&](WriteTxn& w, int) { return w.create_node(labels, json("{}")); });
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, (std::vector<std::uint64_t>{0, 1}));
  auto e = db->write([&](WriteTxn& w) { return w.create_edge(0, 1, "KNOWS", json(R"({"since": 2020})")); });
  ASSERT_TRUE(e.has_value());

  auto edge = db->edge(*e);
  // Two layers: the outer one says whether the read worked, the inner one whether the edge exists.
  // An unknown id is therefore a success holding nothing, as the next lookup shows.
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
    // Destination 0 succeeds first as a self-loop on node 0; destination 7 then fails, since only
    // nodes 0 and 1 exist.
    return w.create_edge(0, dst, "KNOWS", json("{}"));
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "node 7 not found");
  // A count of 1 is the KNOWS edge written earlier; 2 would mean the batch's self-loop had
  // survived.
  auto after = db->query_json("MATCH ()-[r]->() RETURN count(r) AS n", {});
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, R"({"columns":["n"],"records":[{"values":[1]}],"statement_count":1})");
  EXPECT_EQ(db->node_labels(1), labels);
}

// The module raises ValueError for an argument error and RuntimeError for a
// failure, so each call must say which it is.
TEST_F(DatabaseTest, RefusedArgumentsAreToldFromFailures) {
  auto db = Database::open(dir_, 1);
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->add_node(std::vector<std::string>{"P"}, json("{}")).has_value());
  // This two-component vector is what the later cases run into: it fixes the dimension at 2 and
  // makes a change of metric a refusal.
  ASSERT_TRUE(db->upsert_vector(0, std::vector<float>{1.0f, 0.0f}).has_value());
  using Call = std::function<std::expected<void, Error>()>;
  // Drops the success value, so calls with different result types all fit Call.
  auto outcome = [](const auto& r) -> std::expected<void, Error> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const std::vector<float> none;
  HybridQuery unknown_fusion;
  unknown_fusion.fusion = "max";
  VectorQuery one;
  one.k = 1;
  struct Case {
    const char* name;
    Call call;
    Error::Kind kind;
    // Left empty, only the error's kind is checked.
    std::string text;
  };
  // Order within a call matters too: "unknown metric" also passes the unknown "int4", and the
  // metric is the one reported. The "change while vectors exist" case uses valid names, so its
  // refusal comes from the stored data and counts as a Failure.
  const std::vector<Case> cases = {
      {"unknown language", [&] { return db->create_text_index("P", "s", "klingon"); }, Error::Kind::Argument,
       "invalid argument: unknown language 'klingon' "
       "(expected one of: english, spanish, french, german, italian, portuguese)"},
      {"unknown metric", [&] { return db->configure_vector_index("euclid", "int4", false); },
       Error::Kind::Argument,
       "invalid vector configuration: unknown metric 'euclid' (expected 'cosine', 'l2', or 'dot')"},
      {"unknown quantization", [&] { return db->configure_vector_index("l2", "int4", false); },
       Error::Kind::Argument,
       "invalid vector configuration: unknown quantization 'int4' "
       "(expected 'float32', 'float16', or 'int8')"},
      {"unknown fusion", [&] { return outcome(db->retrieve_hybrid_json(none, "x", unknown_fusion)); },
       Error::Kind::Argument, "invalid fusion strategy: max"},
      {"no query", [&] { return outcome(db->retrieve_hybrid_json(none, "", HybridQuery{})); },
       Error::Kind::Argument, "at least one of the text query or the query vector is required"},
      {"change while vectors exist", [&] { return db->configure_vector_index("l2", "float32", false); },
       Error::Kind::Failure,
       "vector index already configured (VectorIndexOptions { metric: Cosine, quantization: Float32 }); "
       "cannot change to VectorIndexOptions { metric: L2, quantization: Float32 } while vectors exist, "
       "use configure_vector_index with reindex=True to rebuild under the new configuration"},
      {"dimension mismatch", [&] { return outcome(db->vector_search_json(std::vector<float>{1.0f}, one)); },
       Error::Kind::Failure, "dimension mismatch: index expects 2, got 1"},
      {"missing node", [&] { return db->add_label(7, "Q"); }, Error::Kind::Failure, "node 7 not found"},
      {"bad statement", [&] { return outcome(db->query_json("RETURN", {})); }, Error::Kind::Failure, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.call();
    // Stops the test here on an unexpected success, because r would then hold no error to read.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind);
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text(), c.text);
    }
  }
}

TEST_F(DatabaseTest, TheThreadCountIsStoredBeforeAnyMatrixSetExists) {
  auto db = Database::open(dir_, 1);
  ASSERT_TRUE(db.has_value());
  // Zero and a negative number are included to show that the value is stored as given, neither
  // refused nor clamped.
  for (const std::int32_t n : {3, 0, -2}) {
    ASSERT_TRUE(db->set_thread_count(n).has_value());
    EXPECT_EQ(db->graph().thread_count->load(), n);
  }
}

}  // namespace
}  // namespace kavrodb::database
