// Statements under their limits: one asked to stop ends at its next check
// with "interrupted" and leaves nothing written, whichever engine or loop it
// is in; one whose working memory passes its budget ends with "out of
// memory"; and every statement gives back all it counted.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database/database.h"
#include "cypher/query/query_entry.h"
#include "store/fts_index.h"
#include "value/statement_limits.h"
#include "../temp_db.h"

namespace kavrodb::query {
namespace {

using database::Database;

using value::StatementLimits;
using value::StatementScope;

// Says stop at its `stop_at`-th question.
struct StopAt {
  int stop_at;
  int asked = 0;
  static bool ask(void* self) {
    auto* p = static_cast<StopAt*>(self);
    return ++p->asked == p->stop_at;
  }
};

class QueryLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(tmp_.path() + "/db", 1);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    db_.emplace(std::move(*opened));
    // 300 :N nodes, each with a text, in a ring of :R relationships with
    // chords, so that paths branch.
    run("UNWIND range(0, 299) AS i CREATE (:N {i: i, s: 'node ' + toString(i) + ' with a longer text'})");
    run("MATCH (a:N), (b:N) WHERE b.i = (a.i + 1) % 300 OR b.i = (a.i + 7) % 300 CREATE (a)-[:R]->(b)");
    csv_ = tmp_.path() + "/rows.csv";
    std::ofstream out(csv_);
    out << "_id,_labels,v\n";
    for (int i = 0; i < 2000; ++i) out << i << ",Loaded," << i << "\n";
  }

  std::string run(const std::string& text) {
    auto r = db_->query_json(text, {});
    EXPECT_TRUE(r.has_value()) << text << ": " << r.error().text();
    return r ? *r : "";
  }
  std::string one_value(const std::string& text) {
    const std::string json = run(text);
    const auto at = json.find("{\"values\":[");
    return at == std::string::npos ? json : json.substr(at + 11, json.find(']', at) - at - 11);
  }

  // Runs `text` under `limits`, asking `poll` at every check.
  std::expected<QueryResult, syntax::CypherError> run_limited(const std::string& text,
                                                              StatementLimits& limits,
                                                              StopAt* poll = nullptr) {
    const value::InterruptPoll asked =
        poll ? value::InterruptPoll{&StopAt::ask, poll} : value::InterruptPoll{};
    const StatementScope scope(&limits, asked, std::chrono::nanoseconds(0));
    return execute_cypher(db_->graph(), text, {});
  }

  const kavrodb::testing::TempDir tmp_{"limits"};
  std::optional<Database> db_;
  std::string csv_;
};

struct StopCase {
  const char* name;
  std::string statement;
  int stop_at;               // the check that says stop
  bool row_pipeline_only;
  std::string check;         // a query whose one value shows what stayed
  std::string unchanged;     // that value
};

TEST_F(QueryLimitsTest, AStatementAskedToStopEndsAtItsNextCheckAndWritesNothing) {
  const std::string kMade = "MATCH (m:Made) RETURN count(m)";
  const std::vector<StopCase> cases = {
      {"row pipeline", "MATCH (a:N), (b:N) RETURN count(*)", 40, true, "RETURN 1", "1"},
      {"column batches", "MATCH (a:N)-[:R]->(b)-[:R]->(c)-[:R]->(d) RETURN count(*)", 2, false, "RETURN 1",
       "1"},
      {"variable-length paths", "MATCH (a:N {i: 0})-[:R*1..12]->(b) RETURN count(*)", 50, true, "RETURN 1",
       "1"},
      {"SET per row", "MATCH (a:N) SET a.v = 1", 60, true,
       "MATCH (a:N) WHERE a.v IS NOT NULL RETURN count(a)", "0"},
      {"CREATE per row", "UNWIND range(1, 1000) AS x CREATE (:Made {x: x})", 100, true, kMade, "0"},
      {"MERGE per row", "UNWIND range(1, 1000) AS x MERGE (:Made {x: x})", 100, true, kMade, "0"},
      {"COPY", "COPY Loaded FROM '" + csv_ + "'", 500, false, "MATCH (l:Loaded) RETURN count(l)", "0"},
      {"text index build", "CREATE INDEX FOR (n:N) ON (n.s)", 100, false, "RETURN 1", "1"},
      {"constraint check", "CREATE CONSTRAINT ON (n:N) ASSERT n.i IS UNIQUE", 100, false,
       "CREATE (:N {i: 0}) RETURN 1", "1"},
      {"pageRank", "CALL kavrodb.pageRank({iterations: 100000}) YIELD nodeId RETURN count(nodeId)", 20, false,
       "RETURN 1", "1"},
      {"betweenness", "CALL kavrodb.betweenness() YIELD nodeId RETURN count(nodeId)", 20, false, "RETURN 1",
       "1"},
      {"labelPropagation",
       "CALL kavrodb.labelPropagation({maxIterations: 100000}) YIELD nodeId RETURN count(nodeId)", 3, false,
       "RETURN 1", "1"},
      {"triangle count", "CALL kavrodb.triangleCount() YIELD count RETURN count", 1, false, "RETURN 1", "1"},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool saved = set_row_pipeline_only(c.row_pipeline_only);
    StatementLimits limits(~std::uint64_t{0});
    StopAt poll{c.stop_at};
    {
      auto r = run_limited(c.statement, limits, &poll);
      ASSERT_FALSE(r.has_value());
      EXPECT_NE(r.error().to_string().find("interrupted"), std::string::npos) << r.error().to_string();
    }
    set_row_pipeline_only(saved);
    EXPECT_EQ(poll.asked, c.stop_at);
    EXPECT_EQ(limits.memory_in_use(), 0u);
    EXPECT_EQ(one_value(c.check), c.unchanged);
  }
  auto indexed = store::fts_mod::has_text_index(*db_->graph().store, "N", "s");
  ASSERT_TRUE(indexed.has_value());
  EXPECT_FALSE(*indexed);
}

// A statement asked to stop before its commit commits nothing, also one
// whose work has no loop that checks (schema statements on a label without
// nodes, a single CREATE, a COPY of one row).
TEST_F(QueryLimitsTest, AStatementAskedToStopBeforeItsCommitWritesNothing) {
  {
    std::ofstream out(tmp_.path() + "/one.csv");
    out << "v\n1\n";
  }
  struct Case {
    std::string statement;
    std::string check;  // a query whose one value shows what stayed
    std::string unchanged;
  };
  const std::vector<Case> cases = {
      {"CREATE INDEX FOR (n:Nobody) ON (n.p)", "", ""},
      {"CREATE CONSTRAINT ON (n:Nobody) ASSERT n.p IS UNIQUE", "", ""},
      {"CREATE INDEX FOR ()-[r:NONE]-() ON (r.p)", "", ""},
      {"CREATE (:Made)", "MATCH (m:Made) RETURN count(m)", "0"},
      {"COPY Loaded FROM '" + tmp_.path() + "/one.csv'", "MATCH (l:Loaded) RETURN count(l)", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    StatementLimits limits(~std::uint64_t{0});
    limits.interrupt();
    auto r = run_limited(c.statement, limits);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().to_string().find("interrupted"), std::string::npos) << r.error().to_string();
    if (!c.check.empty()) {
      EXPECT_EQ(one_value(c.check), c.unchanged);
    }
  }
  auto indexed = store::fts_mod::has_text_index(*db_->graph().store, "Nobody", "p");
  ASSERT_TRUE(indexed.has_value());
  EXPECT_FALSE(*indexed);
  run("CREATE (:Nobody {p: 1})");  // no unique constraint on it
  run("CREATE (:Nobody {p: 1})");
}

TEST_F(QueryLimitsTest, AVectorIndexBuiltForASearchStopsAtItsNextCheck) {
  // 300 stored embeddings and no index in memory: the first search of the
  // reopened database builds it, on one thread.
  for (std::uint64_t id = 0; id < 300; ++id) {
    const float v[4] = {static_cast<float>(id % 7), static_cast<float>(id % 11), 1.0f,
                        static_cast<float>(id)};
    ASSERT_TRUE(db_->upsert_vector(id, v).has_value());
  }
  db_.reset();
  auto reopened = Database::open(tmp_.path() + "/db", 1);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().text();
  db_.emplace(std::move(*reopened));
  ASSERT_TRUE(db_->set_thread_count(1).has_value());
  const std::vector<std::string> searches = {
      "CALL kavrodb.retrieve.vector([1.0, 2.0, 1.0, 5.0], {k: 1, hops: 0}) YIELD nodeId RETURN count(*)",
      "MATCH (n:N) RETURN n.i ORDER BY vector_dist(n, [1.0, 2.0, 1.0, 5.0]) LIMIT 1",
  };
  for (const std::string& text : searches) {
    SCOPED_TRACE(text);
    StatementLimits limits(~std::uint64_t{0});
    StopAt poll{50};
    {
      auto r = run_limited(text, limits, &poll);
      ASSERT_FALSE(r.has_value());
      EXPECT_NE(r.error().to_string().find("interrupted"), std::string::npos) << r.error().to_string();
    }
    EXPECT_EQ(poll.asked, 50);
    EXPECT_EQ(limits.memory_in_use(), 0u);
  }
  // Nothing half built was kept: the next search builds the index whole.
  EXPECT_EQ(one_value(searches[0]), "1");
  ASSERT_TRUE(db_->set_thread_count(0).has_value());
}

TEST_F(QueryLimitsTest, AStopAskedFromAnotherThreadEndsTheStatementCrossThreads) {
  // Each would run for minutes; another thread asks them to stop while
  // their worker threads (if any) run.
  const std::vector<std::pair<std::string, bool>> statements = {
      {"MATCH (a:N), (b:N), (c:N) WHERE a.i + b.i + c.i = -1 RETURN count(*)", true},
      {"CALL kavrodb.pageRank({iterations: 1000000000}) YIELD nodeId RETURN count(nodeId)", false},
  };
  for (const auto& [text, pipeline_only] : statements) {
    SCOPED_TRACE(text);
    StatementLimits limits(~std::uint64_t{0});
    std::optional<std::expected<QueryResult, syntax::CypherError>> outcome;
    std::thread statement([&, pipeline_only = pipeline_only, text = text] {
      set_row_pipeline_only(pipeline_only);
      outcome.emplace(run_limited(text, limits));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    limits.interrupt();
    statement.join();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_NE(outcome->error().to_string().find("interrupted"), std::string::npos)
        << outcome->error().to_string();
    outcome.reset();
    EXPECT_EQ(limits.memory_in_use(), 0u);
  }
  EXPECT_EQ(one_value("MATCH (n:N) RETURN count(n)"), "300");
}

TEST_F(QueryLimitsTest, AStatementPastItsMemoryBudgetEndsWithOutOfMemory) {
  // Each holds far more than 256 KiB in one of the structures that count:
  // result rows and records, sort, groups, DISTINCT keys, collected values,
  // path frontiers, the write part's input, id columns.
  const std::vector<std::pair<std::string, bool>> statements = {
      {"MATCH (a:N), (b:N) RETURN a.s, b.s", true},
      {"MATCH (a:N), (b:N) WITH a.s + b.s AS t ORDER BY t RETURN count(t)", true},
      {"MATCH (a:N), (b:N) RETURN a.s + b.s AS t, count(*) AS n", true},
      {"MATCH (a:N), (b:N) WITH DISTINCT a.s + b.s AS t RETURN count(t)", true},
      {"MATCH (a:N), (b:N) RETURN size(collect(a.s + b.s))", true},
      {"MATCH (a:N {i: 0})-[:R*1..14]->(b) RETURN count(*)", true},
      {"MATCH (a:N), (b:N) CREATE (:Made {t: a.s + b.s})", true},
      {"MATCH (a:N)-[:R]->(b)-[:R]->(c)-[:R]->(d)-[:R]->(e)-[:R]->(f)-[:R]->(g) RETURN g.i, count(*)", false},
  };
  for (const auto& [text, pipeline_only] : statements) {
    SCOPED_TRACE(text);
    const bool saved = set_row_pipeline_only(pipeline_only);
    StatementLimits limits(256 << 10);
    {
      auto r = run_limited(text, limits);
      ASSERT_FALSE(r.has_value());
      EXPECT_NE(r.error().to_string().find("out of memory"), std::string::npos) << r.error().to_string();
    }
    set_row_pipeline_only(saved);
    EXPECT_EQ(limits.memory_in_use(), 0u);
  }
  EXPECT_EQ(one_value("MATCH (m:Made) RETURN count(m)"), "0");
  EXPECT_EQ(one_value("MATCH (n:N) RETURN count(n)"), "300");
}

TEST_F(QueryLimitsTest, EveryStatementGivesBackWhatItCounted) {
  const std::vector<std::string> statements = {
      "MATCH (a:N) RETURN a.s ORDER BY a.s DESC",
      "MATCH (a:N) RETURN a.s ORDER BY a.s LIMIT 3",
      "MATCH (a:N)-[:R]->(b) RETURN b.i % 10 AS k, collect(a.i) AS l ORDER BY k",
      "MATCH (a:N)-[:R]->(b)-[:R]->(c) RETURN DISTINCT c.i % 7",
      "MATCH p = (a:N {i: 0})-[:R*1..5]->(b) RETURN count(p)",
      "MATCH (a:N {i: 3}) OPTIONAL MATCH (a)-[:R]->(b) RETURN a.i, b.i",
      "UNWIND range(1, 600) AS x WITH x WHERE x % 2 = 0 RETURN x",
      "MATCH (a:N {i: 1}) SET a.seen = true RETURN a.i",
      "CREATE (:Made {x: 1})",
  };
  for (bool pipeline_only : {false, true}) {
    const bool saved = set_row_pipeline_only(pipeline_only);
    for (const std::string& text : statements) {
      SCOPED_TRACE(text);
      StatementLimits limits(~std::uint64_t{0});
      {
        auto r = run_limited(text, limits);
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
      }
      EXPECT_EQ(limits.memory_in_use(), 0u);
    }
    set_row_pipeline_only(saved);
  }
}

TEST_F(QueryLimitsTest, TheDatabaseAppliesItsBudgetToEveryStatement) {
  EXPECT_GT(db_->memory_budget(), 0u);
  // A whole result text past the budget fails as well; smaller ones pass.
  const std::string wide = "UNWIND range(1, 40000) AS x RETURN x, 'a text long enough to live on the heap'";
  ASSERT_TRUE(db_->query_json(wide, {}).has_value());
  setenv(value::kMemoryLimitVariable, "1", 1);
  auto small = Database::open(tmp_.path() + "/small", 1);
  unsetenv(value::kMemoryLimitVariable);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->memory_budget(), std::uint64_t{1} << 20);
  // A text this long runs on a thread of its own; it fails the same way.
  const std::string long_wide = wide + " AS t, '" + std::string(5000, 'x') + "' AS pad";
  for (const std::string& text : {wide, long_wide}) {
    auto r = small->query_json(text, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "execution error: out of memory");
  }
  EXPECT_EQ(*small->query_json("RETURN 1 AS a", {}),
            R"({"columns":["a"],"records":[{"values":[1]}],"statement_count":1})");
}

}  // namespace
}  // namespace kavrodb::query
