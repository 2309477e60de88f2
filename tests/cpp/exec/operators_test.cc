// Operator behaviour below the query level: batch sizes, preparation rules,
// leaves, expansion corner cases and the shared sort and selection bodies.
#include <thread>

#include "cypher/exec/leaf_eval.h"
#include "cypher/exec/read_operators.h"
#include "cypher/exec/store_reader.h"
#include "exec_fixture.h"
#include "graph/rebuild.h"

namespace kavrodb::exec::testing {
namespace {

using plan::PlanOp;
using syntax::Expr;

Expr lit(std::int64_t v) { return Expr::integer(v); }

// A directed single hop of any type over `input`.
PlanOp expand(PlanOp input, std::string src, std::string rel, std::string dst,
              std::vector<std::string> unique) {
  PlanOp::Expand e;
  e.input = syntax::Box<PlanOp>(std::move(input));
  e.src_var = std::move(src);
  e.rel_var = std::move(rel);
  e.dst_var = std::move(dst);
  // Names the relationships bound below this hop that it may not use again. An empty list lets the
  // hop reuse a relationship.
  e.unique_rels = std::move(unique);
  return PlanOp(std::move(e));
}

// Tests enter at three depths: batch_sizes pulls a prepared pipeline, leaf evaluates a single plan
// leaf with no pipeline around it, and the inherited rows and run start from query text. The two
// link and node builders write many records in one transaction.
class OperatorTest : public ExecFixture {
 protected:
  // Pulls `plan` to exhaustion and records the size of every batch.
  std::vector<std::size_t> batch_sizes(const PlanOp& plan, const SchemaRef& schema) {
    // The reader is built over the transaction and the context over both, so they are declared in
    // this order and torn down in reverse.
    auto txn = read_txn();
    StoreReader reader(txn);
    eval::Params params;
    PullContext ctx{g(), txn, reader, params, schema, nullptr};
    OpBox root = read::prepare_pipeline(plan, CandidateIds{});
    std::vector<std::size_t> sizes;
    // A bound on the pulls, so that an operator that never runs dry fails the emptiness check
    // below instead of hanging the test. The longest case here, 1000 rows, needs five pulls.
    for (int i = 0; i < 100; ++i) {
      auto b = read::next_batch(*root, ctx);
      EXPECT_TRUE(b.has_value());
      if (!b) break;
      // Recorded before the emptiness test, so the closing empty batch is part of the result and
      // the expected lists end in 0.
      sizes.push_back(b->size());
      if (b->empty()) break;
    }
    auto again = read::next_batch(*root, ctx);  // exhausted stays exhausted
    EXPECT_TRUE(again && again->empty());
    return sizes;
  }
  // Hands the error back instead of failing the test, because the id seek test inspects the
  // message of a leaf that must fail.
  ExecResult<std::vector<Row>> leaf(const PlanOp& plan) {
    auto txn = read_txn();
    StoreReader reader(txn);
    SchemaRef schema = read::row_schema_of(plan);
    PullContext ctx{g(), txn, reader, params_, schema, nullptr};
    return read::eval_leaf(ctx, plan);
  }
  // An evaluation error yields an empty list, just as a leaf without matches does. The expectation
  // on has_value is what keeps the two apart when a test expects no rows.
  std::vector<std::string> leaf_ids(const PlanOp& plan, const std::string& var = "n") {
    auto rows = leaf(plan);
    EXPECT_TRUE(rows.has_value()) << rows.error();
    std::vector<std::string> out;
    if (rows) {
      for (const auto& r : *rows) out.push_back(value_text(r.get(var)));
    }
    return out;
  }
  // `count` nodes labelled `label`, made in one transaction.
  std::vector<std::uint64_t> nodes(int count, const std::string& label) {
    const std::vector<std::string> labels{label};
    std::vector<std::uint64_t> ids;
    using Done = std::expected<void, store::GraphError>;
    // Ids are collected in creation order while the transaction body runs, so callers can use a
    // position in the list as the position in their graph.
    auto made = graph::write_transaction(g(), [&](graph::WriteTxn& w) -> Done {
      for (int i = 0; i < count; ++i) {
        auto id = w.create_node(labels, graph::testing::object());
        if (!id) return std::unexpected(id.error());
        ids.push_back(*id);
      }
      return {};
    });
    // An EXPECT, since gtest's ASSERT macros can only be used in functions returning void.
    // link_then_refresh returns void and so can stop on failure.
    EXPECT_TRUE(made) << made.error().text();
    return ids;
  }
  // The relationships (source, target, type) made in one transaction, then
  // the adjacency snapshot brought up to date.
  struct Link {
    std::uint64_t source, target;
    std::string type;
  };
  // On return the snapshot covers the new links, so the next write a test makes is what turns it
  // stale.
  void link_then_refresh(const std::vector<Link>& links) {
    using Done = std::expected<void, store::GraphError>;
    auto made = graph::write_transaction(g(), [&](graph::WriteTxn& w) -> Done {
      for (const Link& l : links) {
        if (auto e = w.create_edge(l.source, l.target, l.type, graph::testing::object()); !e)
          return std::unexpected(e.error());
      }
      return {};
    });
    ASSERT_TRUE(made) << made.error().text();
    ASSERT_TRUE(graph::refresh_csr(g()));
  }
  eval::Params params_;
};

// Batches hold at most 256 rows: 600 nodes leave as 256 + 256 + 88, and 1000 unwound values as 3 *
// 256 + 232. A final empty batch marks the end.
TEST_F(OperatorTest, ScansAndUnwindsHandOutFullBatches) {
  for (int i = 0; i < 600; ++i) node({"N"});
  PlanOp scan = PlanOp::LabelScan{"n", std::string("N")};
  EXPECT_EQ(batch_sizes(scan, read::row_schema_of(scan)), (std::vector<std::size_t>{256, 256, 88, 0}));

  // range includes both of its ends, so 1 to 1000 gives 1000 values. The default plan operator
  // below the unwind supplies the one row they are unwound from.
  PlanOp unwind =
      PlanOp::Unwind{syntax::Box<PlanOp>(PlanOp()), Expr::call("range", {lit(1), lit(1000)}), "x"};
  EXPECT_EQ(batch_sizes(unwind, read::row_schema_of(unwind)),
            (std::vector<std::size_t>{256, 256, 256, 232, 0}));
}

TEST_F(OperatorTest, LabelScanKeepsCandidatesInIdOrder) {
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 10; ++i)
    ids.push_back(node(i % 2 ? std::vector<std::string>{"Odd"} : std::vector<std::string>{}));
  auto txn = read_txn();
    StoreReader reader(txn);
  eval::Params params;
  PlanOp any = PlanOp::LabelScan{"n", std::nullopt};
  PlanOp odd = PlanOp::LabelScan{"n", std::string("Odd")};
  // One schema serves both scans, as each binds n and nothing else.
  SchemaRef schema = read::row_schema_of(any);
  PullContext ctx{g(), txn, reader, params, schema, nullptr};
  // Listed out of order on purpose: 9, 2, 5 must come out as 2, 5, 9. Node 2 has no label, so the
  // labelled scan has to drop it even though it is a candidate.
  CandidateIds candidates{{"n", NodeIdSet{ids[9], ids[2], ids[5]}}};
  const auto texts = [&](const PlanOp& p, const CandidateIds& c) {
    OpBox op = read::prepare_pipeline(p, c);
    auto b = read::next_batch(*op, ctx);
    std::vector<std::string> out;
    for (const auto& r : *b) out.push_back(value_text(r.get("n")));
    return out;
  };
  EXPECT_EQ(texts(any, candidates), (Rows{"(2)", "(5)", "(9)"}));
  EXPECT_EQ(texts(odd, candidates), (Rows{"(5)", "(9)"}));
  // An empty candidate set for n means that no node qualifies. It is not the same as having no
  // entry for n.
  EXPECT_EQ(texts(odd, CandidateIds{{"n", {}}}), Rows{});
  // Candidates of another variable do not restrict n, so all five Odd nodes (1, 3, 5, 7, 9) come
  // back.
  EXPECT_EQ(texts(odd, CandidateIds{{"m", {ids[1]}}}).size(), 5u);
}

// A value that cannot be an id gives no rows and no error. Only an expression that fails to
// evaluate is an error, as the unbound variable at the end shows.
TEST_F(OperatorTest, IdSeekAcceptsOnlyNonNegativeIntegralNumbers) {
  node({"A"});
  node({"B", "A"});
  const auto seek = [](Expr id, std::optional<std::string> label = std::nullopt) {
    return PlanOp(PlanOp::NodeByIdSeek{"n", std::move(label), std::move(id)});
  };
  EXPECT_EQ(leaf_ids(seek(lit(1))), Rows{"(1)"});
  EXPECT_EQ(leaf_ids(seek(lit(1), "A")), Rows{"(1)"});
  // Node 0 exists but carries only A. A label on the seek is tested after the id is found, and a
  // mismatch gives no row.
  EXPECT_EQ(leaf_ids(seek(lit(0), "B")), Rows{});
  EXPECT_EQ(leaf_ids(seek(lit(7))), Rows{});
  // A float is accepted when it has no fractional part: 1.0 finds node 1 and 1.5 finds nothing.
  // Negative zero counts as 0, while -1 is refused.
  EXPECT_EQ(leaf_ids(seek(Expr(syntax::Literal::float_(1.0)))), Rows{"(1)"});
  EXPECT_EQ(leaf_ids(seek(Expr(syntax::Literal::float_(1.5)))), Rows{});
  EXPECT_EQ(leaf_ids(seek(Expr(syntax::Literal::float_(-0.0)))), Rows{"(0)"});
  EXPECT_EQ(leaf_ids(seek(lit(-1))), Rows{});
  EXPECT_EQ(leaf_ids(seek(Expr::string("1"))), Rows{});
  EXPECT_EQ(leaf_ids(seek(Expr::null())), Rows{});
  // The message has to name the variable that was not bound.
  auto unbound = leaf(seek(Expr::variable("x")));
  ASSERT_FALSE(unbound.has_value());
  EXPECT_NE(unbound.error().find("x"), std::string::npos);
}

// Equality is by numeric value and not by stored form: 1 finds both 1 and 1.0, but neither the
// string "1" nor the list [1]. The Q node holds the same value and must be kept out by the label.
TEST_F(OperatorTest, IndexScanRechecksValuesByNumber) {
  node({"P"}, R"({"v":1})");     // 0
  node({"P"}, R"({"v":1.0})");   // 1
  node({"P"}, R"({"v":[1]})");   // 2
  node({"P"}, R"({"v":"1"})");   // 3
  node({"Q"}, R"({"v":1})");     // 4
  node({"P"}, R"({"v":2})");     // 5
  const auto scan = [](Expr v) { return PlanOp(PlanOp::NodeIndexScan{"n", "P", "v", std::move(v)}); };
  EXPECT_EQ(leaf_ids(scan(lit(1))), (Rows{"(0)", "(1)"}));
  EXPECT_EQ(leaf_ids(scan(Expr::string("1"))), (Rows{"(3)"}));
  // Null equals nothing, not even a missing property, and a label that no node has gives an empty
  // result instead of an error.
  EXPECT_EQ(leaf_ids(scan(Expr::null())), Rows{});
  EXPECT_EQ(leaf_ids(PlanOp::NodeIndexScan{"n", "Nope", "v", lit(1)}), Rows{});
  // A list the index cannot key is compared with the label's values as a
  // filter compares: [1.0] equals the stored [1].
  syntax::Literal list;
  list.value = syntax::Literal::List{syntax::Literal::float_(1.0)};
  EXPECT_EQ(leaf_ids(scan(Expr(list))), Rows{"(2)"});
  // Lists are compared whole: [1, 2] does not match the stored [1] although their first elements
  // are equal.
  list.value = syntax::Literal::List{syntax::Literal::integer(1), syntax::Literal::integer(2)};
  EXPECT_EQ(leaf_ids(scan(Expr(list))), Rows{});
}

// A bound selects the kind of value as well as the range. Numbers are compared with numbers and
// strings with strings, so the string "7", the boolean and the node without v never appear under a
// numeric bound.
TEST_F(OperatorTest, RangeScanKeepsOnlyComparableValuesWithinBounds) {
  node({"P"}, R"({"v":5})");      // 0
  node({"P"}, R"({"v":6.5})");    // 1
  node({"P"}, R"({"v":"7"})");    // 2
  node({"P"}, R"({"v":10})");     // 3
  node({"P"}, R"({"v":true})");   // 4
  node({"P"}, R"({"w":9})");      // 5
  const auto range = [](std::optional<Expr> lo, bool lo_inc, std::optional<Expr> hi, bool hi_inc) {
    return PlanOp(PlanOp::NodeRangeScan{"n", "P", "v", std::move(lo), lo_inc, std::move(hi), hi_inc});
  };
  // With 5 excluded, 6.5 and 10 remain. The missing upper bound leaves that side open, and its
  // inclusive flag has no effect.
  EXPECT_EQ(leaf_ids(range(lit(5), false, std::nullopt, false)), (Rows{"(1)", "(3)"}));
  EXPECT_EQ(leaf_ids(range(lit(5), true, lit(10), false)), (Rows{"(0)", "(1)"}));
  EXPECT_EQ(leaf_ids(range(std::nullopt, false, lit(10), true)), (Rows{"(0)", "(1)", "(3)"}));
  // A string bound keeps strings only: "7" sorts after "6", and none of the numbers are
  // considered.
  EXPECT_EQ(leaf_ids(range(Expr::string("6"), true, std::nullopt, false)), (Rows{"(2)"}));
  // A null bound is present but comparable with nothing, so the scan is empty. That differs from
  // nullopt, which means no bound on that side.
  EXPECT_EQ(leaf_ids(range(Expr::null(), true, lit(10), true)), Rows{});
}

TEST_F(OperatorTest, SelfLoopsAndParallelRelationships) {
  auto a = node({"A"});
  auto c = node({"C"});
  auto loop = edge(a, a, "L");
  auto p1 = edge(a, c, "P");
  auto p2 = edge(a, c, "P");
  // Undirected matching could meet the loop from both of its ends, yet it must be reported once.
  EXPECT_EQ(rows("MATCH (a:A)-[r:L]-(b) RETURN r, b"), (Rows{"[" + std::to_string(loop) + "]|(0)"}));
  EXPECT_EQ(rows("MATCH (a:A)-[r:P]->(b) RETURN r"),
            (Rows{"[" + std::to_string(p1) + "]", "[" + std::to_string(p2) + "]"}));
  // A variable-length pattern of exactly one hop must give the same rows, in the same order, as
  // the plain hop above.
  EXPECT_EQ(rows("MATCH (a:A)-[r:P*1]->(b) RETURN r"),
            (Rows{"[" + std::to_string(p1) + "]", "[" + std::to_string(p2) + "]"}));
  // A relationship already used by the pattern is not used again.
  EXPECT_EQ(rows("MATCH (a:A)-[r:P]->(b)<-[s:P]-(x) RETURN r, s"),
            (Rows{"[1]|[2]", "[2]|[1]"}));
  // A path of zero hops ends where it starts, so the start node is the single row although it has
  // relationships.
  EXPECT_EQ(rows("MATCH (a:A)-[*0..0]->(b) RETURN b"), (Rows{"(0)"}));
}

// Checks the shape of the prepared tree, not its rows. The same small plans are varied one
// property at a time to show which one allows or prevents fusing.
TEST_F(OperatorTest, PreparationFusesChainsFiltersAndTopK) {
  PlanOp scan = PlanOp::LabelScan{"a", std::nullopt};
  PlanOp::Expand inner;
  inner.input = syntax::Box<PlanOp>(scan);
  inner.src_var = "a";
  inner.rel_var = "r";
  inner.dst_var = "b";
  // The copy takes over every setting of the inner hop, so only the input and the three names need
  // replacing. It continues from b, where the inner hop ends.
  PlanOp::Expand outer = inner;
  outer.input = syntax::Box<PlanOp>(PlanOp(inner));
  outer.src_var = "b";
  outer.rel_var = "s";
  outer.dst_var = "c";
  const PlanOp outer_plan(outer);
  OpBox chain = read::prepare_pipeline(outer_plan, {});
  auto* ch = std::get_if<op::ExpandChain>(&chain->node);
  ASSERT_NE(ch, nullptr);
  ASSERT_EQ(ch->hops.size(), 2u);
  // Hops are stored from the scan upwards: the first is the lower one, which starts at a.
  EXPECT_EQ(ch->hops[0]->src_var, "a");

  // One undirected hop is enough to stop the chain, leaving two separate expansions nested in each
  // other.
  PlanOp::Expand undirected = outer;
  undirected.is_undirected = true;
  const PlanOp undirected_plan(undirected);
  OpBox two = read::prepare_pipeline(undirected_plan, {});
  ASSERT_TRUE(std::holds_alternative<op::Expand>(two->node));
  EXPECT_TRUE(std::holds_alternative<op::Expand>(std::get<op::Expand>(two->node).input->node));

  // A comparison on the node the hop reaches is fused into the expansion. The label test further
  // down stays a filter of its own above it.
  PlanOp filter =
      PlanOp::Filter{syntax::Box<PlanOp>(PlanOp(inner)),
                     plan::FilterExpr::comparison(plan::FilterExpr::Kind::Eq, Expr::variable("b"), lit(1))};
  EXPECT_TRUE(std::holds_alternative<op::FilteredExpand>(read::prepare_pipeline(filter, {})->node));
  PlanOp has_label =
      PlanOp::Filter{syntax::Box<PlanOp>(PlanOp(inner)), plan::FilterExpr::has_label("b", "L")};
  EXPECT_TRUE(std::holds_alternative<op::Filter>(read::prepare_pipeline(has_label, {})->node));

  PlanOp sort = PlanOp::Sort{syntax::Box<PlanOp>(scan), {}};
  const PlanOp top = PlanOp::Limit{syntax::Box<PlanOp>(sort), 10, 5};
  OpBox limit = read::prepare_pipeline(top, {});
  // The sort must keep the rows that will be skipped as well as those returned, so its limit is
  // the sum 10 + 5 = 15.
  EXPECT_EQ(std::get<op::Sort>(std::get<op::Limit>(limit->node).input->node).limit, 15u);
  const PlanOp unbounded = PlanOp::Limit{syntax::Box<PlanOp>(sort), 3, plan::kUnbounded};
  OpBox open = read::prepare_pipeline(unbounded, {});
  // With one part unbounded no sum may be formed, as it could not be represented. The sort stays
  // unbounded.
  EXPECT_EQ(std::get<op::Sort>(std::get<op::Limit>(open->node).input->node).limit, plan::kUnbounded);
}

// Triangles a->b->c->a closed three ways: a plain expansion onto a bound
// end, a multiway join and an expand-intersect give the same rows.
TEST_F(OperatorTest, ClosingRelationshipFormsAgree) {
  // Ids are 0, 1, 2 for the nodes and 0 to 3 for the relationships. The last one, a->c, closes no
  // triangle: 0->2->0 would need a self-loop to end at its start. It is there to be rejected by
  // every form.
  auto a = node({"T"}), b = node({"T"}), c = node({"T"});
  edge(a, b, "R");
  edge(b, c, "R");
  edge(c, a, "R");
  edge(a, c, "R");
  PlanOp scan = PlanOp::LabelScan{"a", std::string("T")};
  PlanOp ab = expand(scan, "a", "r1", "b", {});
  PlanOp abc = expand(ab, "b", "r2", "c", {"r1"});
  // Variable a is already bound by the scan, so this hop binds no new node and keeps just the rows
  // whose relationship ends at that a.
  PlanOp plain = expand(abc, "c", "r3", "a", {"r1", "r2"});
  PlanOp multiway = PlanOp::MultiwayJoin{syntax::Box<PlanOp>(abc), "c", "a", std::nullopt, "r3", false, false,
                                         {"r1", "r2"}};
  PlanOp::ExpandIntersect ei;
  // Takes the plan ending at b, not the one ending at c, because this operator performs the hop to
  // c and the closing relationship together.
  ei.input = syntax::Box<PlanOp>(ab);
  ei.src_var = "b";
  ei.rel_var = "r2";
  ei.dst_var = "c";
  ei.unique_rels = {"r1"};
  ei.closing_dst_var = "a";
  ei.closing_rel_var = "r3";
  ei.closing_unique_rels = {"r1", "r2"};
  const auto texts = [&](const PlanOp& p) {
    SchemaRef schema = read::row_schema_of(p);
    auto rows = read::run_row_pipeline(g(), p, {}, schema, nullptr);
    EXPECT_TRUE(rows.has_value());
    Rows out;
    for (const auto& r : *rows)
      out.push_back(value_text(r.get("a")) + value_text(r.get("b")) + value_text(r.get("c")) +
                    value_text(r.get("r3")));
    return out;
  };
  // All three nodes carry T, so the one triangle is found once from each of its corners. Row order
  // is compared too.
  const Rows expected{"(0)(1)(2)[2]", "(1)(2)(0)[0]", "(2)(0)(1)[1]"};
  EXPECT_EQ(texts(plain), expected);
  EXPECT_EQ(texts(multiway), expected);
  EXPECT_EQ(texts(PlanOp(std::move(ei))), expected);
}

// Within an Apply the argument row can bind more names than the inner plan
// lists (its SingleRow lists none, so the hops are chained): a chain onto a
// destination the argument binds reaches only that node, as hop-by-hop
// expansion does.
TEST_F(OperatorTest, ChainChecksDestinationsTheArgumentRowBinds) {
  // Without the check on c there would be three rows, as b1 also leads to c1. With c bound to c2,
  // only b1->c2 and b2->c2 may remain.
  const auto a = node({"A"});
  const auto b1 = node({}), b2 = node({}), c1 = node({}), c2 = node({});
  edge(a, b1, "R");
  edge(a, b2, "R");
  edge(b1, c1, "R");
  edge(b1, c2, "R");
  edge(b2, c2, "R");
  const PlanOp plan = expand(expand(PlanOp(PlanOp::SingleRow{}), "a", "r", "b", {}), "b", "s", "c", {"r"});
  OpBox chained = read::prepare_pipeline(plan, {});
  // Guards the comparison: if preparation stopped chaining this plan, both runs would expand hop
  // by hop and their agreement would prove nothing.
  ASSERT_TRUE(std::holds_alternative<op::ExpandChain>(chained->node));
  const auto& outer_def = plan.as<PlanOp::Expand>();
  const auto& inner_def = outer_def.input->as<PlanOp::Expand>();
  // Built by hand because preparation would fuse the hops. The argument operator at the bottom
  // feeds the row that the context carries.
  OpBox hop_by_hop = std::make_unique<PreparedOp>(op::Expand{
      outer_def,
      std::make_unique<PreparedOp>(op::Expand{inner_def, std::make_unique<PreparedOp>(op::Argument{}), {}}),
      {}});

  auto txn = read_txn();
  StoreReader reader(txn);
  SchemaRef schema = read::row_schema_of(plan);
  Row argument(schema);
  // No operator in the plan binds a, so the first hop gets its start from this row. Binding c as
  // well is what turns the last hop into a check.
  argument.set("a", eval::Value::node(a));
  argument.set("c", eval::Value::node(c2));
  const auto texts = [&](PreparedOp& root) {
    PullContext ctx{g(), txn, reader, params_, schema, nullptr, &argument};
    Rows out;
    for (;;) {
      auto batch = read::next_batch(root, ctx);
      EXPECT_TRUE(batch.has_value());
      if (!batch || batch->empty()) break;
      for (const Row& r : *batch) out.push_back(value_text(r.get("b")) + value_text(r.get("c")));
    }
    return out;
  };
  const auto id = [](std::uint64_t n) { return "(" + std::to_string(n) + ")"; };
  const Rows expected{id(b1) + id(c2), id(b2) + id(c2)};
  EXPECT_EQ(texts(*chained), expected);
  EXPECT_EQ(texts(*hop_by_hop), expected);
}

// The result lists positions in input order, not by value. The flag picks the largest values when
// true and the smallest when false.
TEST(TopKIndices, KeepsTiesWithTheKthValue) {
  const std::vector<std::uint64_t> v{5, 3, 5, 1};
  using Idx = std::optional<std::vector<std::size_t>>;
  // The largest value, 5, stands at positions 0 and 2, so asking for one returns both. Which of
  // the tied rows survives is left to a later step.
  EXPECT_EQ(read::top_k_indices(v, 1, true), (Idx{{0, 2}}));
  EXPECT_EQ(read::top_k_indices(v, 2, true), (Idx{{0, 2}}));
  EXPECT_EQ(read::top_k_indices(v, 3, true), (Idx{{0, 1, 2}}));
  // An empty optional, not a list, comes back when nothing would be cut: four of four here, and
  // below three equal values where the tie with the first takes in all. A k of 0 gives it as well.
  EXPECT_EQ(read::top_k_indices(v, 4, true), Idx{});
  EXPECT_EQ(read::top_k_indices(v, 1, false), (Idx{{3}}));
  EXPECT_EQ(read::top_k_indices(std::vector<std::uint64_t>{2, 2, 2}, 1, true), Idx{});
  EXPECT_EQ(read::top_k_indices(v, 0, true), Idx{});
}

TEST_F(OperatorTest, SortKeepsInputOrderOfEqualKeysWithAndWithoutLimit) {
  auto txn = read_txn();
    StoreReader reader(txn);
  auto schema = std::make_shared<eval::RowSchema>();
  schema->add_variable("k");
  schema->add_variable("i");
  std::vector<Row> rows;
  const std::vector<std::int64_t> keys{2, 1, 2, 1, 3, 1};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    Row r(schema);
    r.set("k", eval::Value(JsonValue::from_i64(keys[i])));
    // Each row carries its input position, so the joined text of i spells out the order the sort
    // produced.
    r.set("i", eval::Value(JsonValue::from_i64(static_cast<std::int64_t>(i))));
    rows.push_back(std::move(r));
  }
  const auto order = [&](bool ascending, std::optional<std::uint64_t> limit) {
    std::vector<syntax::SortItem> items{syntax::SortItem{Expr::variable("k"), ascending}};
    std::string out;
    for (const auto& r : read::sort_rows(reader, rows, items, limit, {})) out += value_text(r.get("i"));
    return out;
  };
  EXPECT_EQ(order(true, std::nullopt), "135024");
  // Descending order reverses the keys but not the ties: 3 at position 4, then the 2s at 0 and 2,
  // then the 1s at 1, 3 and 5.
  EXPECT_EQ(order(false, std::nullopt), "402135");
  // Three rows share the smallest key and the limit cuts through them, so the two earliest, 1 and
  // 3, must be the ones kept.
  EXPECT_EQ(order(true, 2), "13");
  EXPECT_EQ(order(false, 1), "4");
  EXPECT_EQ(order(true, 0), "");
  EXPECT_EQ(order(true, 100), "135024");
}

TEST_F(OperatorTest, JoinsMatchOnSharedVariablesOrCrossProduct) {
  auto a = node({"A"}, R"({"k":1})");
  auto b = node({"A"}, R"({"k":2})");
  auto x = node({"B"}, R"({"k":1.0})");
  edge(a, x, "R");
  edge(b, x, "R");
  EXPECT_EQ(rows("MATCH (p:A), (q:B) RETURN p, q"), (Rows{"(0)|(2)", "(1)|(2)"}));
  // Both patterns name q, so the join matches on it. The two patterns of the query before share no
  // variable and give every pairing.
  EXPECT_EQ(rows("MATCH (p:A)-[:R]->(q), (q:B) RETURN p, q"), (Rows{"(0)|(2)", "(1)|(2)"}));
  // The stored 1 and 1.0 join as equal numbers. The node with k = 2 finds no partner.
  EXPECT_EQ(rows("MATCH (p:A), (q:B) WHERE p.k = q.k RETURN p, q"), (Rows{"(0)|(2)"}));
  EXPECT_EQ(rows("MATCH (p:A) WITH p.k AS k MATCH (q:B) WITH k, q.k AS k2 WHERE k = k2 RETURN k"),
            (Rows{"1"}));
}

// Walks from one listed start node after a write, while the published
// snapshot is of an older commit: every level is read from the stored
// adjacency (more than 64 nodes at the third), the snapshot is left as it
// was, and the rows are those the refreshed snapshot gives, in its order.
TEST_F(OperatorTest, WalksFromFewStartsReadTheStoreWhileTheSnapshotIsStale) {
  // :A {i: 0} -R-> nine nodes -R-> nine each (81), whose relationships lead
  // back into the fan: R to a node of the first ring, S to the next one of
  // their own ring, and on some a self-loop or a parallel pair.
  const auto root = node({"A"}, R"({"i": 0})");
  const std::vector<std::uint64_t> ring = nodes(9, "N"), outer = nodes(81, "N");
  std::vector<Link> links;
  for (int i = 0; i < 81; ++i) {
    if (i < 9) links.push_back({root, ring[i], "R"});
    links.push_back({ring[i / 9], outer[i], "R"});
    // Whenever i is a multiple of 3 but not of 10, this link and the last one of the round share
    // their target and form a parallel pair: for i = 3, 21 % 9 and 3 % 9 are both 3. Multiples of
    // 10 get the self-loop instead.
    links.push_back({outer[i], ring[(i * 7) % 9], "R"});
    links.push_back({outer[i], outer[(i + 1) % 81], "S"});
    links.push_back({outer[i], i % 10 == 0 ? outer[i] : ring[i % 9], "R"});
  }
  link_then_refresh(links);
  const char* const queries[] = {
      "MATCH (a:A {i: 0})-[:R*1..3]->(b) RETURN b",
      "MATCH (a:A {i: 0})-[r:R*2..3]->(b) RETURN r, b",
      "MATCH p = (a:A {i: 0})-[:R*1..2]->(b) RETURN length(p), b",
      "MATCH (a:A {i: 0})-[:R*]->(b) RETURN count(DISTINCT b)",
      "MATCH (a:A {i: 0})-[:R]->(b)-[:R]->(c)-[:R]->(d) RETURN c, d",
      "MATCH (a:A {i: 0})-[:R]-(b)-[:R]-(c)-[:R|S]-(d) RETURN count(*)",
      "MATCH (a:A {i: 0})-[:R]->(b)<-[:R|S*1..2]-(c) RETURN b, c",
  };
  // The generation the snapshot was built at. As long as it keeps this value, no query has rebuilt
  // the snapshot.
  const std::uint64_t built = topo().csr_generation.load();
  const auto answers = [&](bool stale) {
    std::vector<Rows> out;
    for (const char* q : queries) {
      out.push_back(rows(q));
      if (stale) {
        EXPECT_EQ(topo().csr_generation.load(), built) << q << ": the snapshot was rebuilt";
      }
    }
    return out;
  };
  edge(outer[3], root, "R");  // the snapshot is stale from here on
  // Must run before the refresh below, or both sets of answers would come from the snapshot.
  const std::vector<Rows> stale = answers(true);
  ASSERT_TRUE(graph::refresh_csr(g()));
  // The queries have no ORDER BY, so this equality also demands that both ways of reading deliver
  // rows in the same order.
  EXPECT_EQ(stale, answers(false));
  // 9 ring nodes + 81 outer nodes + the root = 91. The root is reachable only through the
  // relationship written after the snapshot, so reading the old snapshot would give 90.
  EXPECT_EQ(stale[3], Rows{"91"});  // the write leads back to the start
}

// A walk from one start that reaches past the statement's budget of store
// reads (at least 65,536 adjacency entries) refreshes the snapshot on the
// way and goes on over it: the rows and their order are those of a walk over
// the snapshot from the start.
TEST_F(OperatorTest, WalksPastTheirBudgetGoOnOverTheRefreshedSnapshot) {
  // 300 * 250 = 75,000 links leave the ring nodes, which is more than the 65,536 entries a walk
  // may be allowed to read from the store.
  const int kRing = 300, kFan = 250;
  const auto root = node({"A"}, R"({"i": 0})");
  const std::vector<std::uint64_t> ring = nodes(kRing, "N");
  std::vector<Link> links;
  for (int i = 0; i < kRing; ++i) {
    // 7 and 300 have no common factor, so the root is linked to each ring node exactly once, in
    // the order 0, 7, 14 and so on.
    links.push_back({root, ring[(i * 7) % kRing], "R"});  // in an order unlike their ends' ids
    // Squares repeat modulo 300, which produces parallel links: k = 10 and k = 20 both lead 100
    // places on. Every third k makes an S, and k = 30 gives a self-loop.
    for (int k = 1; k <= kFan; ++k) links.push_back({ring[i], ring[(i + k * k) % kRing], k % 3 ? "R" : "S"});
  }
  link_then_refresh(links);
  const char* const queries[] = {
      "MATCH (a:A {i: 0})-[:R*]->(b) RETURN DISTINCT b",
      "MATCH (a:A {i: 0})-[:R*]->(b) RETURN count(DISTINCT b)",
      "MATCH (a:A {i: 0})-[:R|S*2]->(b) RETURN count(*)",
      "MATCH (a:A {i: 0})-[:R]->(b)-[:S]->(c) RETURN c LIMIT 400",
  };
  for (const char* q : queries) {
    // The walk before has refreshed the snapshot, so without a new write the next query would
    // never start on the store.
    edge(ring[0], ring[1], "S");  // stale again for each query
    const Rows stale = rows(q);
    // Equal generations show that the query itself brought the snapshot up to date on its way. The
    // second run then reads the snapshot from the start and serves as the reference.
    EXPECT_EQ(topo().csr_generation.load(), topo().generation.load()) << q << ": still on the store";
    EXPECT_EQ(rows(q), stale) << q;
    // Two empty results would also compare equal, so the rows have to exist for the comparison to
    // count.
    EXPECT_FALSE(stale.empty()) << q;
  }
  // Every ring node is reached, and the root is not counted because no link leads back to it.
  EXPECT_EQ(rows(queries[1]), Rows{"300"});
}

TEST_F(OperatorTest, ReadsRacingWritesNeverTearOrCrash) {
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 50; ++i) ids.push_back(node({"N"}, R"({"v":1})"));
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) edge(ids[i], ids[i + 1], "NEXT");
  std::atomic<bool> stop{false};
  // The thread works on locals by reference and must be joined before they go away. Only EXPECT is
  // used until then: a fatal assertion would return early and destroy a joinable thread, which
  // ends the process.
  std::thread writer([&] {
    for (std::size_t i = 0; i < ids.size() && !stop; i += 2) {
      // Every second node goes, each in its own transaction, so a reader may meet the graph after
      // any number of deletions. Once all are gone every NEXT has lost an end, and an empty result
      // is valid.
      auto r = graph::write_transaction(g(), [&](graph::WriteTxn& w) { return w.delete_node(ids[i]); });
      EXPECT_TRUE(r.has_value());
    }
  });
  for (int round = 0; round < 20; ++round) {
    // Uses run and not rows, as rows would fail the test on an error that is acceptable here.
    QueryRun r = run("MATCH (a:N)-[:NEXT]->(b) RETURN a.v, b.v");
    if (r.error) {
      // A node vanishing under the reader may surface only as a "not found" error. Any other
      // message fails the test.
      EXPECT_NE(r.error->find("not found"), std::string::npos) << *r.error;
      continue;
    }
    // Every v was written as 1, so a row shows 1 on both sides or a null where a value could no
    // longer be read. Anything else would be a torn read.
    for (const auto& line : r.rows)
      EXPECT_TRUE(line == "1|1" || line.find("null") != std::string::npos) << line;
  }
  // Lets the writer leave its loop early if the reading rounds finish first.
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace kavrodb::exec::testing
