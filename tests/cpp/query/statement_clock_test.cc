// The statement clock is set while a statement runs and empty again after
// it, whichever way the statement ends and on whichever thread it ran.
#include <gtest/gtest.h>

#include <string>

#include "../exec/exec_fixture.h"
#include "cypher/query/query_entry.h"
#include "cypher/temporal/clock.h"

namespace kavrodb::query {
namespace {

class StatementClockTest : public exec::testing::ExecFixture {
 protected:
  bool run(const std::string& text) { return execute_cypher(g(), text, eval::Params{}).has_value(); }
};

TEST_F(StatementClockTest, EmptyAfterEveryKindOfStatement) {
  const std::string deep = "RETURN size(" + std::string(600, '[') + "1" + std::string(600, ']') + ") AS n";
  const struct {
    std::string text;
    bool succeeds;
  } cases[] = {
      {"RETURN datetime() AS d", true},
      {"RETURN 1 / 0 AS d", false},
      {"RETURN date('nope') AS d", false},
      {"RETURN datetime( AS d", false},  // a parse error runs nothing
      {deep, true},
      {"UNWIND [1, 0] AS x RETURN datetime() AS d, 1 / x AS y", false},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(temporal::statement_clock().has_value());
    EXPECT_EQ(run(c.text), c.succeeds) << c.text;
    EXPECT_FALSE(temporal::statement_clock().has_value()) << c.text;
  }
}

TEST_F(StatementClockTest, NestedScopesRestoreTheOuterInstant) {
  temporal::StatementClock outer;
  auto before = temporal::statement_clock();
  ASSERT_TRUE(before.has_value());
  EXPECT_FALSE(run("RETURN 1 / 0 AS d"));
  EXPECT_TRUE(run("RETURN datetime() AS d"));
  auto after = temporal::statement_clock();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(before->nanos, after->nanos);
}

}  // namespace
}  // namespace kavrodb::query
