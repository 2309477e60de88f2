// The plan a driver runs, as the drivers report it: explain prints exactly
// the tree that ran, for reads and writes under both engine settings, and
// which engine answered each shape of read query.
#include "cypher/query/plan_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../temp_db.h"
#include "database/database.h"
#include "cypher/query/query_entry.h"

namespace kavrodb::query {
namespace {

using database::Database;

class PlanRunsTest : public ::testing::Test {
 protected:
  // :P people with ids, names, ages and a next id; KNOWS between them; :T
  // tags; a triangle of R among :A nodes.
  static void SetUpTestSuite() {
    tmp_ = new kavrodb::testing::TempDir("plan-runs");
    auto db = Database::open(tmp_->path() + "/db", 1);
    ASSERT_TRUE(db.has_value()) << db.error().text();
    db_ = new Database(std::move(*db));
    for (const char* text : {
             "UNWIND range(0, 29) AS i CREATE (:P {id: i, name: 'p' + toString(i), age: i % 7, next: (i + 3) "
             "% 30})",
             "MATCH (a:P), (b:P) WHERE b.id = (a.id * 7 + 1) % 30 CREATE (a)-[:KNOWS]->(b)",
             "MATCH (a:P), (b:P) WHERE a.id < 5 AND b.id = a.id + 10 CREATE (a)-[:KNOWS]->(b)",
             "CREATE (:T {name: 'x'}), (:T {name: 'y'})",
             "CREATE (a:A {n: 1})-[:R]->(b:A {n: 2})-[:R]->(c:A {n: 3})-[:R]->(a)",
         }) {
      auto r = db_->query_json(text, {});
      ASSERT_TRUE(r.has_value()) << text << ": " << r.error().text();
    }
  }
  static void TearDownTestSuite() {
    delete db_;
    delete tmp_;
  }
  void TearDown() override { set_row_pipeline_only(false); }

  // Runs `text` under the engine switch `row_pipeline_only` and returns the
  // runs the drivers reported, after checking that the one run printed what
  // explain prints for the same text just before.
  std::vector<PlanWatch::Run> run(const std::string& text, bool row_pipeline_only) {
    set_row_pipeline_only(row_pipeline_only);
    auto explained = db_->explain(text);
    EXPECT_TRUE(explained.has_value()) << text;
    PlanWatch watch;
    auto r = db_->query_json(text, {});
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().text());
    EXPECT_EQ(watch.runs().size(), 1u) << text;
    if (explained && !watch.runs().empty()) {
      EXPECT_EQ(watch.runs().front().plan, *explained) << text;
    }
    return watch.runs();
  }

  static kavrodb::testing::TempDir* tmp_;
  static Database* db_;
};

kavrodb::testing::TempDir* PlanRunsTest::tmp_ = nullptr;
Database* PlanRunsTest::db_ = nullptr;

struct RunCase {
  const char* query;
  Engine engine;  // the engine that answers with the row-pipeline switch off
};

class ExplainShowsWhatRan : public PlanRunsTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(ExplainShowsWhatRan, UnderBothEngineSettings) {
  const auto& c = GetParam();
  const auto engine_on = run(c.query, false);
  if (!engine_on.empty()) {
    EXPECT_EQ(engine_on.front().engine, c.engine) << c.query;
  }
  const auto pipeline_only = run(c.query, true);
  if (!pipeline_only.empty()) {
    EXPECT_EQ(pipeline_only.front().engine, Engine::RowPipeline) << c.query;
  }
}

INSTANTIATE_TEST_SUITE_P(
    ReadsAndWrites, ExplainShowsWhatRan,
    ::testing::Values(
        // ORDER BY ... LIMIT: the column-batch shape, and shapes only the row
        // pipeline runs (a whole node returned, an expression key).
        RunCase{"MATCH (p:P) RETURN p.name ORDER BY p.age DESC, p.name LIMIT 3", Engine::ColumnBatch},
        RunCase{"MATCH (p:P) RETURN p.name AS name ORDER BY name DESC SKIP 1 LIMIT 2", Engine::ColumnBatch},
        RunCase{"MATCH (p:P) RETURN p ORDER BY p.age, p.id LIMIT 2", Engine::RowPipeline},
        RunCase{"MATCH (p:P)-[:KNOWS]->(q) RETURN p.name, q.name ORDER BY q.age * -1, p.id LIMIT 4",
                Engine::RowPipeline},
        // OPTIONAL MATCH per row.
        RunCase{"MATCH (p:P) OPTIONAL MATCH (p)-[:KNOWS]->(f) RETURN p.name, f.name", Engine::RowPipeline},
        RunCase{"UNWIND [1, 2, 99] AS i OPTIONAL MATCH (p:P {id: i}) RETURN i, p.name", Engine::RowPipeline},
        // Seeks.
        RunCase{"MATCH (p:P) WHERE p.id = 2 RETURN p.name", Engine::ColumnBatch},
        RunCase{"MATCH (p) WHERE id(p) = 0 RETURN p.name", Engine::ColumnBatch},
        RunCase{"MATCH (p:P) WHERE p.age >= 5 RETURN p.name", Engine::ColumnBatch},
        RunCase{"MATCH (p:P), (q:P) WHERE q.id = p.next RETURN p.name, q.name", Engine::RowPipeline},
        // Counts.
        RunCase{"MATCH (p:P) RETURN count(*) AS n", Engine::RowPipeline},
        RunCase{"MATCH (p:P)-[:KNOWS]->(q) RETURN count(*) AS n", Engine::RowPipeline},
        RunCase{"MATCH (p:P)-[:KNOWS]->(q) RETURN q.name, count(*) AS n", Engine::RowPipeline},
        RunCase{"MATCH (a)-[:R]->(b)-[:R]->(c)-[:R]->(a) RETURN count(*) AS n", Engine::RowPipeline},
        RunCase{"MATCH (p:P) RETURN p.age, count(*) AS n", Engine::ColumnBatch},
        // Writes.
        RunCase{"MATCH (p:P) WITH p ORDER BY p.age DESC, p.id LIMIT 2 SET p.top = true RETURN p.name",
                Engine::RowPipeline},
        RunCase{"UNWIND [1, 2] AS i MATCH (p:P {id: i}) SET p.hit = i", Engine::RowPipeline},
        RunCase{"MATCH (p:P) OPTIONAL MATCH (p)-[:KNOWS]->(f) WITH p, count(f) AS n SET p.friends = n",
                Engine::RowPipeline},
        RunCase{"MATCH (t:T) WITH t MATCH (p:P) WHERE p.id = 3 MERGE (p)-[:TAGGED]->(t)",
                Engine::RowPipeline}));

// The drivers' count of answers follows every statement, whatever shape.
TEST_F(PlanRunsTest, CountsFollowTheAnsweringEngine) {
  const std::uint64_t batch = plans_run(Engine::ColumnBatch), rows = plans_run(Engine::RowPipeline);
  run("MATCH (p:P) RETURN p.name ORDER BY p.name LIMIT 1", false);
  run("MATCH (p:P) RETURN p LIMIT 1", false);
  EXPECT_EQ(plans_run(Engine::ColumnBatch), batch + 1);
  EXPECT_EQ(plans_run(Engine::RowPipeline), rows + 1);
}

// A write statement with a MATCH part runs that part's plan from the same
// chain: the match's rows, no projection over them.
TEST_F(PlanRunsTest, AWriteStatementRunsItsMatchPartsPlan) {
  for (const bool pipeline_only : {false, true}) {
    set_row_pipeline_only(pipeline_only);
    PlanWatch watch;
    ASSERT_TRUE(db_->query_json("MATCH (p:P) WHERE p.id = 5 SET p.z = 1", {}).has_value());
    ASSERT_EQ(watch.runs().size(), 1u);
    EXPECT_EQ(watch.runs().front().engine, Engine::RowPipeline);
    EXPECT_EQ(watch.runs().front().plan, "NodeIndexScan p:P.id = 5\n");
  }
}

// The column-batch engine per query shape, through the driver: a rewrite
// of the chain that took a shape away from the engine shows here.
struct ShapeCase {
  const char* query;
  bool column_batch;
};

class EngineChoice : public PlanRunsTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(EngineChoice, PerShape) {
  const auto& c = GetParam();
  const auto runs = run(c.query, false);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs.front().engine, c.column_batch ? Engine::ColumnBatch : Engine::RowPipeline) << c.query;
}

INSTANTIATE_TEST_SUITE_P(
    ColumnBatchShapes, EngineChoice,
    ::testing::Values(
        // Projections, ORDER BY, SKIP / LIMIT, DISTINCT.
        ShapeCase{"MATCH (p:P) RETURN p.name, p.age", true},
        ShapeCase{"MATCH (p:P) RETURN p.name ORDER BY p.age", true},
        ShapeCase{"MATCH (p:P) RETURN p.name ORDER BY p.age DESC, p.id SKIP 2 LIMIT 5", true},
        ShapeCase{"MATCH (p:P) RETURN p.name AS n ORDER BY n LIMIT 5", true},
        ShapeCase{"MATCH (p:P)-[:KNOWS]->(q) RETURN DISTINCT q.age ORDER BY q.age LIMIT 3", true},
        ShapeCase{"MATCH (p:P) RETURN p.name LIMIT 2", false}, ShapeCase{"MATCH (p:P) RETURN p", false},
        ShapeCase{"MATCH (p:P) RETURN p.age + 1 AS a", false}, ShapeCase{"MATCH (p:P) RETURN *", false},
        // Leaves and stage filters.
        ShapeCase{"MATCH (p:P) WHERE p.id = 4 RETURN p.name", true},
        ShapeCase{"MATCH (p:P) WHERE p.age < 3 RETURN p.name", true},
        ShapeCase{"MATCH (p) WHERE id(p) = 1 RETURN p.name", true},
        ShapeCase{"MATCH (p:P)-[:KNOWS]->(q) WHERE p.age < q.age RETURN q.name", true},
        ShapeCase{"MATCH (p:P) WHERE toUpper(p.name) = 'P1' RETURN p.name", false},
        // Patterns.
        ShapeCase{"MATCH (p:P)-[:KNOWS]->(q)-[:KNOWS]->(r) RETURN r.name", false},  // one type twice
        ShapeCase{"MATCH (p:P)-[:KNOWS*1..2]->(q) RETURN q.name", false},
        ShapeCase{"MATCH (p:P)-[:KNOWS]-(q) RETURN q.name", false},
        ShapeCase{"OPTIONAL MATCH (p:P {id: 1}) RETURN p.name", false},
        ShapeCase{"MATCH (p:P), (q:P) WHERE q.id = p.next RETURN q.name", false},
        // Aggregates.
        ShapeCase{"MATCH (p:P) RETURN p.age, count(*) AS n, max(p.id) AS m", true},
        ShapeCase{"MATCH (p:P) RETURN p.age % 3 AS k, count(*) AS n", true},
        // Grouped by the first node: the engine's fused expand-and-count;
        // by the last: the optimiser's grouped degree, a row-pipeline leaf.
        ShapeCase{"MATCH (p:P)-[k:KNOWS]->(q) RETURN p.age, count(*) AS n", true},
        ShapeCase{"MATCH (p:P)-[:KNOWS]->(q:P) WHERE q.age > 2 RETURN p.age, count(q) AS n", true},
        ShapeCase{"MATCH (p:P)-[:KNOWS]->(q) RETURN q.age, count(*) AS n", false},
        ShapeCase{"MATCH (p:P) RETURN count(*) AS n", false},  // from the stored counts
        ShapeCase{"MATCH (p:P) RETURN count(p.name) AS n", true},
        // Whole-label aggregates over the column cells.
        ShapeCase{"MATCH (p:P) RETURN avg(p.age) AS a", true},
        ShapeCase{"MATCH (p:P) RETURN sum(p.age), min(p.age), max(p.age)", true},
        ShapeCase{"MATCH (p:P) RETURN p.age, count(*) AS c ORDER BY c DESC, p.age LIMIT 3", true}));

}  // namespace
}  // namespace kavrodb::query
