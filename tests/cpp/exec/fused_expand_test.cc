// The fused expansions (closing relationship, expand-intersect, expansion
// chain, filtered expansion): batch sizes, store fetches per input batch,
// self-loops, uniqueness lists and the chain preparation rule.
#include "cypher/exec/read_operators.h"
#include "cypher/exec/store_reader.h"
#include "exec_fixture.h"

namespace kavrodb::exec::testing {
namespace {

using plan::PlanOp;
using syntax::Box;
using syntax::Expr;

PlanOp scan(std::string v, std::optional<std::string> label) {
  return PlanOp::LabelScan{std::move(v), std::move(label)};
}

PlanOp hop(PlanOp input, std::string src, std::string rel, std::string dst, std::optional<std::string> type,
           std::vector<std::string> unique = {}, bool incoming = false) {
  PlanOp::Expand e;
  e.input = Box<PlanOp>(std::move(input));
  e.src_var = std::move(src);
  e.rel_var = std::move(rel);
  e.dst_var = std::move(dst);
  e.rel_type = std::move(type);
  e.unique_rels = std::move(unique);
  e.is_incoming = incoming;
  return PlanOp(std::move(e));
}

PlanOp closing(PlanOp input, std::string src, std::string rel, std::string dst,
               std::optional<std::string> type, std::vector<std::string> unique = {},
               bool undirected = false) {
  return PlanOp::MultiwayJoin{Box<PlanOp>(std::move(input)), std::move(src), std::move(dst), std::move(type),
                              std::move(rel), false, undirected, std::move(unique)};
}

PlanOp intersect(PlanOp input, std::string src, std::string rel, std::string dst, std::string closing_dst,
                 std::string closing_rel, bool closing_incoming, std::vector<std::string> closing_unique) {
  PlanOp::ExpandIntersect x;
  x.input = Box<PlanOp>(std::move(input));
  x.src_var = std::move(src);
  x.rel_var = std::move(rel);
  x.dst_var = std::move(dst);
  x.closing_dst_var = std::move(closing_dst);
  x.closing_rel_var = std::move(closing_rel);
  x.closing_is_incoming = closing_incoming;
  x.closing_unique_rels = std::move(closing_unique);
  return PlanOp(std::move(x));
}

class FusedExpandTest : public ExecFixture {
 protected:
  // `count` copies of a triangle a->b->c->a (labels A, B, C, type R), written
  // in one transaction.
  void triangles(int count) {
    auto r = graph::write_transaction(g(), [&](graph::WriteTxn& w) -> std::expected<void, store::GraphError> {
      for (int i = 0; i < count; ++i) {
        std::uint64_t ids[3];
        for (int k = 0; k < 3; ++k) {
          const std::vector<std::string> label{std::string(1, static_cast<char>('A' + k))};
          auto id = w.create_node(label, graph::testing::object());
          if (!id) return std::unexpected(id.error());
          ids[k] = *id;
        }
        for (int k = 0; k < 3; ++k) {
          auto e = w.create_edge(ids[k], ids[(k + 1) % 3], "R", graph::testing::object());
          if (!e) return std::unexpected(e.error());
        }
      }
      return {};
    });
    ASSERT_TRUE(r.has_value());
  }
  struct Pulled {
    std::vector<std::size_t> sizes;    // per pull, the closing empty batch included
    std::vector<std::uint64_t> fetches;  // relationship fetches made by each pull
    std::vector<std::string> rows;     // `columns` of every row
  };
  Pulled pull(const PlanOp& plan, const std::vector<std::string>& columns) {
    auto txn = read_txn();
    StoreReader reader(txn);
    eval::Params params;
    SchemaRef schema = read::row_schema_of(plan);
    PullContext ctx{g(), txn, reader, params, schema, nullptr};
    OpBox root = read::prepare_pipeline(plan, CandidateIds{});
    Pulled out;
    for (int i = 0; i < 100; ++i) {
      const std::uint64_t before = read::expand_edges_calls_on_thread();
      auto b = read::next_batch(*root, ctx);
      EXPECT_TRUE(b.has_value()) << (b ? "" : b.error());
      if (!b) break;
      out.fetches.push_back(read::expand_edges_calls_on_thread() - before);
      out.sizes.push_back(b->size());
      for (const auto& r : *b) {
        std::string line;
        for (const auto& c : columns) line += value_text(r.get(c));
        out.rows.push_back(std::move(line));
      }
      if (b->empty()) break;
    }
    return out;
  }
};

// 300 rows out of one input row leave as 256 and 44, after one fetch per hop
// (two for the intersection) for the whole input batch.
TEST_F(FusedExpandTest, ThreeHundredRowsFromOneInputRow) {
  auto r = graph::write_transaction(g(), [&](graph::WriteTxn& w) -> std::expected<void, store::GraphError> {
    const auto props = graph::testing::object();
    const std::vector<std::string> la{"A"}, lb{"B"}, lx{"X"};
    auto a = w.create_node(la, props);
    auto b = w.create_node(lb, props);
    if (!a || !b || !w.create_edge(*a, *b, "S", props))
      return std::unexpected(store::GraphError::corrupt("write"));
    for (int i = 0; i < 300; ++i) {
      auto x = w.create_node(lx, props);
      if (!x || !w.create_edge(*a, *b, "R", props) || !w.create_edge(*b, *x, "T", props) ||
          !w.create_edge(*x, *a, "T", props))
        return std::unexpected(store::GraphError::corrupt("write"));
    }
    return {};
  });
  ASSERT_TRUE(r.has_value());
  const PlanOp ab = hop(scan("a", "A"), "a", "s", "b", "S");
  const std::vector<std::size_t> split{256, 44, 0};

  auto multiway = pull(closing(ab, "a", "r", "b", "R", {"s"}), {"r"});
  EXPECT_EQ(multiway.sizes, split);
  EXPECT_EQ(multiway.fetches, (std::vector<std::uint64_t>{2, 0, 0}));  // the hop below, then the join

  auto both = pull(intersect(ab, "b", "t1", "x", "a", "t2", false, {"s", "t1"}), {"x"});
  EXPECT_EQ(both.sizes, split);
  EXPECT_EQ(both.fetches, (std::vector<std::uint64_t>{3, 0, 0}));

  auto chain = pull(hop(ab, "b", "t", "x", "T", {"s"}), {"x"});
  EXPECT_EQ(chain.sizes, split);
  EXPECT_EQ(chain.fetches, (std::vector<std::uint64_t>{2, 0, 0}));

  PlanOp filtered = PlanOp::Filter{
      Box<PlanOp>(hop(ab, "b", "t", "x", "T", {"s"})),
      plan::FilterExpr::comparison(plan::FilterExpr::Kind::Ne, Expr::variable("x"), Expr::variable("a"))};
  auto kept = pull(filtered, {"x"});
  EXPECT_EQ(kept.sizes, split);
}

// Many input rows: each input batch of 256 costs one fetch per hop.
TEST_F(FusedExpandTest, OneFetchPerHopPerInputBatch) {
  triangles(300);
  const PlanOp ab = hop(scan("a", "A"), "a", "r1", "b", "R");
  const PlanOp abc = hop(ab, "b", "r2", "c", "R", {"r1"});
  auto chain = pull(abc, {"c"});
  EXPECT_EQ(chain.sizes, (std::vector<std::size_t>{256, 44, 0}));
  EXPECT_EQ(chain.fetches, (std::vector<std::uint64_t>{2, 2, 0}));
  auto multiway = pull(closing(abc, "c", "r3", "a", "R", {"r1", "r2"}), {"a"});
  EXPECT_EQ(multiway.fetches, (std::vector<std::uint64_t>{3, 3, 0}));
  auto undirected = pull(closing(abc, "c", "r3", "a", "R", {"r1", "r2"}, true), {"a"});
  EXPECT_EQ(undirected.fetches, (std::vector<std::uint64_t>{4, 4, 0}));
  auto both = pull(intersect(ab, "b", "r2", "c", "a", "r3", false, {"r1", "r2"}), {"c"});
  EXPECT_EQ(both.sizes, (std::vector<std::size_t>{256, 44, 0}));
  EXPECT_EQ(both.fetches, (std::vector<std::uint64_t>{3, 3, 0}));
}

TEST_F(FusedExpandTest, UndirectedClosingFindsASelfLoopOnce) {
  const auto a = node({"A"});
  const auto loop = edge(a, a, "L");
  const auto out = pull(closing(scan("a", "A"), "a", "r", "a", "L", {}, true), {"r"});
  EXPECT_EQ(out.rows, (Rows{"[" + std::to_string(loop) + "]"}));
  // Directed, the loop is found once as well; in the wrong direction nothing.
  const auto b = node({"B"});
  edge(b, a, "W");
  EXPECT_EQ(pull(closing(hop(scan("a", "A"), "a", "x", "b", "L"), "a", "w", "b", "W"), {"w"}).rows, Rows{});
  EXPECT_EQ(
      pull(closing(hop(scan("a", "A"), "a", "x", "b", "L"), "a", "w", "b", "W", {}, true), {"w"}).rows.size(),
      0u);  // b is a itself here: the W relationship leads elsewhere
}

TEST_F(FusedExpandTest, UniquenessListsKeepOneRelationshipFromServingTwice) {
  const auto n = node({"N"});
  const auto x = node({"X"});
  edge(n, x, "R");
  // Source and closing node are both n: the one relationship n->x can be both
  // the first hop and the (reversed) closing hop unless the list names it.
  const PlanOp nn = hop(scan("n", "N"), "n", "loop", "m", "Z");  // no Z: unused
  (void)nn;
  PlanOp base = PlanOp::Project{Box<PlanOp>(scan("n", "N")),
                                {plan::ProjectItem{Expr::variable("n"), std::string("m")}}, false};
  EXPECT_EQ(pull(intersect(base, "n", "r1", "x", "m", "r2", true, {}), {"x", "r1", "r2"}).rows,
            (Rows{"(1)[0][0]"}));
  EXPECT_EQ(pull(intersect(base, "n", "r1", "x", "m", "r2", true, {"r1"}), {"x"}).rows, Rows{});

  // A chain whose second hop may not reuse the first hop's relationship.
  const PlanOp out_then_back = hop(hop(scan("n", "N"), "n", "r1", "x", "R"), "x", "r2", "y", "R", {}, true);
  EXPECT_EQ(pull(out_then_back, {"y"}).rows, (Rows{"(0)"}));
  const PlanOp unique = hop(hop(scan("n", "N"), "n", "r1", "x", "R"), "x", "r2", "y", "R", {"r1"}, true);
  EXPECT_EQ(pull(unique, {"y"}).rows, Rows{});
}

// A hop that ends at a node its input binds is never part of a chain: the
// chain's walk tests only the input row's bindings.
TEST_F(FusedExpandTest, HopToABoundNodeIsNotChained) {
  const auto a = node({"A"}), b = node({"B"}), c = node({"C"});
  edge(a, b, "R");
  edge(b, c, "R");
  edge(b, a, "R");
  const PlanOp back = hop(hop(scan("a", "A"), "a", "r1", "b", "R"), "b", "r2", "a", "R", {"r1"});
  OpBox prepared = read::prepare_pipeline(back, {});
  EXPECT_TRUE(std::holds_alternative<op::Expand>(prepared->node));
  EXPECT_EQ(pull(back, {"a", "b"}).rows, (Rows{"(0)(1)"}));
  // Three hops where the last returns to the middle node: the lower two chain.
  const PlanOp to_middle = hop(hop(hop(scan("a", "A"), "a", "r1", "b", "R"), "b", "r2", "c", "R", {"r1"}),
                               "c", "r3", "b", "R", {"r1", "r2"});
  EXPECT_EQ(pull(to_middle, {"c"}).rows, Rows{});
}

// The pattern statistics behind a cut are those of the commit the statement
// reads, whatever a later commit (and the cache) holds.
TEST_F(FusedExpandTest, PatternCutHoldsForTheStatementsOwnCommit) {
  const auto a = node({"A"}), b = node({"B"});
  const auto e = edge(a, b, "T");
  const std::string q = "MATCH (x:A)-[:T]->(y:B) RETURN y";
  auto before = read_txn();
  delete_edge(e);
  EXPECT_EQ(run(q, {}, nullptr, true).rows, Rows{});  // cut, counted at the new commit
  EXPECT_EQ(run(q, {}, &before, true).rows, (Rows{"(1)"}));
  EXPECT_EQ(run(q, {}, nullptr, true).rows, Rows{});
}

}  // namespace
}  // namespace kavrodb::exec::testing
