// ORDER BY ... LIMIT on the row pipeline: the operators a Limit over a Sort
// is prepared into (a projection taken above the limit, the ordered label
// scan, the top-k sort) and their rows, which must be the first rows of the
// same query sorted in full.
#include "exec_fixture.h"

namespace kavrodb::exec::testing {
namespace {

// The operators from the root down the first input, by name.
std::string shape(const PreparedOp& root) {
  std::string out;
  for (const PreparedOp* op = &root; op;) {
    const PreparedOp* next = nullptr;
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, op::Project>)
            out += "Project ";
          else if constexpr (std::is_same_v<T, op::Limit>)
            out += "Limit ";
          else if constexpr (std::is_same_v<T, op::Sort>)
            out += "Sort ";
          else if constexpr (std::is_same_v<T, op::OrderedLabelScan>)
            out += "OrderedLabelScan ";
          else if constexpr (std::is_same_v<T, op::LabelScan>)
            out += "LabelScan ";
          else if constexpr (std::is_same_v<T, op::Filter>)
            out += "Filter ";
          else
            out += "other ";
          if constexpr (requires { n.input; }) next = n.input.get();
        },
        op->node);
    op = next;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

class TopKTest : public ExecFixture {
 protected:
  // Nodes of :P with mixed sort values (ties, nulls, kinds) and a few :Q.
  void graph() {
    const char* values[] = {"3",    "1",      "\"b\"", "null", "2.5", "1.0",
                            "true", "[1, 2]", "\"a\"", "1",    "3",   "-4"};
    for (int i = 0; i < 40; ++i) {
      std::string props = "{\"i\": " + std::to_string(i) + ", \"w\": " + std::to_string(i % 3);
      const std::string v = values[i % 12];
      if (v != "null") props += ", \"v\": " + v;
      node({"P"}, props + "}");
    }
    node({"Q"}, R"({"i": 100, "v": 0})");
  }
};

struct TopKCase {
  const char* query;  // without SKIP and LIMIT
  const char* prepared;
};

class TopKTable : public TopKTest, public ::testing::WithParamInterface<TopKCase> {};

TEST_P(TopKTable, PreparesTheFusionAndKeepsTheFirstRowsOfTheFullSort) {
  graph();
  const auto& c = GetParam();
  const Rows full = rows(c.query);
  ASSERT_EQ(full.size(), 40u) << c.query;
  for (auto [skip, limit] : {std::pair{0, 1}, {0, 7}, {3, 5}, {0, 0}, {38, 9}, {0, 100}}) {
    const std::string text =
        std::string(c.query) + " SKIP " + std::to_string(skip) + " LIMIT " + std::to_string(limit);
    const Rows want(full.begin() + std::min<std::size_t>(skip, full.size()),
                    full.begin() + std::min<std::size_t>(skip + limit, full.size()));
    EXPECT_EQ(rows(text), want) << text;
    std::string error;
    auto plan = plan_of(text, &error);
    ASSERT_TRUE(plan) << error;
    EXPECT_EQ(shape(*read::prepare_pipeline(*plan, {})), c.prepared) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, TopKTable,
    ::testing::Values(
        // Keys that are properties of the scanned node: the ordered scan.
        TopKCase{"MATCH (p:P) RETURN p.i ORDER BY p.v DESC, p.i", "Project Limit OrderedLabelScan"},
        TopKCase{"MATCH (p:P) RETURN p, p.i ORDER BY p.w, p.v", "Project Limit OrderedLabelScan"},
        // A key naming an alias reads the aliased property.
        TopKCase{"MATCH (p:P) RETURN p.v AS x, p.i ORDER BY x, p.i DESC", "Project Limit OrderedLabelScan"},
        // Rows that are not a whole label scan: the projection still goes
        // above the limit.
        TopKCase{"MATCH (p:P) WHERE p.i % 2 >= 0 RETURN p.i ORDER BY p.v, p.i",
                 "Project Limit Sort Filter LabelScan"},
        // A key that is an expression of the input's names: the sort runs on
        // the input, the projection above the limit.
        TopKCase{"MATCH (p:P) RETURN p.i ORDER BY p.w * -1, p.i", "Project Limit Sort LabelScan"},
        // A key reading a projected column inside an expression, or an item
        // that is an expression: the sort stays above the projection.
        TopKCase{"MATCH (p:P) RETURN p.i ORDER BY p.i % 7, p.i", "Limit Sort Project LabelScan"},
        TopKCase{"MATCH (p:P) RETURN p.i + 1 AS j ORDER BY j DESC", "Limit Sort Project LabelScan"}));

}  // namespace
}  // namespace kavrodb::exec::testing
