// The evaluator over a real database through the executor's StoreReader.
#include "cypher/eval/entity_cache.h"
#include "cypher/eval/evaluator.h"
#include "cypher/eval/render.h"
#include "cypher/exec/store_reader.h"
#include "exec_fixture.h"

namespace kavrodb::exec::testing {
namespace {

using syntax::Expr;

// Evaluates hand-built expressions, with no query text or parser, against nodes and relationships
// stored in a real database. The helpers build the expression trees, and the fixture stores two
// nodes and a relationship whose ids the tests bind to variable names. Each test then opens a read
// transaction, puts a reader over it and compares results as text.
Expr var(std::string n) { return Expr::variable(std::move(n)); }
Expr prop(std::string v, std::string k) { return Expr::property(std::move(v), std::move(k)); }
// Arguments are expressions themselves, so calls nest, as in properties(endNode(r)).
Expr call(std::string name, std::vector<Expr> args = {}) {
  return Expr::call(std::move(name), std::move(args));
}

class StoreReaderTest : public ExecFixture {
 protected:
  void SetUp() override {
    ExecFixture::SetUp();
    ann_ = node({"Person"}, R"({"name": "Ann", "age": 30})");
    bo_ = node({}, R"({"name": "Bo"})");
    edge_ = edge(ann_, bo_, "KNOWS", R"({"since": 2020})");
  }
  // Folds a failure into the returned text behind ERR:, so values and errors are checked by the
  // same string comparison.
  std::string show(StoreReader& reader, const Expr& e) {
    auto r = eval::eval_in_bindings(reader, bindings_, e, params_);
    return r ? eval::message_json(*r) : "ERR:" + r.error();
  }

  std::uint64_t ann_ = 0, bo_ = 0, edge_ = 0;
  eval::Bindings bindings_;
  eval::Params params_;
};

TEST_F(StoreReaderTest, ReadsEntitiesAndProperties) {
  auto txn = read_txn();
    StoreReader reader(txn);
  eval::EntityCacheGuard cache;
  bindings_.insert_or_assign("n", eval::Value::node(ann_));
  bindings_.insert_or_assign("r", eval::Value::edge(edge_));
  // An id that was never created. Binding it succeeds; the error appears only when a property is
  // read, whereas an absent property of an existing node gives null.
  bindings_.insert_or_assign("missing", eval::Value::node(999));
  EXPECT_EQ(show(reader, prop("n", "name")), "\"Ann\"");
  EXPECT_EQ(show(reader, prop("n", "nope")), "null");
  EXPECT_EQ(show(reader, prop("r", "since")), "2020");
  EXPECT_EQ(show(reader, prop("missing", "name")), "ERR:node not found: 999");
  EXPECT_EQ(show(reader, call("labels", {var("n")})), "[\"Person\"]");
  EXPECT_EQ(show(reader, call("type", {var("r")})), "\"KNOWS\"");
  EXPECT_EQ(show(reader, call("properties", {call("endNode", {var("r")})})), R"({"name":"Bo"})");
  // Keys come out sorted, age before name, although the node was written with name first.
  EXPECT_EQ(eval::node_text(reader, ann_), "(:Person {age: 30, name: 'Ann'})");
  EXPECT_EQ(eval::edge_text(reader, edge_), ":KNOWS {since: 2020}");
  // As JSON a node is just its property map, without id or labels.
  eval::Value n = eval::Value::node(ann_);
  auto json = eval::value_to_json(reader, &n);
  ASSERT_TRUE(json);
  EXPECT_EQ(eval::message_json(*json), R"({"age":30,"name":"Ann"})");
  // Many rows reading one property through the column readers.
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(show(reader, prop("n", "age")), "30");
}

// More distinct property names than the reader keeps resolved: the kept
// readers are dropped and resolved again, with the same answers.
TEST_F(StoreReaderTest, ManyPropertyNames) {
  auto txn = read_txn();
    StoreReader reader(txn);
  eval::EntityCacheGuard cache;
  bindings_.insert_or_assign("n", eval::Value::node(ann_));
  // None of the 600 names exists, so each must read as null. Reading name after them checks that a
  // real property still resolves, and the second round asks for every name again.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 600; ++i) ASSERT_EQ(show(reader, prop("n", "k" + std::to_string(i))), "null");
    ASSERT_EQ(show(reader, prop("n", "name")), "\"Ann\"");
  }
}

}  // namespace
}  // namespace kavrodb::exec::testing
