// Row estimates without statistics, the join order they decide, and the
// access-path passes that need no graph handle.
#include <gtest/gtest.h>

#include "builders.h"
#include "cypher/plan/access_paths.h"
#include "cypher/plan/explain.h"

namespace kavrodb::plan::testing {
namespace {

using optimize::LabelMap;

PlanOp scan(std::string v, std::optional<std::string> label = std::nullopt) {
  return PlanOp::LabelScan{std::move(v), std::move(label)};
}
Box<PlanOp> boxed(PlanOp p) { return Box<PlanOp>(std::move(p)); }

PlanOp expand(PlanOp input, std::string src, std::string dst, std::optional<std::string> type) {
  PlanOp::Expand e;
  e.input = boxed(std::move(input));
  e.src_var = std::move(src);
  // The name is built from dst before the next statement moves dst away; swapping the two would
  // lose the suffix.
  e.rel_var = "r_" + dst;
  e.dst_var = std::move(dst);
  e.rel_type = std::move(type);
  return e;
}

// The null graph and the empty label map leave the estimator nothing but its built-in defaults.
std::uint64_t estimate(const PlanOp& p) { return optimize::estimate_rows(p, nullptr, LabelMap{}); }

// The defaults multiply along a chain: a labelled scan gives 1 row, an untyped hop multiplies by
// 100 and a typed one by 10.
TEST(Estimates, DefaultsWithoutStatistics) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* what;
    PlanOp plan;
    std::uint64_t rows;
  };
  PlanOp unwind = PlanOp::Unwind{boxed(scan("n", "L")), Expr::variable("xs"), "x"};
  // Each side is 1000 x 100 x 100 = 10^7 rows. The sides share no variable, so joining them gives
  // 10^14, which still fits in 64 bits.
  PlanOp product =
      PlanOp::HashJoin{boxed(expand(expand(scan("a"), "a", "b", std::nullopt), "b", "c", std::nullopt)),
                       boxed(expand(expand(scan("d"), "d", "e", std::nullopt), "e", "f", std::nullopt)),
                       {}};
  // 10^14 x 10^14 = 10^28 is far beyond the 64-bit maximum of about 1.8 x 10^19. The estimate must
  // stick at that maximum, since a wrapped product could make the largest plan look cheap. Product
  // is copied for each side because it is used twice.
  PlanOp saturated = PlanOp::HashJoin{boxed(PlanOp(product)), boxed(PlanOp(product)), {}};
  Case cases[] = {
      {"unlabelled scan", scan("n"), 1000},
      {"labelled scan without a graph", scan("n", "L"), 1},
      {"untyped expansion", expand(scan("a", "L"), "a", "b", std::nullopt), 100},
      {"typed expansion without a graph", expand(scan("a", "L"), "a", "b", "T"), 10},
      {"unwind adds one", std::move(unwind), 2},
      {"index scan", PlanOp(NodeIndexScan{"n", "L", "p", Expr::integer(1)}), 2},
      {"range scan", PlanOp(NodeRangeScan{"n", "L", "p", std::nullopt, true, std::nullopt, true}), 3},
      {"products saturate", std::move(saturated), kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(estimate(c.plan), c.rows) << c.what;
}

TEST(Estimates, LargerInputGoesLeftTiesKeepOrder) {
  // The bare scan of b counts as 1000 rows and a:A as 1, so the inputs swap.
  PlanOp join = PlanOp::HashJoin{boxed(scan("a", "A")), boxed(scan("b")), {}};
  auto ordered = optimize::order_hash_join_inputs(join, nullptr, LabelMap{});
  EXPECT_EQ(explain::render_plan(ordered), "HashJoin\n  LabelScan b:*\n  LabelScan a:A\n");
  // Both sides estimate to 1, and an equal estimate must leave the tree exactly as it was.
  PlanOp tie = PlanOp::HashJoin{boxed(scan("a", "A")), boxed(scan("b", "B")), {}};
  EXPECT_EQ(optimize::order_hash_join_inputs(tie, nullptr, LabelMap{}), tie);
  // An optional match's join is an outer join: its sides stay.
  PlanOp outer = PlanOp::HashJoin{boxed(scan("a", "A")),
                                  boxed(PlanOp::OptionalMatch{boxed(scan("b")), {"b"}}), {}};
  EXPECT_EQ(optimize::order_hash_join_inputs(outer, nullptr, LabelMap{}), outer);
}

TEST(Estimates, LabelsOfVariables) {
  PlanOp plan = PlanOp::Filter{boxed(expand(scan("a", "A"), "a", "b", "T")), FilterExpr::has_label("b", "B")};
  LabelMap labels;
  // Labels are gathered from the scan of a and also from the filter on b, so both end up in the
  // map.
  optimize::collect_variable_labels(plan, labels);
  EXPECT_EQ(labels["a"], std::vector<std::string>{"A"});
  EXPECT_EQ(labels["b"], std::vector<std::string>{"B"});
  EXPECT_EQ(optimize::variable_label(plan, "a", labels), "A");
  // No scan binds b, since it comes from the expansion. The label in the next check can therefore
  // only be found through the collected map.
  EXPECT_EQ(optimize::scan_label_of(plan, "b"), std::nullopt);
  EXPECT_EQ(optimize::variable_label(plan, "b", labels), "B");
}

TEST(Seeks, IdSeeksNeedNoGraph) {
  Expr id_call = Expr::call("id", {Expr::variable("n")});
  struct Case {
    FilterExpr predicate;
    const char* plan;
  };
  // The id call may stand on either side, and even a null id becomes a seek. The function name is
  // matched by case, so ID(n) stays a filter, and its text shows the call only as expr.
  const Case cases[] = {
      {FilterExpr::comparison(FilterExpr::Kind::Eq, id_call, Expr::integer(5)), "NodeByIdSeek n:* id=5\n"},
      {FilterExpr::comparison(FilterExpr::Kind::Eq, Expr::Param{"x"}, id_call), "NodeByIdSeek n:* id=$x\n"},
      {FilterExpr::comparison(FilterExpr::Kind::Eq, id_call, Expr::null()), "NodeByIdSeek n:* id=null\n"},
      {FilterExpr::comparison(FilterExpr::Kind::Eq, Expr::call("ID", {Expr::variable("n")}),
                              Expr::integer(5)),
       "Filter expr = 5\n  LabelScan n:*\n"},
      // Without a graph no property seek is formed.
      {FilterExpr::comparison(FilterExpr::Kind::Eq, Expr::property("n", "p"), Expr::integer(5)),
       "Filter n.p = 5\n  LabelScan n:*\n"},
  };
  for (const auto& c : cases) {
    PlanOp plan = PlanOp::Filter{boxed(scan("n")), c.predicate};
    EXPECT_EQ(explain::render_plan(optimize::select_index_scans(plan, nullptr)), c.plan);
  }
}

TEST(Direction, StaysWithoutAGraph) {
  std::vector<optimize::Conjunct> list{{FilterExpr::has_label("b", "B"), 0, 0}};
  PlanOp chain = expand(scan("a", "A"), "a", "b", "T");
  // Without a graph the chain keeps its direction although b has a label it could start from. The
  // next check makes sure that the conjunct was not taken out of the list either.
  EXPECT_EQ(optimize::choose_expand_direction(chain, list, nullptr, 0), chain);
  EXPECT_EQ(list.size(), 1u);
}

TEST(JoinToExpand, ChainsRebuiltOverTheOtherSide) {
  // The bare labelled scan of the shared node becomes a label test.
  PlanOp labelled = PlanOp::HashJoin{boxed(expand(scan("a", "A"), "a", "b", "T")), boxed(scan("b", "B")), {}};
  EXPECT_EQ(explain::render_plan(optimize::hash_join_to_expand(labelled)),
            "Filter b:B\n  Expand a-[r_b:T]->b\n    LabelScan a:A\n");
  // Over an optional side the seed may be null: the join stays.
  PlanOp optional_base =
      PlanOp::Apply{boxed(scan("a", "A")),
                    boxed(PlanOp::OptionalMatch{boxed(expand(PlanOp::SingleRow{}, "a", "b", "T")), {"b"}})};
  // A row whose b is null finds no partner in the scan of b, so the join drops it. Replacing the
  // join by its left side would let that row through.
  PlanOp bare = PlanOp::HashJoin{boxed(PlanOp(optional_base)), boxed(scan("b")), {}};
  EXPECT_EQ(optimize::hash_join_to_expand(bare), bare);
  // A variable-length chain keeps the join.
  PlanOp::Expand var = expand(scan("b"), "b", "c", "T").as<PlanOp::Expand>();
  // The bounds alone make this hop a range here; is_var_length keeps its default.
  var.min_hops = 1;
  var.max_hops = 3;
  PlanOp ranged = PlanOp::HashJoin{boxed(expand(scan("a", "A"), "a", "b", "T")), boxed(PlanOp(var)), {}};
  EXPECT_EQ(optimize::hash_join_to_expand(ranged), ranged);
}

}  // namespace
}  // namespace kavrodb::plan::testing
