// Calls over constants are evaluated once per statement: results and errors
// are those of evaluating every call in every row, and a kept outcome is
// only given back for the same call under the same parameter values.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../exec/exec_fixture.h"
#include "cypher/eval/eval_env.h"
#include "cypher/eval/render.h"
#include "cypher/eval/statement_constants.h"
#include "cypher/query/dispatcher.h"
#include "cypher/query/parse_cache.h"
#include "cypher/query/query_entry.h"
#include "cypher/temporal/clock.h"

namespace kavrodb::query {
namespace {

class StatementConstantsTest : public exec::testing::ExecFixture {
 protected:
  // The result as JSON, or the error text; with or without shared constants.
  std::string run(const std::string& text, const eval::Params& params, bool shared) {
    // The parse cache can serve both runs of a query, so they differ in the constants table and
    // not in the statement.
    auto parsed = cached_parse(text);
    if (!parsed) return parsed.error().to_string();
    // execute_statement is called directly here, so the clock and the constants table are set up
    // by hand. Both take effect by being constructed and must live until execution ends; the
    // optional leaves the table out while the rest of the path stays the same.
    temporal::StatementClock clock;
    std::optional<eval::StatementConstants> constants;
    if (shared) constants.emplace();
    auto result = execute_statement(g(), (*parsed)->statement, params);
    // Errors are returned as text like results, so a query that fails is compared in the same way
    // as one that succeeds.
    if (!result) return result.error().to_string();
    return answer_json(std::move(*result));
  }
};

TEST_F(StatementConstantsTest, SameResultsAndErrorsAsEvaluatingEveryRow) {
  node({"P"}, R"({"name": "b", "d": "2024-01-31"})");
  node({"P"}, R"({"name": "a", "d": "2023-12-31"})");
  eval::Params params;
  params.insert_or_assign("name", exec::testing::json(R"("Ann")"));
  params.insert_or_assign("list", exec::testing::json("[1, 2, 3]"));
  // This is a list with one number of 200 digits, not a list of 200 ones.
  params.insert_or_assign("big", exec::testing::json("[" + std::string(200, '1') + "]"));
  params.insert_or_assign("p", exec::testing::json(R"("P1M3D")"));
  // Some of these calls would fail but are never reached: duration('bad') behind a false CASE,
  // date('x') after false AND, and date('x') over an empty UNWIND. Evaluating constants ahead of
  // the rows would turn those results into errors. Others fail in the first row, or not until x is
  // 2, and must give the same error either way.
  const char* queries[] = {
      "UNWIND range(1, 3) AS x RETURN x, duration('P1M3D') AS d",
      "UNWIND ['2024-01-31', '2023-02-28', '2024-12-31'] AS s RETURN date(s) + duration('P1M3D') AS d",
      "UNWIND ['2024-01-31', '2023-02-28'] AS s RETURN duration('P1M3D') + date(s) AS d, date(s) - "
      "duration($p) AS e",
      "UNWIND range(1, 3) AS x RETURN toString(datetime('2024-03-31T02:30[Europe/Paris]')) AS t, x",
      "UNWIND range(1, 3) AS x RETURN date.truncate('month', date('2024-05-17')) AS d, "
      "duration.between(date('2024-01-01'), date('2024-03-15')) AS b",
      "UNWIND range(1, 3) AS x RETURN toString(date({year: 2024, month: x, day: 1})) AS t",
      "UNWIND range(1, 3) AS x RETURN x + size([1, 2, 3]) AS y, toUpper($name) AS u, size($list) AS n, "
      "size($big) AS b",
      "UNWIND range(1, 2) AS x RETURN substring('hello', 1, 3) AS s, split('a,b', ',') AS l, [1, 2, 3][1] AS "
      "i, coalesce(null, 'x') AS c",
      "RETURN duration('P1D') = duration('PT24H') AS e, date('2024-02-29') < date('2024-03-01') AS lt",
      "MATCH (n:P) RETURN n.name AS name, date(n.d) + duration('P1M') AS d, toLower('ABC') AS l ORDER BY "
      "name",
      "MATCH (n:P) WHERE date(n.d) < date('2024-01-01') RETURN n.name AS name",
      "RETURN CASE WHEN false THEN duration('bad') END AS v",
      "UNWIND [1, 2] AS x WITH x WHERE false AND date('x') RETURN x",
      "UNWIND [] AS x RETURN date('x') AS v",
      "UNWIND [1, 2] AS x RETURN CASE WHEN x = 2 THEN date('x') END AS v",
      "UNWIND [1, 2] AS x RETURN duration('bad') AS d",
      "UNWIND [1, 2] AS x RETURN x, duration($missing) AS d",
      "UNWIND [1, 2] AS x RETURN toInteger('12') + x AS y, abs(-3) AS a, sqrt(16) AS r, round(2.5) AS o",
  };
  // No expected values are listed; the run without the table is the reference. A query that reads
  // the current time would not fit here, because each run has its own clock.
  for (const char* q : queries) {
    EXPECT_EQ(run(q, params, true), run(q, params, false)) << q;
  }
}

TEST_F(StatementConstantsTest, CurrentTimeIsOneValuePerStatement) {
  // Equal minimum and maximum over 1000 rows prove that all the rows saw one value, without
  // knowing which.
  auto r = execute_cypher(g(), "UNWIND range(1, 1000) AS x WITH datetime() AS d, date() AS e "
                               "RETURN min(d) = max(d) AS same, min(e) = max(e) AS same_date", {});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(value::to_json(r->records.at(0).at(0)), "true");
  EXPECT_EQ(value::to_json(r->records.at(0).at(1)), "true");
}

TEST_F(StatementConstantsTest, ForeachElementsAreNotSharedAcrossIterations) {
  // The calls on s look alike in each iteration but s differs, so s must not count as a constant.
  // A shared outcome would give three nodes with the same duration and text.
  ASSERT_TRUE(execute_cypher(
      g(), "FOREACH (s IN ['P1D', 'P2D', 'P3D'] | CREATE (:T {d: duration(s), u: toUpper(s)}))", {}));
  auto r = execute_cypher(g(), "MATCH (t:T) RETURN t.d.days AS days, t.u AS u ORDER BY days", {});
  ASSERT_TRUE(r.has_value());
  const std::string out = answer_json(std::move(*r));
  // Just the records are searched for, in the order of days, which leaves the rest of the answer
  // free to change.
  EXPECT_NE(out.find(R"([{"values":[1,"P1D"]},{"values":[2,"P2D"]},{"values":[3,"P3D"]}])"),
            std::string::npos)
      << out;
}

// The table directly: one outcome per call and statement, none for other calls.
class ConstantCallTest : public exec::testing::ExecFixture {
 protected:
  eval::Params params;
  eval::Bindings bindings;

  // Returns the kept outcome of the call, or null when the caller has to evaluate it itself. The
  // Env is new at each lookup, so whatever survives between lookups is held by the
  // StatementConstants in scope, not by the Env.
  const eval::EvalResult* lookup(const syntax::Expr& e) {
    eval::detail::Env env{nullptr, &params, nullptr, &bindings};
    return eval::detail::constant_call(env, e);
  }
};

TEST_F(ConstantCallTest, SharesOnlyDeterministicCallsOverConstants) {
  using syntax::Expr;
  Expr dur = Expr::call("duration", {Expr::string("P1D")});
  Expr upper = Expr::call("toUpper", {Expr::Param{"p"}});
  // These four must not be shared: rand may differ at each call, timestamp depends on the time, x
  // is a variable that can change by row, and labels takes a node, whose data is in the graph.
  Expr random = Expr::call("rand");
  Expr clock = Expr::call("timestamp");
  Expr over_variable = Expr::call("toUpper", {Expr::variable("x")});
  Expr store = Expr::call("labels", {Expr::Param{"n"}});
  params.insert_or_assign("p", value::JsonValue::string("a"));
  params.insert_or_assign("n", exec::testing::json(R"({"__type__": "__Node__", "id": 0})"));

  EXPECT_EQ(lookup(dur), nullptr) << "no statement, nothing shared";
  eval::StatementConstants scope;
  const eval::EvalResult* first = lookup(dur);
  ASSERT_NE(first, nullptr);
  // The pointers are compared, not the values: an equal address shows that the outcome was kept
  // and not computed again.
  EXPECT_EQ(lookup(dur), first);
  ASSERT_TRUE(first->has_value());
  EXPECT_NE(value::to_json(**first).find(R"("__str__":"P1D")"), std::string::npos);

  const eval::EvalResult* a = lookup(upper);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(value::to_json(**a), "\"A\"");
  // A kept outcome belongs to the parameter value it was computed with. Under "b" the lookup gives
  // null and does not replace the entry, so going back to "a" finds the same pointer.
  params.insert_or_assign("p", value::JsonValue::string("b"));
  EXPECT_EQ(lookup(upper), nullptr) << "another parameter value is evaluated afresh";
  params.insert_or_assign("p", value::JsonValue::string("a"));
  EXPECT_EQ(lookup(upper), a);

  for (const Expr* e : {&random, &clock, &over_variable, &store})
    EXPECT_EQ(lookup(*e), nullptr) << eval::expr_text(*e);

  {
    // The newest StatementConstants hides the outer one until it is destroyed. Its outcome for the
    // same call has an address of its own, and the outer entry is found unchanged afterwards.
    eval::StatementConstants inner;
    const eval::EvalResult* again = lookup(dur);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, first) << "an inner statement starts afresh";
  }
  EXPECT_EQ(lookup(dur), first);
}

}  // namespace
}  // namespace kavrodb::query
