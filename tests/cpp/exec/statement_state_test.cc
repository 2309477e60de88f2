// A statement reads the one commit its read transaction sees: commits made
// after it began reach none of its reads, wherever a read goes (label scans,
// property columns or the store, the adjacency snapshot or the stored
// adjacency, the fused counts, the counts folded into the plan).
#include "columns/column_cache.h"
#include "exec_fixture.h"
#include "graph/rebuild.h"

namespace kavrodb::exec::testing {
namespace {

class StatementStateTest : public ExecFixture {
 protected:
  Rows rows_at(const graph::ReadTxn& at, std::string_view text, bool fused) {
    QueryRun r = run(text, {}, &at, fused);
    EXPECT_FALSE(r.error.has_value()) << text << ": " << r.error.value_or("");
    return r.rows;
  }
  template <class F>
  void write(F&& change) {
    auto r = graph::write_transaction(g(), [&](graph::WriteTxn& w) { return change(w); });
    ASSERT_TRUE(r.has_value()) << r.error().text();
  }
};

struct Query {
  const char* text;
  bool fused;  // with the fused counting operators
  Rows before;
};

TEST_F(StatementStateTest, LaterCommitsDoNotReachAnOpenStatement) {
  const auto hub = node({"H"});
  std::vector<std::uint64_t> ps;
  for (int i = 0; i < 100; ++i) {
    const std::string v = std::to_string(i);
    ps.push_back(node({"P"}, R"({"i":)" + v + "}"));
    edge(ps.back(), hub, "TO", R"({"w":)" + v + "}");
  }
  // Columns and snapshot hold this commit.
  ASSERT_TRUE(columns::lock_current(*g().store, *g().node_columns, columns::Entity::Node).has_value());
  ASSERT_TRUE(columns::lock_current(*g().store, *g().edge_columns, columns::Entity::Edge).has_value());
  ASSERT_TRUE(graph::refresh_csr(g()).has_value());
  const graph::ReadTxn before = read_txn();

  const std::vector<Query> queries = {
      {"MATCH (p:P) RETURN p.i ORDER BY p.i DESC LIMIT 3", false, {"99", "98", "97"}},
      // 100 sources: expanded over the snapshot.
      {"MATCH (p:P)-[r:TO]->(h:H) RETURN r.w ORDER BY r.w DESC LIMIT 2", false, {"99", "98"}},
      // One source: the snapshot when current, else the stored adjacency.
      {"MATCH (h:H)<-[r:TO]-(p) RETURN count(r), sum(p.i)", false, {"100|4950"}},
      {"MATCH (p:P)-[r:TO]->(h:H) RETURN count(*)", true, {"100"}},
      {"MATCH (p:P) RETURN count(p)", true, {"100"}},
  };
  for (const Query& q : queries) EXPECT_EQ(rows_at(before, q.text, q.fused), q.before) << q.text;

  // Committed after `before` began: a node deleted with its relationship, a
  // property changed, two nodes and relationships added.
  write([&](graph::WriteTxn& w) { return w.delete_node(ps[99]); });
  write([&](graph::WriteTxn& w) { return w.set_node_properties(ps[0], json(R"({"i":1000})")); });
  for (int i : {500, 501}) {
    const auto p = node({"P"}, R"({"i":)" + std::to_string(i) + "}");
    edge(p, hub, "TO", R"({"w":)" + std::to_string(i) + "}");
  }

  // First with the snapshot and columns still of `before`'s commit, then
  // after a statement of the last commit brought them past it.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "derived state of the old commit" : "derived state of a later commit");
    for (const Query& q : queries) EXPECT_EQ(rows_at(before, q.text, q.fused), q.before) << q.text;
    EXPECT_EQ(rows(queries[0].text), (Rows{"1000", "501", "500"}));
    EXPECT_EQ(rows(queries[1].text), (Rows{"501", "500"}));
    EXPECT_EQ(rows(queries[2].text), (Rows{"101|6852"}));
  }
}

}  // namespace
}  // namespace kavrodb::exec::testing
