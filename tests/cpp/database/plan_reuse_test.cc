// A repeated reading statement runs the plan it was given before, until a
// commit may choose another: new data that makes an index seek worth it, a
// new constraint, or the other engine setting.
#include "cypher/query/plan_reuse.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../temp_db.h"
#include "database/database.h"
#include "cypher/query/plan_runs.h"
#include "cypher/query/query_entry.h"

namespace kavrodb::query {
namespace {

using database::Database;

constexpr const char* kLookup = "MATCH (p:Q) WHERE p.k = $k RETURN p.name";

class PlanReuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Database::open(tmp_.path() + "/db", 1);
    ASSERT_TRUE(db.has_value()) << db.error().text();
    db_.emplace(std::move(*db));
  }
  void TearDown() override { set_row_pipeline_only(false); }

  void write(const std::string& text) {
    auto r = db_->query_json(text, {});
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().text();
  }

  struct Ran {
    std::string json;
    std::string plan;      // explain's text of the tree that ran
    std::string explained;  // what explain printed just before
    std::uint64_t built;    // plans built for the run
  };
  Ran lookup(int k) {
    eval::Params params;
    params.emplace("k", value::JsonValue::from_i64(k));
    return run(kLookup, params);
  }
  Ran run(const std::string& text, const eval::Params& params = {}) {
    Ran ran;
    auto explained = db_->explain(text);
    EXPECT_TRUE(explained.has_value());
    if (explained) ran.explained = *explained;
    const std::uint64_t before = thread_plans_built();
    PlanWatch watch;
    auto r = db_->query_json(text, params);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    if (r) ran.json = *r;
    EXPECT_EQ(watch.runs().size(), 1u);
    if (!watch.runs().empty()) ran.plan = watch.runs().front().plan;
    ran.built = thread_plans_built() - before;
    return ran;
  }

  kavrodb::testing::TempDir tmp_{"plan-reuse"};
  std::optional<Database> db_;
};

TEST_F(PlanReuseTest, RepeatedRunsReuseThePlanWhileNothingIsCommitted) {
  write("UNWIND range(0, 9) AS i CREATE (:Q {k: i, name: 'q' + toString(i)})");
  const Ran first = lookup(3);
  EXPECT_EQ(first.built, 1u);
  for (int k : {3, 7, 42}) {
    const Ran again = lookup(k);
    EXPECT_EQ(again.built, 0u) << k;
    EXPECT_EQ(again.plan, first.plan) << k;
    EXPECT_EQ(again.plan, again.explained) << k;
    const std::string name = k < 10 ? "\"q" + std::to_string(k) + "\"" : "";
    if (k < 10) EXPECT_NE(again.json.find(name), std::string::npos) << again.json;
    else EXPECT_EQ(again.json.find("\"q"), std::string::npos) << again.json;
  }
}

// Before any :Q node exists the lookup scans the label; once nodes are
// written the same text seeks the index, and answers from it.
TEST_F(PlanReuseTest, ACommitThatMakesTheIndexUsableIsSeenByTheNextRun) {
  const Ran empty = lookup(3);
  EXPECT_EQ(empty.plan, empty.explained);
  EXPECT_EQ(empty.plan.find("NodeIndexScan"), std::string::npos) << empty.plan;
  EXPECT_EQ(empty.json.find("\"q3\""), std::string::npos);

  write("UNWIND range(0, 9) AS i CREATE (:Q {k: i, name: 'q' + toString(i)})");
  const Ran filled = lookup(3);
  EXPECT_EQ(filled.built, 1u);
  EXPECT_EQ(filled.plan, filled.explained);
  EXPECT_NE(filled.plan.find("NodeIndexScan"), std::string::npos) << filled.plan;
  EXPECT_NE(filled.json.find("\"q3\""), std::string::npos) << filled.json;
}

TEST_F(PlanReuseTest, SchemaStatementsAndTheEngineSwitchBuildANewPlan) {
  write("UNWIND range(0, 9) AS i CREATE (:Q {k: i, name: 'q' + toString(i)})");
  lookup(1);
  write("CREATE CONSTRAINT ON (n:Q) ASSERT n.k IS UNIQUE");
  const Ran constrained = lookup(1);
  EXPECT_EQ(constrained.built, 1u);
  EXPECT_EQ(constrained.plan, constrained.explained);
  EXPECT_NE(constrained.json.find("\"q1\""), std::string::npos);
  write("DROP CONSTRAINT ON (n:Q) ASSERT n.k IS UNIQUE");
  const Ran dropped = lookup(1);
  EXPECT_EQ(dropped.built, 1u);
  EXPECT_EQ(dropped.plan, dropped.explained);

  set_row_pipeline_only(true);
  const Ran pipeline = lookup(1);
  EXPECT_EQ(pipeline.built, 1u);
  EXPECT_EQ(pipeline.plan, pipeline.explained);
  EXPECT_NE(pipeline.json.find("\"q1\""), std::string::npos);
}

// After a commit the kept plan runs again only when every store read the
// optimiser made for it answers as before; a count read from the statistics
// that changed, or any index or constraint declared or dropped meanwhile,
// plans anew. Each run is checked against the same text planned afresh
// (trailing spaces make it another statement).
TEST_F(PlanReuseTest, AfterACommitThePlanIsKeptOnlyWhileWhatItReadIsUnchanged) {
  struct Case {
    const char* write;
    const char* query;
    bool planned_again;
  };
  const Case cases[] = {
      {"MATCH (p:Q {k: 3}) SET p.seen = 1", "MATCH (p:Q) WHERE p.k = 3 RETURN p.name", false},
      {"MATCH (p:Q {k: 3}) SET p.seen = 1", "MATCH (n:Q) RETURN count(n)", false},
      {"CREATE (:Q {k: 10, name: 'q10'})", "MATCH (n:Q) RETURN count(n)", true},
      {"MATCH (a:Q {k: 1}), (b:Q {k: 2}) CREATE (a)-[:R]->(b)", "MATCH ()-[r:R]->() RETURN count(r)", true},
      {"MATCH (a:Q {k: 1}) SET a:T", "MATCH (n:T) RETURN count(n)", true},
      {"MATCH (a:Q {k: 1}) SET a.seen = 2", "MATCH (a:T)-[:R]->(b:Q) RETURN count(*)", false},
      {"MATCH (b:Q {k: 2}) SET b:T", "MATCH (a:T)-[:R]->(b:T) RETURN count(*)", true},
      {"MATCH (p:Q) WHERE p.k > 6 SET p.w = p.k", "MATCH (p:Q) WHERE p.w = 7 RETURN p.name", true},
      {"CREATE INDEX FOR (n:Q) ON (n.name)", "MATCH (p:Q) WHERE p.k = 3 RETURN p.name", true},
      {"DROP INDEX FOR (n:Q) ON (n.name)", "MATCH (p:Q) WHERE p.k = 3 RETURN p.name", true},
  };
  write("UNWIND range(0, 9) AS i CREATE (:Q {k: i, name: 'q' + toString(i)})");
  std::string unshared;  // trailing spaces, a new count for each case
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.write) + " / " + c.query);
    run(c.query);
    write(c.write);
    const Ran kept = run(c.query);
    unshared += ' ';
    const Ran fresh = run(c.query + unshared);
    EXPECT_EQ(kept.built, c.planned_again ? 1u : 0u);
    EXPECT_EQ(fresh.built, 1u);
    EXPECT_EQ(kept.plan, kept.explained);
    EXPECT_EQ(kept.plan, fresh.plan);
    EXPECT_EQ(kept.json, fresh.json);
  }
}

// Two databases at the same commit number: a count answered from the
// statistics must not be carried from one to the other.
TEST_F(PlanReuseTest, APlanIsNotCarriedToAnotherDatabase) {
  kavrodb::testing::TempDir other_dir{"plan-reuse-other"};
  auto other = Database::open(other_dir.path() + "/db", 1);
  ASSERT_TRUE(other.has_value()) << other.error().text();
  write("UNWIND range(1, 2) AS i CREATE (:Q {k: i})");
  auto created = other->query_json("UNWIND range(1, 5) AS i CREATE (:Q {k: i})", {});
  ASSERT_TRUE(created.has_value());
  const char* count = "MATCH (n:Q) RETURN count(n)";
  for (int round = 0; round < 2; ++round) {
    auto here = db_->query_json(count, {});
    auto there = other->query_json(count, {});
    ASSERT_TRUE(here.has_value() && there.has_value());
    EXPECT_NE(here->find("[2]"), std::string::npos) << *here;
    EXPECT_NE(there->find("[5]"), std::string::npos) << *there;
  }
}

}  // namespace
}  // namespace kavrodb::query
