// The fused counting leaves evaluated on their own: counts, vertex filters
// and their error texts.
#include "cypher/exec/leaf_eval.h"
#include "cypher/exec/store_reader.h"
#include "exec_fixture.h"
#include "graph/rebuild.h"

namespace kavrodb::exec::testing {
namespace {

using plan::CmpOp;
using plan::PlanOp;
using plan::VertexPred;
using syntax::Expr;
using Label = std::optional<std::string>;

// Evaluates counting plan leaves directly through eval_leaf, over small graphs whose counts can be
// worked out by hand. count_of() opens a read transaction, derives the row schema from the plan,
// and returns the single bound count or the error as text, so a table of cases needs one string
// each. A second fixture does the same for counts per group. Tests of a stale snapshot refresh it,
// add edges, count, then refresh and count again, and that order is what makes the two counts
// comparable.
class CountLeafTest : public ExecFixture {
 protected:
  // The count the leaf binds, or its error text.
  std::string count_of(const PlanOp& plan) {
    auto txn = read_txn();
    StoreReader reader(txn);
    SchemaRef schema = read::row_schema_of(plan);
    PullContext ctx{g(), txn, reader, params_, schema, nullptr};
    auto rows = read::eval_leaf(ctx, plan);
    if (!rows) return rows.error();
    if (rows->size() != 1) return "rows: " + std::to_string(rows->size());
    return value_text((*rows)[0].get("n"));
  }
  eval::Params params_;
};

PlanOp path_count(std::vector<Label> types, std::vector<Label> labels,
                  std::vector<std::vector<VertexPred>> filters = {}) {
  plan::PathCount p;
  p.rel_types = std::move(types);
  p.labels = std::move(labels);
  p.vertex_filters = std::move(filters);
  // A path of n hops has n + 1 vertices and as many labels. Omitted filters are padded with empty
  // lists here, so each vertex has its own entry.
  p.vertex_filters.resize(p.labels.size());
  p.output = "n";
  return p;
}

VertexPred pred(std::string property, CmpOp cmp, Expr value) {
  return VertexPred{std::move(property), cmp, std::move(value)};
}

TEST_F(CountLeafTest, EmptyGraphCountsZero) {
  plan::TriangleCount t;
  t.output = "n";
  EXPECT_EQ(count_of(t), "0");
  EXPECT_EQ(count_of(path_count({std::nullopt}, {std::nullopt, std::nullopt})), "0");
}

TEST_F(CountLeafTest, PathCounts) {
  const auto a1 = node({"A"}, R"({"x": 1})");
  const auto a2 = node({"A"}, R"({"x": 2.0})");
  const auto b1 = node({"B"}, R"({"x": 2, "s": "two"})");
  const auto b2 = node({"B"}, R"({"x": [2], "s": null})");
  const auto b3 = node({"B"}, R"({"x": 3.5})");
  edge(a1, b1);
  edge(a1, b1);  // parallel
  edge(a2, b2);
  edge(a2, b3, "S");
  edge(b1, b1);  // self-loop
  edge(b1, a1);
  edge(b3, a2, "S");
  params_.insert_or_assign("two", JsonValue::from_u64(2));

  const Label A = "A", B = "B", none;
  const Expr two = Expr::integer(2);
  struct Case {
    const char* name;
    PlanOp plan;
    const char* expected;
  };
  // Of the seven edges five have type R and two type S. Node b1, whose x is 2, is entered by two
  // parallel edges and its self-loop, which gives the 3 of the filters that select it. The list
  // [2] equals just b2's x, reached by one edge. The untyped two-hop total of 10 is 4 from a1, 1
  // from a2, 3 from b1 and 2 from b3.
  const Case cases[] = {
      {"every relationship once", path_count({none}, {none, none}), "7"},
      {"typed hop", path_count({"R"}, {none, none}), "5"},
      {"labels at both ends", path_count({"R"}, {A, B}), "3"},
      {"unknown type", path_count({"NOPE"}, {none, none}), "0"},
      {"label no node carries", path_count({none}, {"Nope", none}), "0"},
      {"integer equals float", path_count({none}, {none, B}, {{}, {pred("x", CmpOp::Eq, two)}}), "3"},
      {"start vertex filter", path_count({none}, {A, none}, {{pred("x", CmpOp::Ge, two)}, {}}), "2"},
      {"order comparisons intersect",
       path_count({none}, {none, B},
                  {{}, {pred("x", CmpOp::Gt, Expr::integer(1)), pred("x", CmpOp::Lt, Expr::integer(3))}}),
       "3"},
      {"string equality", path_count({none}, {none, B}, {{}, {pred("s", CmpOp::Eq, Expr::string("two"))}}),
       "3"},
      {"parameter value", path_count({none}, {none, B}, {{}, {pred("x", CmpOp::Le, Expr::Param{"two"})}}),
       "3"},
      {"null value matches nothing",
       path_count({none}, {none, B}, {{}, {pred("x", CmpOp::Eq, Expr::null())}}), "0"},
      // Values the index cannot key compare as a filter compares them.
      {"list value",
       path_count({none}, {none, B}, {{}, {pred("x", CmpOp::Eq, Expr::call("range", {two, two}))}}), "1"},
      {"list value no node holds",
       path_count({none}, {none, B},
                  {{}, {pred("x", CmpOp::Eq, Expr::call("range", {two, Expr::integer(3)}))}}),
       "0"},
      {"list order",
       path_count({none}, {none, B},
                  {{}, {pred("x", CmpOp::Lt, Expr::call("range", {two, Expr::integer(3)}))}}),
       "1"},
      {"filter without a label", path_count({none}, {none, none}, {{}, {pred("x", CmpOp::Eq, two)}}),
       "path-count vertex filter requires a label"},
      {"unbound variable in a filter",
       path_count({none}, {none, B}, {{}, {pred("x", CmpOp::Eq, Expr::variable("q"))}}), ""},
      // Two hops: a1->b1 (x2) then b1->b1, b1->a1; b1->b1 then b1->b1 is one edge twice and does not count.
      {"two hops over parallel edges and a self-loop", path_count({"R", "R"}, {A, none, none}), "4"},
      {"two hops, self-loop as first hop", path_count({"R", "R"}, {B, B, A}), "1"},
      {"two hops, untyped", path_count({none, none}, {none, none, none}), "10"},
  };
  for (const Case& c : cases) {
    const std::string got = count_of(c.plan);
    // An empty expectation stands for an error text whose wording is left open: the result must be
    // non-empty and not start with a digit, so a count can't pass for an error.
    if (*c.expected == '\0') {
      EXPECT_FALSE(got.empty() || std::isdigit(static_cast<unsigned char>(got[0]))) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

// Counts from listed start nodes while the published snapshot is of an
// older commit: walked over the starts' stored relationships (the snapshot
// left as it was), with the counts the refreshed snapshot gives.
TEST_F(CountLeafTest, CountsFromListedStartsReadTheStoreWhileTheSnapshotIsStale) {
  const auto a1 = node({"A"}, R"({"x": 1})");
  const auto a2 = node({"A"}, R"({"x": 1})");
  const auto b1 = node({"B"}, R"({"x": 2})");
  const auto b2 = node({"B"}, R"({"x": 3})");
  const auto c = node({}, "{}");
  edge(a1, a1);  // a self-loop at a start
  edge(a1, b1);
  edge(a1, b1);  // parallel
  edge(a1, b2, "S");
  edge(a2, a1);
  edge(b1, b1);  // a self-loop in the middle
  edge(b1, c);
  edge(b1, a2, "S");
  edge(b2, b1);
  edge(b2, c, "S");
  edge(c, a1);
  ASSERT_TRUE(graph::refresh_csr(g()));
  // Recorded now, so that a later comparison shows whether counting rebuilt the snapshot.
  const std::uint64_t built = topo().csr_generation.load();
  // This edge tells the two sources apart, being in the store but not in the snapshot: the first
  // case below gives 16 with it and 15 without.
  edge(b2, b2);  // the snapshot is stale from here on

  const Label A = "A", B = "B", none;
  const auto x_is = [](CmpOp cmp, std::int64_t v) {
    return std::vector<VertexPred>{pred("x", cmp, Expr::integer(v))};
  };
  struct Case {
    const char* name;
    PlanOp plan;
    const char* expected;
  };
  // The 16 is 3 through a1's self-loop, which can't serve as both hops, 6 through the parallel
  // edges into b1, 3 through b2, and 4 from a2 through a1. With R alone these become 2, 4, 0 and
  // 3, so 9. R then S gives 1, 2, 0 and 1, so 4.
  const Case cases[] = {
      {"two hops", path_count({none, none}, {A, none, none}, {x_is(CmpOp::Eq, 1), {}, {}}), "16"},
      {"two typed hops", path_count({"R", "R"}, {A, none, none}, {x_is(CmpOp::Eq, 1), {}, {}}), "9"},
      {"two hops of two types", path_count({"R", "S"}, {A, none, none}, {x_is(CmpOp::Eq, 1), {}, {}}), "4"},
      {"labelled middle, filtered end",
       path_count({none, none}, {A, B, B}, {x_is(CmpOp::Eq, 1), {}, x_is(CmpOp::Ge, 2)}), "4"},
      {"self-loops at the starts", path_count({none, none}, {B, none, none}, {x_is(CmpOp::Ge, 2), {}, {}}),
       "10"},
      {"end label no node carries",
       path_count({none, none}, {A, none, "Nope"}, {x_is(CmpOp::Eq, 1), {}, {}}), "0"},
      {"no start passes", path_count({none, none}, {A, none, none}, {x_is(CmpOp::Eq, 9), {}, {}}), "0"},
      {"one hop", path_count({none}, {A, B}, {x_is(CmpOp::Eq, 1), {}}), "3"},
  };
  std::vector<std::string> stale;
  for (const Case& k : cases) {
    stale.push_back(count_of(k.plan));
    EXPECT_EQ(stale.back(), k.expected) << k.name;
    // Checked after each case, because a rebuild would let the later cases read a fresh snapshot
    // and prove nothing about a stale one.
    EXPECT_EQ(topo().csr_generation.load(), built) << k.name << ": the snapshot was rebuilt";
  }
  ASSERT_TRUE(graph::refresh_csr(g()));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(count_of(cases[i].plan), stale[i]) << cases[i].name;
  }
}

TEST_F(CountLeafTest, TriangleLeafCountsRotations) {
  const auto x = node({"A"}), y = node({"B"}), z = node({});
  edge(x, y);
  edge(y, z);
  edge(z, x);
  plan::TriangleCount t;
  t.output = "n";
  // One directed cycle counts three times, once for each vertex it can start from.
  EXPECT_EQ(count_of(t), "3");
  // Labels pin the positions: just the rotation starting at x has A first and B second, so one of
  // the three remains.
  t.labels = {Label("A"), Label("B"), std::nullopt};
  EXPECT_EQ(count_of(t), "1");
  t.rel_types = {Label("R"), Label("NOPE"), std::nullopt};
  EXPECT_EQ(count_of(t), "0");
}

}  // namespace
}  // namespace kavrodb::exec::testing

namespace kavrodb::exec::testing {
namespace {

class GroupedDegreeLeafTest : public CountLeafTest {
 protected:
  // "value:count" per row, or the error text.
  std::vector<std::string> groups(const plan::GroupedDegree& plan) {
    auto txn = read_txn();
    StoreReader reader(txn);
    const PlanOp op(plan);
    SchemaRef schema = read::row_schema_of(op);
    PullContext ctx{g(), txn, reader, params_, schema, nullptr};
    auto rows = read::eval_leaf(ctx, op);
    if (!rows) return {rows.error()};
    std::vector<std::string> out;
    // The group item has no alias, so its column goes by the expression's text, b.k.
    for (const auto& r : *rows) out.push_back(value_text(r.get("b.k")) + ":" + value_text(r.get("n")));
    return out;
  }
  // The base plan that the tests copy and adjust: R edges grouped by the k of their destination b,
  // with the source as the counted side. Setting group_is_dst to false swaps the two roles.
  static plan::GroupedDegree degree() {
    plan::GroupedDegree d;
    d.rel_type = "R";
    d.group_is_dst = true;
    d.group_var = "b";
    d.group_by = {plan::ProjectItem{Expr::property("b", "k"), std::nullopt}};
    d.output = "n";
    return d;
  }
};

TEST_F(GroupedDegreeLeafTest, CountsPerKeyGroupWithMergedNumbersAndSelfLoopsOnce) {
  const auto a = node({"A"}, R"({"x": 1})");
  const auto a2 = node({"A"}, R"({"x": 5})");
  const auto b1 = node({"B"}, R"({"k": 10})");
  const auto b2 = node({"B"}, R"({"k": 10.0})");
  const auto b3 = node({"B"}, R"({"k": 9})");
  edge(a, b1);
  edge(a, b1);
  edge(a2, b2);
  edge(a, b3);
  edge(b3, b3);  // counts once for b3
  // 10 and 10.0 are one key group showing the first node's value; key texts
  // sort N10 before N9.
  EXPECT_EQ(groups(degree()), (Rows{"10:3", "9:2"}));
  // Sources now form the groups: a has three outgoing edges and a2 one, which add up to 4 under
  // the null key, and b3 has its self-loop.
  auto out = degree();
  out.group_is_dst = false;
  EXPECT_EQ(groups(out), (Rows{"null:4", "9:1"}));  // per source; the A nodes have no k
  // A window of 1 with false keeps the group with the smallest count, 2 against 3.
  auto window = degree();
  window.count_window = plan::CountWindow{1, false};
  EXPECT_EQ(groups(window), (Rows{"9:2"}));
}

TEST_F(GroupedDegreeLeafTest, EmptyCountedListsAdmitNobody) {
  const auto a = node({"A"}, R"({"x": 1})");
  const auto b = node({"B"}, R"({"k": 1})");
  edge(a, b);
  // No A node has x above 100. That must give no groups, and not be taken for the absence of a
  // filter, which would count a's edge.
  auto none = degree();
  none.counted_label = "A";
  none.counted_filters = {pred("x", CmpOp::Gt, Expr::integer(100))};
  EXPECT_EQ(groups(none), Rows{});
  auto empty_leaf = degree();
  empty_leaf.counted_label = "A";
  // The same holds for a scan that supplies the counted nodes: x = 7 finds none, so there are no
  // groups, while x = 1 below finds a.
  empty_leaf.counted_leaf =
      syntax::Box<PlanOp>(PlanOp(plan::NodeIndexScan{"a", "A", "x", Expr::integer(7)}));
  EXPECT_EQ(groups(empty_leaf), Rows{});
  empty_leaf.counted_leaf = syntax::Box<PlanOp>(PlanOp(plan::NodeIndexScan{"a", "A", "x", Expr::integer(1)}));
  EXPECT_EQ(groups(empty_leaf), (Rows{"1:1"}));
}

TEST_F(GroupedDegreeLeafTest, NonNullCountsKeepGroupsWithoutValues) {
  const auto a1 = node({"A"}, R"({"y": 1})");
  const auto a2 = node({"A"}, R"({})");
  const auto b1 = node({"B"}, R"({"k": 1})");
  const auto b2 = node({"B"}, R"({"k": 2})");
  edge(a1, b1);
  edge(a2, b1);
  edge(a2, b2);
  auto d = degree();
  // An edge from a node without y adds nothing but still creates its group: b1 counts a1 and not
  // a2, and b2, reached from a2 alone, stays with 0.
  d.counted_nonnull_prop = "y";
  EXPECT_EQ(groups(d), (Rows{"1:1", "2:0"}));
}

// Groups around listed counted vertices while the published snapshot is of
// an older commit: read from the counted vertices' stored relationships (the
// snapshot left as it was), the same rows as over the refreshed snapshot.
TEST_F(GroupedDegreeLeafTest, GroupsAroundListedVerticesReadTheStoreWhileTheSnapshotIsStale) {
  const auto a1 = node({"A"}, R"({"x": 1, "y": 1})");
  const auto a2 = node({"A"}, R"({"x": 1})");  // no y
  const auto a3 = node({"A"}, R"({"x": 2, "y": 3})");
  const auto b1 = node({"B"}, R"({"k": 10})");
  const auto b2 = node({"B"}, R"({"k": 10.0})");
  const auto b3 = node({"B"}, R"({"k": 9})");
  const auto c = node({"C"}, R"({"k": 9})");
  edge(a1, b3);
  edge(a1, b1);
  edge(a1, b1);  // parallel
  edge(a2, b2);
  edge(a2, c);
  edge(b3, a1);
  edge(a1, a1);  // a self-loop at a counted vertex, of no B
  edge(a3, b3, "S");
  ASSERT_TRUE(graph::refresh_csr(g()));
  const std::uint64_t built = topo().csr_generation.load();
  // Both late edges change a result: this one raises key 9 from 1 to 2 in to_b, and the next
  // supplies the 10:1 group of from_any.
  edge(a2, b3);  // the snapshot is stale from here on
  edge(b1, a2);

  const auto listed = [](std::int64_t x) {
    return syntax::Box<PlanOp>(PlanOp(plan::NodeIndexScan{"a", "A", "x", Expr::integer(x)}));
  };
  // With x = 1 the counted nodes are a1 and a2. Key 10 gets two edges from a1 to b1 and one from
  // a2 to b2; key 9 gets one from each to b3. Node c also has k 9, but the group label B leaves it
  // out.
  auto to_b = degree();
  to_b.counted_leaf = listed(1);
  to_b.counted_label = "A";
  to_b.group_label = "B";
  auto from_any = to_b;
  from_any.group_is_dst = false;
  from_any.group_label.reset();
  auto valued = to_b;
  valued.counted_nonnull_prop = "y";
  auto any_type = to_b;
  any_type.rel_type.reset();
  any_type.counted_leaf = listed(2);
  // Without the label, c's edge lifts key 9 to 3, level with key 10. The window asks for one group
  // from the top, yet both stay, so a tie at the limit is kept; the null group from a1's
  // self-loop, with 1, falls out.
  auto top = to_b;
  top.group_label.reset();
  top.count_window = plan::CountWindow{1, true};
  auto filtered = to_b;
  filtered.counted_leaf.reset();
  filtered.counted_filters = {pred("y", CmpOp::Ge, Expr::integer(1))};
  const std::vector<plan::GroupedDegree> cases{to_b, from_any, valued, any_type, top, filtered};
  const Rows expected[] = {{"10:3", "9:2"}, {"null:1", "10:1", "9:1"}, {"10:2", "9:1"},
                           {"9:1"},         {"10:3", "9:3"},           {"10:2", "9:1"}};
  std::vector<Rows> stale;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    stale.push_back(groups(cases[i]));
    EXPECT_EQ(stale.back(), expected[i]) << "case " << i;
    EXPECT_EQ(topo().csr_generation.load(), built) << "case " << i << ": the snapshot was rebuilt";
  }
  ASSERT_TRUE(graph::refresh_csr(g()));
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(groups(cases[i]), stale[i]) << "case " << i;
}

TEST_F(GroupedDegreeLeafTest, ErrorTexts) {
  node({"A"});
  // Each plan breaks one rule and gets that rule's text instead of rows: a counted leaf that is
  // not an index scan, a counted filter without a label, and a group key that is a constant rather
  // than a property.
  auto seek = degree();
  seek.counted_leaf = syntax::Box<PlanOp>(PlanOp(plan::NodeByIdSeek{"a", std::nullopt, Expr::integer(0)}));
  EXPECT_EQ(groups(seek), Rows{"grouped-degree counted leaf must be an index scan"});
  auto unlabelled = degree();
  unlabelled.counted_filters = {pred("x", CmpOp::Eq, Expr::integer(1))};
  EXPECT_EQ(groups(unlabelled), Rows{"grouped-degree counted filter requires a label"});
  auto computed = degree();
  computed.group_by = {plan::ProjectItem{Expr::integer(1), std::nullopt}};
  EXPECT_EQ(groups(computed), Rows{"grouped-degree group key must be a property read"});
}

TEST_F(GroupedDegreeLeafTest, ListFiltersCompareAsFilters) {
  const auto a1 = node({"A"}, R"({"x": [1]})");
  const auto a2 = node({"A"}, R"({"x": [1.0]})");
  const auto a3 = node({"A"}, R"({"x": 1})");
  const auto b = node({"B"}, R"({"k": 1})");
  for (auto a : {a1, a2, a3}) edge(a, b);
  auto list = degree();
  list.counted_label = "A";
  // range(1, 1) yields [1], which equals both [1] and [1.0] because elements compare as numbers,
  // but not the bare 1 of a3, so two edges count.
  list.counted_filters = {pred("x", CmpOp::Eq, Expr::call("range", {Expr::integer(1), Expr::integer(1)}))};
  EXPECT_EQ(groups(list), (Rows{"1:2"}));
  list.counted_filters = {pred("x", CmpOp::Eq, Expr::call("__list__"))};
  EXPECT_EQ(groups(list), Rows{});
}

}  // namespace
}  // namespace kavrodb::exec::testing
