// The evaluator over a real database through StoreGraphReader.
#include <cstdlib>
#include <filesystem>

#include "cypher/eval/entity_cache.h"
#include "cypher/eval/store_reader.h"
#include "eval_fixture.h"
#include "store/graph_store.h"
#include "topology/write_txn.h"

namespace kavrodb::eval::testing {
namespace {

// Runs evaluator expressions against a database on disk in a fresh temporary directory, instead of
// an in-memory graph. Setup creates two nodes and one edge in a single write transaction and keeps
// their ids, so the test binds the ids that were really assigned. show() evaluates an expression
// over bindings_ and returns its JSON text or the error with an ERR: prefix, which lets one
// comparison cover both outcomes.
class StoreReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array, not a pointer to a
    // literal.
    char tmpl[] = "/tmp/kavrodb_eval_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto store = store::GraphStore::open(dir_ + "/db");
    ASSERT_TRUE(store) << store.error().text();
    graph_.emplace(topology::Graph::create(*store));
    // The return type is spelled out because the branches return different types, std::unexpected
    // and std::pair. The edge id leaves through the captured edge_, the node ids through the
    // result.
    auto ids = topology::write_transaction(*graph_, [&](topology::WriteTxn& w)
                                                        -> std::expected<std::pair<NodeId, NodeId>, store::GraphError> {
      std::vector<std::string> person{"Person"};
      auto a = w.create_node(person, J(R"({"name": "Ann", "age": 30})"));
      if (!a) return std::unexpected(a.error());
      auto b = w.create_node({}, J(R"({"name": "Bo"})"));
      if (!b) return std::unexpected(b.error());
      auto e = w.create_edge(*a, *b, "KNOWS", J(R"({"since": 2020})"));
      if (!e) return std::unexpected(e.error());
      edge_ = *e;
      return std::pair(*a, *b);
    });
    ASSERT_TRUE(ids) << ids.error().text();
    ann_ = ids->first;
    bo_ = ids->second;
  }
  void TearDown() override {
    // The graph goes before its directory is deleted beneath it; reset does nothing if setup
    // stopped before creating one.
    graph_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string show(StoreGraphReader& reader, const Expr& e) {
    auto r = eval_in_bindings(reader, bindings_, e, params_);
    return r ? message_json(*r) : "ERR:" + r.error();
  }

  std::string dir_;
  std::optional<topology::Graph> graph_;
  NodeId ann_ = 0, bo_ = 0;
  EdgeId edge_ = 0;
  Bindings bindings_;
  Params params_;
};

TEST_F(StoreReaderTest, ReadsEntitiesAndProperties) {
  StoreGraphReader reader(*graph_);
  EntityCacheGuard cache;
  bindings_.insert_or_assign("n", Value::node(ann_));
  bindings_.insert_or_assign("r", Value::edge(edge_));
  bindings_.insert_or_assign("missing", Value::node(999));
  EXPECT_EQ(show(reader, prop("n", "name")), "\"Ann\"");
  EXPECT_EQ(show(reader, prop("n", "nope")), "null");
  EXPECT_EQ(show(reader, prop("r", "since")), "2020");
  // A missing property of an existing node is null, but a missing node is an error, although
  // binding its id succeeded.
  EXPECT_EQ(show(reader, prop("missing", "name")), "ERR:node not found: 999");
  EXPECT_EQ(show(reader, call("labels", {var("n")})), "[\"Person\"]");
  EXPECT_EQ(show(reader, call("type", {var("r")})), "\"KNOWS\"");
  EXPECT_EQ(show(reader, call("properties", {call("endNode", {var("r")})})), R"({"name":"Bo"})");
  EXPECT_EQ(node_text(reader, ann_), "(:Person {age: 30, name: 'Ann'})");
  EXPECT_EQ(edge_text(reader, edge_), ":KNOWS {since: 2020}");
  Value n = Value::node(ann_);
  auto json = value_to_json(reader, &n);
  ASSERT_TRUE(json);
  EXPECT_EQ(message_json(*json), R"({"age":30,"name":"Ann"})");
  // Many rows reading one property through the column readers.
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(show(reader, prop("n", "age")), "30");
}

}  // namespace
}  // namespace kavrodb::eval::testing
