// The column-batch engine against the row pipeline on the same optimised
// plans: which shapes it takes, that what it takes gives the pipeline's
// records (or error), and the cases where it must hand over (type names
// shared between hops, key cardinalities past 64 bits, the id budget).
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <tuple>

#include "columns/property_lookup.h"
#include "cypher/exec/vectorized/batch_match.h"
#include "cypher/exec/vectorized/batch_output.h"
#include "cypher/exec/vectorized/batch_plan.h"
#include "cypher/exec/read_operators.h"
#include "cypher/exec/store_reader.h"
#include "cypher/exec/vectorized/vectorized.h"
#include "../exec/exec_fixture.h"
#include "graph/rebuild.h"

namespace kavrodb::exec::testing {
namespace {

using vectorized::BatchPlan;
using vectorized::IdColumn;
using vectorized::Mode;

// The records of one run as compact JSON, or its error.
std::string records_text(const ExecResult<std::vector<std::vector<JsonValue>>>& r) {
  // An error becomes text too, so one string comparison covers a run where both sides must fail
  // with the same message.
  if (!r) return "error: " + r.error();
  std::string out;
  for (const auto& record : *r) {
    // Records follow each other without a separator, as in [2][3], and no records give an empty
    // string. The JSON text keeps 1 and 1.0 apart, so a comparison also notices a changed number
    // kind.
    out += "[";
    for (std::size_t i = 0; i < record.size(); ++i) out += (i ? "," : "") + value::to_json(record[i]);
    out += "]";
  }
  return out;
}

// Runs one plan through both executors in the same read transaction and keeps the two results as
// text. The items come from query_, which belongs to the text planned last, so a plan given to
// both_on must stem from that text.
class VectorizedTest : public ExecFixture {
 protected:
  // An engine error counts as accepted. When accepted is false the engine handed the plan over,
  // and its text stays empty.
  struct Outcome {
    bool accepted = false;
    std::string engine;    // records or error of the engine, when accepted
    std::string pipeline;  // records or error of the row pipeline
  };

  // The optimised plan (without the counting rewrites) and the query.
  plan::PlanOp planned(std::string_view text) {
    // A text that does not plan is recorded as a failure and an empty plan goes back, so the
    // calling test runs on to its own checks.
    std::string error;
    auto plan = plan_of(text, &error);
    EXPECT_TRUE(plan.has_value()) << text << ": " << error;
    return plan ? std::move(*plan) : plan::PlanOp();
  }

  // The plan is stored in the fixture because a BatchPlan points at the Expand nodes of the plan
  // it was made from. The next call of recognised or both replaces plan_, so read what is needed
  // from the result before that.
  std::optional<BatchPlan> recognised(std::string_view text) {
    plan_ = planned(text);
    return vectorized::recognise(plan_, query_.items);
  }

  Outcome both(std::string_view text, const eval::Params& params = {}) {
    plan_ = planned(text);
    return both_on(plan_, params);
  }

  // Tells three results of execute apart: an error, records, or an empty optional, which means the
  // engine declined. The pipeline runs in either case, so a test can check its answer even when
  // the engine hands over.
  Outcome both_on(const plan::PlanOp& plan, const eval::Params& params = {}) {
    Outcome out;
    // Both sides read through this one transaction, so a difference cannot come from a commit that
    // landed between the two runs.
    auto txn = read_txn();
    SchemaRef schema = read::row_schema_of(plan);
    auto engine = vectorized::execute(txn, plan, query_.items, params, schema);
    if (!engine) {
      out.accepted = true;
      out.engine = "error: " + engine.error();
    } else if (*engine) {
      out.accepted = true;
      out.engine = records_text(**engine);
      // The records come back from execute with duplicates still in them when the query is
      // DISTINCT, so they are removed here before the texts are compared.
      if (query_.distinct) {
        // The driver's RETURN DISTINCT: later duplicates go.
        std::vector<std::string> seen;
        std::vector<std::vector<JsonValue>> kept;
        // The first of equal records is kept, which leaves the order of the rest unchanged. A
        // record is moved out only after its key has been built from it.
        for (auto& r : **engine) {
          std::string key;
          // The separator byte keeps neighbouring values apart: without it the records 1, 23 and
          // 12, 3 would have the same key.
          for (const auto& v : r) key += value::to_json(v) + "\x01";
          if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
          seen.push_back(key);
          kept.push_back(std::move(r));
        }
        out.engine = records_text(kept);
      }
    }
    StoreReader reader(txn);
    auto rows = read::run_row_pipeline(txn, plan, params, schema, nullptr);
    value::MemoryCharge held;
    if (!rows) out.pipeline = "error: " + rows.error();
    else out.pipeline = records_text(read::build_result_records(reader, query_.items, *rows, held));
    return out;
  }

  // A small graph: :A people with names and ages, :B things, R/S/T links,
  // a self-loop and parallel relationships.
  void small_graph() {
    // The values are chosen for their kinds: 30 with 30.0 and 1 with 1.0 are equal numbers written
    // differently, "10" is a string beside the number 9, and the last node has no age. The third
    // node carries both labels, which gives the n:A:B query a match.
    const auto a1 = node({"A"}, R"({"name": "ann", "age": 30, "k": 1})");
    const auto a2 = node({"A"}, R"({"name": "bob", "age": 30.0, "k": 1.0})");
    const auto a3 = node({"A", "B"}, R"({"name": "cy", "age": "10", "k": "x"})");
    const auto b1 = node({"B"}, R"({"name": "bolt", "age": 9})");
    const auto b2 = node({"B"}, R"({"name": "nut"})");
    // Two relationships of one type between the same nodes must count as two matches, so this pair
    // shows up twice in records and adds 2 to a count.
    edge(a1, b1, "R", R"({"w": 1})");
    edge(a1, b1, "R", R"({"w": 2})");
    edge(a1, a2, "R", R"({"w": 3})");
    edge(a2, b2, "R", R"({"w": 4})");
    // The self-loop makes one node both source and target of a hop.
    edge(a3, a3, "R", R"({"w": 5})");
    edge(b1, b2, "S", R"({})");
    edge(b1, a1, "S", R"({})");
    edge(a2, b1, "S", R"({})");
    edge(b2, a3, "T", R"({})");
    edge(a1, a3, "T", R"({})");
  }

  // Owns the plan that BatchPlan values from recognised point into.
  plan::PlanOp plan_;
};

// Fused means that the last hop and the aggregate over it run as one counting step. Accept means
// the engine takes the query without that step.
enum class Expect { Decline, Accept, Fused };

struct RecognitionCase {
  const char* query;
  Expect expect;
};

class RecognitionTable : public VectorizedTest, public ::testing::WithParamInterface<RecognitionCase> {};

// Recognition looks at the plan alone, while execute may still hand over because of the data, such
// as a large fan-out. This graph is small enough that both must give the same decision. The fused
// flag is read before both is called, since that call replaces the plan.
TEST_P(RecognitionTable, DecidesAndAgreesWithThePipeline) {
  small_graph();
  const auto& c = GetParam();
  auto bp = recognised(c.query);
  EXPECT_EQ(bp.has_value(), c.expect != Expect::Decline) << c.query;
  if (bp) {
    EXPECT_EQ(bp->fused, c.expect == Expect::Fused) << c.query;
  }
  Outcome o = both(c.query);
  EXPECT_EQ(o.accepted, c.expect != Expect::Decline) << c.query;
  if (o.accepted) {
    EXPECT_EQ(o.engine, o.pipeline) << c.query;
  }
}

// Many declined queries differ in one point from an accepted one: LIMIT is taken with ORDER BY but
// not alone, six hops but not seven, R then S but not R then R. A relationship may serve one hop
// of a match only, and hops without a common type cannot pick the same one. The fused rows count
// over the last hop, grouped by properties of its source. Grouping by m.name, or summing r.w,
// loses the fusion but not the engine.
INSTANTIATE_TEST_SUITE_P(
    Shapes, RecognitionTable,
    ::testing::Values(
        // The top of the tree.
        RecognitionCase{"MATCH (n:A) RETURN n.name ORDER BY n.name LIMIT 2", Expect::Accept},
        RecognitionCase{"MATCH (n:A) RETURN n.name LIMIT 2", Expect::Decline},
        RecognitionCase{"MATCH (n:A) RETURN n.name SKIP 1", Expect::Decline},
        RecognitionCase{"MATCH (n:A) RETURN n.name AS x, n.age ORDER BY x DESC, n.age SKIP 1 LIMIT 5",
                        Expect::Accept},
        RecognitionCase{"MATCH (n) RETURN n.name ORDER BY n.age", Expect::Accept},
        RecognitionCase{"MATCH (n) RETURN n.name ORDER BY n.name + 'x'", Expect::Decline},
        // Outputs the engine does not render.
        RecognitionCase{"MATCH (n:A) RETURN n", Expect::Decline},
        RecognitionCase{"MATCH (n)-[r:R]->(m) RETURN r.w", Expect::Decline},
        RecognitionCase{"MATCH (n:A) RETURN n.age + 1", Expect::Decline},
        // Patterns.
        RecognitionCase{"OPTIONAL MATCH (n:A) RETURN n.name", Expect::Decline},
        RecognitionCase{"MATCH (n)-[:R]-(m) RETURN m.name", Expect::Decline},
        RecognitionCase{"MATCH (n)-[:R*1..2]->(m) RETURN m.name", Expect::Decline},
        RecognitionCase{"MATCH (n)-[:R]->(m)-[:S]->(n) RETURN n.name", Expect::Decline},
        RecognitionCase{"MATCH (n)-->(m) RETURN m.name", Expect::Accept},
        RecognitionCase{"MATCH (n)<-[:S]-(m) RETURN n.name, m.name", Expect::Accept},
        RecognitionCase{"MATCH (n)-[:R]->(m)-->(k) RETURN k.name", Expect::Decline},
        RecognitionCase{"MATCH (n)-[:R]->(m)-[:R]->(k) RETURN k.name", Expect::Decline},
        RecognitionCase{"MATCH (n)-[:R]->(m)-[:S]->(k) RETURN n.name, k.name", Expect::Accept},
        // Type names shared between hops, however written.
        RecognitionCase{"MATCH (n)-[:R]->(m)-[:R|R]->(k) RETURN k.name", Expect::Decline},
        RecognitionCase{"MATCH (n)-[:R|S]->(m)<-[:S|T]-(k) RETURN k.name", Expect::Decline},
        RecognitionCase{"MATCH (n)-[:R]->(m)-[:S| R]->(k) RETURN k.name", Expect::Decline},
        RecognitionCase{"MATCH (n)-[:R|T]->(m)<-[:S]-(k) RETURN k.name", Expect::Accept},
        // Six hops, seven hops.
        RecognitionCase{"MATCH (a)-[:R]->(b)-[:S]->(c)-[:T]->(d)-[:U]->(e)-[:V]->(f)-[:W]->(g) RETURN g.name",
                        Expect::Accept},
        RecognitionCase{
            "MATCH (a)-[:R]->(b)-[:S]->(c)-[:T]->(d)-[:U]->(e)-[:V]->(f)-[:W]->(g)-[:X]->(h) RETURN h.name",
            Expect::Decline},
        // Filters.
        RecognitionCase{"MATCH (n)-[:R]->(m) WHERE n.age < m.age RETURN m.name", Expect::Accept},
        RecognitionCase{"MATCH (n:A) WHERE 5 > n.age RETURN n.name", Expect::Accept},
        RecognitionCase{"MATCH (n:A) WHERE n.age + 1 > 5 RETURN n.name", Expect::Decline},
        RecognitionCase{"MATCH (n) WHERE toUpper(n.name) = 'ANN' RETURN n.name", Expect::Decline},
        RecognitionCase{"MATCH (n) WHERE id(n) = 1 RETURN n.name", Expect::Accept},  // an id seek
        RecognitionCase{"MATCH (n)-[r:R]->(m) WHERE r.w > 1 RETURN m.name", Expect::Decline},
        RecognitionCase{"MATCH (n:A:B) RETURN n.name", Expect::Accept},
        // DISTINCT.
        RecognitionCase{"MATCH (n)-[:R]->(m) RETURN DISTINCT m.name ORDER BY m.name LIMIT 2", Expect::Accept},
        RecognitionCase{"MATCH (n)-[:R]->(m) RETURN DISTINCT m.name", Expect::Accept},
        RecognitionCase{"MATCH (n)-[:R]->(m) RETURN DISTINCT m.name, count(*) ORDER BY m.name LIMIT 2",
                        Expect::Decline},
        // Aggregates.
        RecognitionCase{"MATCH (n:A) RETURN n.age, count(*) ORDER BY n.age", Expect::Accept},
        RecognitionCase{"MATCH (n)-[:R]->(m) RETURN n.name, count(*) AS c ORDER BY c DESC LIMIT 1",
                        Expect::Fused},
        RecognitionCase{"MATCH (n)-[:R]->(m) RETURN m.name, count(*)", Expect::Accept},
        RecognitionCase{"MATCH (n)-[:R]->(m:B) WHERE m.age > 1 RETURN n.k, count(m.age)", Expect::Fused},
        RecognitionCase{"MATCH (n)-[:R]->(m) RETURN n.k, count(DISTINCT m)", Expect::Decline},
        RecognitionCase{"MATCH (n)-[r:R]->(m) RETURN n.k, sum(r.w), collect(m.name)", Expect::Accept},
        RecognitionCase{"MATCH (n:A) RETURN n.age + 1 AS k, count(*)", Expect::Accept},
        RecognitionCase{"MATCH (n:A) RETURN n, count(*)", Expect::Decline},
        RecognitionCase{"MATCH (n:A) WITH n.k AS k, count(*) AS c RETURN k, c ORDER BY c DESC, k LIMIT 1",
                        Expect::Accept}));

// Shows that the refusal comes from the place of the Limit: the plan is accepted as planned and
// declined once the Sort is taken out, with everything else as before.
TEST_F(VectorizedTest, LimitMustStandOverASort) {
  small_graph();
  plan_ = planned("MATCH (n:A) RETURN n.name ORDER BY n.name LIMIT 2");
  auto& limit = plan_.as<plan::PlanOp::Limit>();
  ASSERT_TRUE(vectorized::recognise(plan_, query_.items).has_value());
  // Limit straight over the Project.
  plan::PlanOp project = std::move(*limit.input->as<plan::PlanOp::Sort>().input);
  // The Project had to be moved into a local first, because this assignment destroys the Sort that
  // owned it.
  limit.input = syntax::Box<plan::PlanOp>(std::move(project));
  EXPECT_FALSE(vectorized::recognise(plan_, query_.items).has_value());
}

TEST_F(VectorizedTest, OutputNamesMustMatchTheReturnItems) {
  small_graph();
  plan_ = planned("MATCH (n:A) RETURN n.name, n.age");
  ASSERT_TRUE(vectorized::recognise(plan_, query_.items).has_value());
  // A copy, so that the second change below starts from the accepted plan again.
  auto renamed = plan_;
  renamed.as<plan::PlanOp::Project>().items[0].name = "other";
  EXPECT_FALSE(vectorized::recognise(renamed, query_.items).has_value());
  auto twice = plan_;
  twice.as<plan::PlanOp::Project>().items[1] = twice.as<plan::PlanOp::Project>().items[0];
  // The return items are duplicated in the same way, so plan and items still agree by name. What
  // is left to refuse is that two outputs carry one name.
  auto items = query_.items;
  items[1] = items[0];
  EXPECT_FALSE(vectorized::recognise(twice, items).has_value());
}

// The Distinct stands between Sort and Project here. Its keys are first removed and then set to a
// column that is not an output, and either change must end the recognition.
TEST_F(VectorizedTest, DistinctKeysMustBeTheOutputNames) {
  small_graph();
  plan_ = planned("MATCH (n)-[:R]->(m) RETURN DISTINCT m.name ORDER BY m.name LIMIT 2");
  ASSERT_TRUE(vectorized::recognise(plan_, query_.items).has_value());
  auto& distinct =
      plan_.as<plan::PlanOp::Limit>().input->as<plan::PlanOp::Sort>().input->as<plan::PlanOp::Distinct>();
  // The reference points into plan_, which is changed in place, so both recognitions below see the
  // edited node.
  distinct.keys.reset();
  EXPECT_FALSE(vectorized::recognise(plan_, query_.items).has_value());
  distinct.keys = std::vector<std::string>{"n.name"};
  EXPECT_FALSE(vectorized::recognise(plan_, query_.items).has_value());
}

TEST_F(VectorizedTest, OrderTiesSkipAndLimit) {
  // The five nodes tie on v, so an order by v must leave them as they were scanned, i from 0 to 4,
  // descending or not. Any other order among ties would show up in the records.
  for (int i = 0; i < 5; ++i) node({"P"}, R"({"v": 1, "i": )" + std::to_string(i) + "}");
  for (const char* q :
       {"MATCH (n:P) RETURN n.i ORDER BY n.v", "MATCH (n:P) RETURN n.i ORDER BY n.v DESC",
        "MATCH (n:P) RETURN n.i ORDER BY n.v SKIP 2 LIMIT 2",
        "MATCH (n:P) RETURN n.i ORDER BY n.i DESC SKIP 2 LIMIT 2",
        "MATCH (n:P) RETURN n.i ORDER BY n.v SKIP 7 LIMIT 2",
        "MATCH (n:P) RETURN n.i ORDER BY n.v SKIP 9223372036854775807 LIMIT 9223372036854775807",
        "MATCH (n:P) RETURN n.i ORDER BY n.v SKIP 1 LIMIT 9223372036854775807",
        "MATCH (n:P) RETURN n.v, count(*) ORDER BY n.v SKIP 1 LIMIT 9223372036854775807"}) {
    // The large windows test the sum of skip and limit. Twice 9223372036854775807 is 2^64 - 2,
    // which fits an unsigned 64-bit number but not a signed one, and 1 plus that limit is already
    // 2^63. SKIP 7 goes past the five rows and must give none.
    Outcome o = both(q);
    EXPECT_TRUE(o.accepted) << q;
    EXPECT_EQ(o.engine, o.pipeline) << q;
  }
  // The tied rows stay 0, 1, 2, 3, 4; two are skipped and two kept.
  EXPECT_EQ(both("MATCH (n:P) RETURN n.i ORDER BY n.v SKIP 2 LIMIT 2").engine, "[2][3]");
}

TEST_F(VectorizedTest, GroupsInKeyTextOrderAndNumbersShareGroups) {
  node({"G"}, R"({"k": "10"})");
  node({"G"}, R"({"k": 9})");
  node({"G"}, R"({"k": 10})");
  node({"G"}, R"({"k": 1.0})");
  node({"G"}, R"({"k": 1})");
  Outcome o = both("MATCH (n:G) RETURN n.k, count(*)");
  EXPECT_TRUE(o.accepted);
  EXPECT_EQ(o.engine, o.pipeline);
  // Groups are ordered by the bytes of the key's JSON text: the quote of "10" sorts before digits,
  // then 1.0 before 10 because the dot sorts before 0, then 9. The numbers 1.0 and 1 form one
  // group of two, shown with the value met first, while the string "10" and the number 10 stay
  // apart.
  EXPECT_EQ(o.engine, R"(["10",1][1.0,2][10,1][9,1])");
  // count(*) on no match: one row without keys, none with keys.
  EXPECT_EQ(both("MATCH (n:None) RETURN count(*)").engine, "[0]");
  // Without keys an aggregate has one group even over no rows; with keys a group needs a row to
  // come from.
  EXPECT_EQ(both("MATCH (n:None) RETURN n.k, count(*)").engine, "");
}

TEST_F(VectorizedTest, FiltersOverStringsAndMissingValues) {
  // A string, a missing value, an equal number and a smaller float: each takes a different way
  // through a comparison with 5. The property n tells which rows survived.
  node({"F"}, R"({"age": "five", "n": 1})");
  node({"F"}, R"({"n": 2})");
  node({"F"}, R"({"age": 5, "n": 3})");
  node({"F"}, R"({"age": 4.5, "n": 4})");
  for (const char* q :
       {"MATCH (n:F) WHERE n.age = 5 RETURN n.n", "MATCH (n:F) WHERE n.age <> 5 RETURN n.n",
        "MATCH (n:F) WHERE n.age < 5 RETURN n.n", "MATCH (n:F) WHERE 5 > n.age RETURN n.n",
        "MATCH (n:F) WHERE n.age >= $p RETURN n.n", "MATCH (n:F) WHERE n.age <= $missing RETURN n.n"}) {
    eval::Params params;
    // The name missing is left out of the parameters, so the last query compares how the two sides
    // deal with an absent one, be it by records or by an error.
    params.emplace("p", JsonValue::from_i64(5));
    Outcome o = both(q, params);
    EXPECT_TRUE(o.accepted) << q;
    EXPECT_EQ(o.engine, o.pipeline) << q;
  }
  // The string cannot be ordered against 5 and the missing age gives null, so neither row passes.
  EXPECT_EQ(both("MATCH (n:F) WHERE n.age < 5 RETURN n.n").engine, "[4]");
  // A string is different from 5 and passes, but a missing age still gives null and drops the row.
  EXPECT_EQ(both("MATCH (n:F) WHERE n.age <> 5 RETURN n.n").engine, "[1][4]");
}

TEST_F(VectorizedTest, BoundsRuleOutWithoutReadingProperties) {
  for (int i = 10; i < 20; ++i) node({"H"}, R"({"age": )" + std::to_string(i) + "}");
  // Build the node columns so the histogram answers.
  {
    // The block ends this transaction before the test opens its own. What the call returns is
    // dropped at once; the built columns stay in the cache.
    auto txn = read_txn();
    ASSERT_TRUE(
        columns::lock_current(*g().store, *g().node_columns, columns::Entity::Node, txn.txn()).has_value());
  }
  auto txn = read_txn();
  StoreReader reader(txn);
  eval::Params params;
  SchemaRef schema = std::make_shared<eval::RowSchema>();
  const PullContext pull{g(), txn, reader, params, schema, nullptr};
  const vectorized::BatchContext ctx{pull};
  const syntax::Expr five = syntax::Expr::integer(5);
  vectorized::StagePredicate pred;
  pred.op = syntax::BinOp::Lt;
  // An operand is either a variable with a property or a pointer to an expression. The pointer
  // does not own it, so five must live as long as the predicate.
  pred.left = vectorized::StageOperand{"n", "age", nullptr};
  pred.right = vectorized::StageOperand{{}, {}, &five};
  // Names the batch columns by position: nodes[0] holds the ids bound to n.
  const std::vector<std::string> names{"n"};
  // An id no node has: a property read would fail; the bounds decide first.
  vectorized::IdBatch batch;
  batch.nodes.push_back({999999});
  // The stored ages run from 10 to 19, so no row can be below 5. The batch is emptied in place and
  // the absent node is never looked up.
  ASSERT_TRUE(vectorized::filter_stage(ctx, pred, names, batch).has_value());
  EXPECT_EQ(batch.rows(), 0u);
  // <> is never decided by the bounds: the read happens and fails.
  pred.op = syntax::BinOp::Ne;
  // The first filter emptied the batch, so it is filled again for this check, and once more for
  // the next.
  batch.nodes = {{999999}};
  auto r = vectorized::filter_stage(ctx, pred, names, batch);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "node not found: 999999");
  // Property on the right: 5 > n.age is n.age < 5.
  pred.op = syntax::BinOp::Gt;
  // Only the sides are swapped. With Gt the predicate reads 5 > n.age, which has to be mirrored
  // before it is held against the bounds; taken as n.age > 5 it could not rule the row out.
  std::swap(pred.left, pred.right);
  batch.nodes = {{999999}};
  ASSERT_TRUE(vectorized::filter_stage(ctx, pred, names, batch).has_value());
  EXPECT_EQ(batch.rows(), 0u);
}

TEST_F(VectorizedTest, NumberColumnsFollowTheLookupRule) {
  // The columns i, f and m stand for integers, floats and mixed kinds. Node b lacks i and node c
  // lacks f, so a null cell sits beside filled ones.
  const auto a = node({"N"}, R"({"i": 3, "f": 0.5, "m": 1})");
  const auto b = node({"N"}, R"({"f": -0.0, "m": "x"})");
  const auto c = node({"N"}, R"({"i": -7, "m": 2.5})");
  const std::vector<std::string> names{"i", "f", "m", "nobody"};
  columns::ColumnCache& cache = *g().node_columns;
  // Opens a transaction for each call, so the read after the update below sees the new commit.
  const auto read = [&](std::span<const std::uint64_t> ids, bool floats = true) {
    auto txn = read_txn();
    StoreReader reader(txn);
    eval::Params params;
    SchemaRef schema = std::make_shared<eval::RowSchema>();
    const PullContext pull{g(), txn, reader, params, schema, nullptr};
    return read::number_columns(pull, ids, names, floats);
  };
  // No columns built and a batch the lookup would read directly: no cells,
  // nothing built, no miss counted (the caller's read counts it).
  const std::vector<std::uint64_t> few{a, b, c};
  const std::uint64_t misses = cache.misses.load();
  for (const auto& column : read(few)) EXPECT_FALSE(column.has_value());
  // The cache must look untouched: no columns, and the same miss count as before.
  EXPECT_EQ(cache.store, nullptr);
  EXPECT_EQ(cache.misses.load(), misses);
  // A batch past the direct-read limit builds the columns, as the read of
  // the values would.
  std::vector<std::uint64_t> many;
  while (many.size() <= columns::kDirectBatchLimit) many.insert(many.end(), few.begin(), few.end());
  // The batch repeats a, b, c until it is just past the limit, so cells 0, 1 and 2 belong to those
  // three nodes in that order.
  auto cells = read(many);
  ASSERT_NE(cache.store, nullptr);
  ASSERT_TRUE(cells[0].has_value());
  EXPECT_TRUE(cells[0]->is_int);
  EXPECT_EQ(cells[0]->ints[0], 3);
  // A missing value is marked by its flag, and the cell in ints has no meaning at that place.
  EXPECT_EQ(cells[0]->null[1], 1);
  EXPECT_EQ(cells[0]->ints[2], -7);
  ASSERT_TRUE(cells[1].has_value());
  EXPECT_FALSE(cells[1]->is_int);
  EXPECT_EQ(cells[1]->floats[0], 0.5);
  // The sign is tested by itself because -0.0 equals 0.0, so a plain comparison would not notice
  // its loss.
  EXPECT_TRUE(std::signbit(cells[1]->floats[1]));
  EXPECT_EQ(cells[1]->null[2], 1);
  EXPECT_FALSE(cells[2].has_value());  // mixed kinds: the caller reads values
  const auto ints_only = read(many, false);
  EXPECT_TRUE(ints_only[0].has_value());
  EXPECT_FALSE(ints_only[1].has_value());  // floats not asked for
  ASSERT_TRUE(cells[3].has_value());   // nobody has it: null integers
  EXPECT_TRUE(cells[3]->is_int);
  // There is one flag for each id asked for, repeats included, not one for each distinct node.
  EXPECT_EQ(cells[3]->null, std::vector<char>(many.size(), 1));
  // Columns behind the commit are brought up to it, for a few ids too.
  auto r = graph::write_transaction(g(), [&](graph::WriteTxn& w) {
    return w.set_node_properties(b, json(R"({"i": 12})"));
  });
  ASSERT_TRUE(r.has_value());
  // Three ids are below the direct-read limit, and the first read of them gave no cells. Now that
  // columns exist they are used, and they must show the 12 that was just written.
  cells = read(few);
  ASSERT_TRUE(cells[0].has_value());
  EXPECT_EQ(cells[0]->ints[1], 12);
  // An id without a row: no cells at all (the caller's read reports it).
  const std::vector<std::uint64_t> missing{a, 999999};
  // One unknown id empties the answer for the other id as well, so the caller never gets cells for
  // part of a batch.
  for (const auto& column : read(missing)) EXPECT_FALSE(column.has_value());
}

TEST_F(VectorizedTest, LabelTestsByLookupAndByScanAgree) {
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 6; ++i)
    ids.push_back(node(i % 2 ? std::vector<std::string>{"L"} : std::vector<std::string>{}, "{}"));
  // The nodes at odd positions, 1, 3 and 5, carry L, which is where the count of three used below
  // comes from.
  auto txn = read_txn();
  StoreReader reader(txn);
  eval::Params params;
  SchemaRef schema = std::make_shared<eval::RowSchema>();
  const PullContext pull{g(), txn, reader, params, schema, nullptr};
  const vectorized::BatchContext ctx{pull};
  vectorized::StagePredicate pred;
  // Marks the predicate as a label test, which uses the variable and the label and leaves the
  // comparison operands unset.
  pred.is_label = true;
  pred.variable = "n";
  pred.label = "L";
  const std::vector<std::string> names{"n"};
  // Two rows (fewer than the label's three nodes): per-id lookups; eight
  // rows: the label's nodes. A repeated id is judged alike every time.
  vectorized::IdBatch few;
  few.nodes = {{ids[1], ids[1]}};
  ASSERT_TRUE(vectorized::filter_stage(ctx, pred, names, few).has_value());
  // A repeated id stays repeated: the batch holds one row per match, and dropping one would lose a
  // record.
  EXPECT_EQ(few.nodes[0], (IdColumn{ids[1], ids[1]}));
  vectorized::IdBatch many;
  many.nodes = {{ids[0], ids[1], ids[2], ids[3], ids[3], ids[4], ids[5], ids[0]}};
  ASSERT_TRUE(vectorized::filter_stage(ctx, pred, names, many).has_value());
  // The survivors keep the batch order and the doubled third node. The unlabelled nodes go,
  // including the one that appears both first and last.
  EXPECT_EQ(many.nodes[0], (IdColumn{ids[1], ids[3], ids[3], ids[5]}));
  pred.label = "Nobody";
  // No node has this label, so the four rows left by the previous call all go. The empty batch is
  // then reused for the next check.
  ASSERT_TRUE(vectorized::filter_stage(ctx, pred, names, many).has_value());
  EXPECT_EQ(many.rows(), 0u);
  // An empty batch passes a test of a variable that is not there.
  pred.variable = "zz";
  ASSERT_TRUE(vectorized::filter_stage(ctx, pred, names, many).has_value());
  few.nodes = {{ids[1]}};
  auto r = vectorized::filter_stage(ctx, pred, names, few);
  // With one row in the batch the unknown variable is an error, so the emptiness of a batch is
  // settled before its variable is looked up.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "vectorized: unbound stage variable");
}

TEST_F(VectorizedTest, BoundsFollowAnUpdate) {
  const auto h = node({"H"}, R"({"age": 10})");
  node({"H"}, R"({"age": 12})");
  {
    // Builds the columns at the commit where the ages are 10 and 12, so the bounds of that commit
    // exist before the update.
    auto txn = read_txn();
    ASSERT_TRUE(
        columns::lock_current(*g().store, *g().node_columns, columns::Entity::Node, txn.txn()).has_value());
  }
  // With a lowest age of 10 nothing can be below 5.
  EXPECT_EQ(both("MATCH (n:H) WHERE n.age < 5 RETURN n.age").engine, "");
  auto r = graph::write_transaction(g(), [&](graph::WriteTxn& w) {
    return w.set_node_properties(h, json(R"({"age": 3})"));
  });
  ASSERT_TRUE(r.has_value());
  // The lowest age is now 3. Bounds kept from the earlier commit would still rule the node out and
  // give no record.
  Outcome o = both("MATCH (n:H) WHERE n.age < 5 RETURN n.age");
  EXPECT_EQ(o.engine, "[3]");
  EXPECT_EQ(o.engine, o.pipeline);
}

TEST_F(VectorizedTest, FusedCountsAndWindows) {
  // Sources with 5, 9, 9 and 1 relationships.
  const int fan[] = {5, 9, 9, 1};
  for (int s = 0; s < 4; ++s) {
    const auto src = node({"S"}, R"({"name": "s)" + std::to_string(s) + R"("})");
    // Each relationship gets a target of its own, and the targets at odd positions have p.
    // Counting d.p therefore gives 2, 4, 4 and 0 where count(*) gives 5, 9, 9 and 1, and the
    // source with 0 must still appear.
    for (int i = 0; i < fan[s]; ++i) edge(src, node({"D"}, i % 2 ? R"({"p": 1})" : "{}"), "R");
  }
  for (const char* q : {"MATCH (s:S)-[:R]->(d) RETURN s.name, count(*) AS c ORDER BY c DESC LIMIT 2",
                        "MATCH (s:S)-[:R]->(d) RETURN s.name, count(*) AS c ORDER BY c DESC LIMIT 1",
                        "MATCH (s:S)-[:R]->(d) RETURN s.name, count(d.p) AS c ORDER BY c",
                        "MATCH (s:S)-[:R]->(d) RETURN s.name, count(d.nothing) AS c",
                        "MATCH (s:S)-[:R|R]->(d) RETURN s.name, count(d) AS c",
                        "MATCH (s:S)-[:R]->(d:D) WHERE d.p = 1 RETURN s.name, count(*) AS c",
                        "MATCH (s:S)-[:Q]->(d) RETURN count(*) AS c",
                        "MATCH (s:S)-[:Q]->(d) RETURN s.name, count(*) AS c"}) {
    auto bp = recognised(q);
    ASSERT_TRUE(bp.has_value()) << q;
    // The filtered one may be planned from the filtered end, unfused.
    if (std::string_view(q).find("WHERE") == std::string_view::npos) {
      // Naming a type twice, asking for a property no target has, or naming a type without
      // relationships must not lose the fusion.
      EXPECT_TRUE(bp->fused) << q;
    }
    // Type R written twice may count a relationship once only, and type Q, which has no
    // relationships, gives a zero without keys and no rows with them.
    Outcome o = both(q);
    EXPECT_TRUE(o.accepted) << q;
    EXPECT_EQ(o.engine, o.pipeline) << q;
  }
  // The two sources with 9 relationships tie, so they come out in group order. With LIMIT 1 the
  // earlier one, s1, must win, which is what ordering the groups in full would give.
  EXPECT_EQ(both("MATCH (s:S)-[:R]->(d) RETURN s.name, count(*) AS c ORDER BY c DESC LIMIT 2").engine,
            R"(["s1",9]["s2",9])");
  EXPECT_EQ(both("MATCH (s:S)-[:R]->(d) RETURN s.name, count(*) AS c ORDER BY c DESC LIMIT 1").engine,
            R"(["s1",9])");
  EXPECT_EQ(both("MATCH (s:S)-[:Q]->(d) RETURN count(*) AS c").engine, "[0]");
  // Every group key is gone here, so the 24 matched rows form one group in which no value is
  // counted.
  EXPECT_EQ(both("MATCH (s:S)-[:R]->(d) RETURN count(d.nothing) AS c").engine, "[0]");
}

TEST_F(VectorizedTest, FusedCountOverStaleAndFreshSnapshots) {
  // 65 sources, each with two relationships; then one more write leaves the
  // snapshot stale.
  std::vector<std::uint64_t> sources;
  // The group keys 0, 1 and 2 get 22, 22 and 21 sources. The filter s.i < 64 leaves 64 of the 65
  // sources, so the queries run with source batches of either size.
  for (int s = 0; s < 65; ++s) {
    sources.push_back(
        node({"S"}, R"({"g": )" + std::to_string(s % 3) + R"(, "i": )" + std::to_string(s) + "}"));
    // The self-loop has to count once for its node as an outgoing relationship, although the node
    // is also its target.
    edge(sources.back(), sources.back(), "R");
    edge(sources.back(), node({"D"}, R"({"p": 1})"), "R");
  }
  ASSERT_TRUE(graph::refresh_csr(g()).has_value());
  // Adds a third relationship to a source of group 0, which then counts 22 * 2 + 1 = 45. An answer
  // taken from the older snapshot alone would be 44.
  edge(sources[0], sources[1], "R");
  for (const char* q : {"MATCH (s:S)-[:R]->(d) RETURN s.g, count(*) AS c",
                        "MATCH (s:S)-[:R|R]->(d) RETURN s.g, count(*) AS c",
                        "MATCH (s:S)-[:R]->(d:D) WHERE d.p = 1 RETURN s.g, count(*) AS c",
                        "MATCH (s:S)-[:R]->(d) WHERE s.g = 0 RETURN s.g, count(d.p) AS c",
                        "MATCH (s:S)-[:R]->(d) WHERE s.i < 64 RETURN s.g, count(*) AS c",
                        "MATCH (s:S)-[:R|R]->(d) WHERE s.i < 64 RETURN s.g, count(*) AS c"}) {
    Outcome o = both(q);
    EXPECT_TRUE(o.accepted) << q;
    EXPECT_EQ(o.engine, o.pipeline) << q;
  }
  // Both queries ask the same thing with the type written once or twice, so the texts must be
  // equal whichever way the relationships were counted.
  EXPECT_EQ(both("MATCH (s:S)-[:R]->(d) RETURN s.g, count(*) AS c").engine,
            both("MATCH (s:S)-[:R|R]->(d) RETURN s.g, count(*) AS c").engine);
}

// Chains from one listed start node after a write, while the published
// snapshot is of an older commit: each stage (more than 64 sources at the
// third) and the fused count of the last are read from the stored
// adjacency, the snapshot is left as it was, and the records are those of
// the refreshed snapshot. (The engine takes chains whose stages have
// types of their own.)
TEST_F(VectorizedTest, ChainsFromFewStartsReadTheStoreWhileTheSnapshotIsStale) {
  // The counts grow from one node to 9 over P and to 81 over Q, so the last stage starts from 81
  // sources even though the chain began with one.
  const auto root = node({"A"}, R"({"i": 0})");
  std::vector<std::uint64_t> ring, outer;
  for (int i = 0; i < 9; ++i) ring.push_back(node({"N"}, R"({"i": )" + std::to_string(1 + i) + "}"));
  for (int i = 0; i < 81; ++i) outer.push_back(node({"N"}, R"({"i": )" + std::to_string(10 + i) + "}"));
  for (int i = 0; i < 9; ++i) edge(root, ring[i], "P");
  for (int i = 0; i < 81; ++i) {
    edge(ring[i / 9], outer[i], "Q");
    // Most of these lead back to the ring, and every tenth is a self-loop, so the last hop also
    // meets nodes that were bound earlier in the chain.
    edge(outer[i], i % 10 == 0 ? outer[i] : ring[(i * 7) % 9], "R");
    // Odd positions get a second R and even ones an S, so the R counts differ between nodes and
    // R|S finds more than R alone.
    edge(outer[i], outer[(i + 1) % 81], i % 2 ? "R" : "S");
  }
  ASSERT_TRUE(graph::refresh_csr(g()).has_value());
  // The generation at this point is the yardstick: an equal number later means that no query built
  // a new snapshot.
  const std::uint64_t built = topo().csr_generation.load();
  // Node outer[5] has i = 15 and now three R relationships. The second query must report 3 for it,
  // where the snapshot would say 2.
  edge(outer[5], root, "R");  // the snapshot is stale from here on
  const char* const queries[] = {
      "MATCH (a:A {i: 0})-[:P]->(b)-[:Q]->(c)-[:R]->(d) RETURN c.i, d.i",
      "MATCH (a:A {i: 0})-[:P]->(b)-[:Q]->(c)-[:R]->(d) RETURN c.i, count(*) AS n",
      "MATCH (a:A {i: 0})-[:P]->(b)-[:Q]->(c)-[:R|S]->(d) RETURN d.i, count(*) AS n",
      "MATCH (a:A {i: 0})-[:P]->(b)-[:Q]->(c)-[:S]->(d:N) WHERE d.i < 40 RETURN count(*) AS n",
  };
  std::vector<std::string> stale;
  for (const char* q : queries) {
    Outcome o = both(q);
    EXPECT_TRUE(o.accepted) << q;
    EXPECT_EQ(o.engine, o.pipeline) << q;
    EXPECT_EQ(topo().csr_generation.load(), built) << q << ": the snapshot was rebuilt";
    // Kept to be compared with the answers after the refresh, when the same data is in the
    // snapshot.
    stale.push_back(o.engine);
  }
  // A declined query falls back to a default BatchPlan here, so the check fails instead of reading
  // an empty optional.
  ASSERT_TRUE(recognised(queries[1]).value_or(BatchPlan{}).fused);
  ASSERT_TRUE(graph::refresh_csr(g()).has_value());
  for (std::size_t i = 0; i < std::size(queries); ++i) {
    // No data changed since the first round, only the place it is read from, so the text must be
    // the same to the byte, row order included.
    EXPECT_EQ(both(queries[i]).engine, stale[i]) << queries[i];
  }
}

TEST_F(VectorizedTest, CollapsePreconditionTexts) {
  auto txn = read_txn();
  StoreReader reader(txn);
  eval::Params params;
  SchemaRef schema = std::make_shared<eval::RowSchema>();
  const PullContext pull{g(), txn, reader, params, schema, nullptr};
  const vectorized::BatchContext ctx{pull};
  BatchPlan bp;
  vectorized::IdBatch batch;
  // The checks run in a fixed order: the mode, then the last hop, then the source column. Each
  // step below supplies what the previous message asked for, which brings up the next one.
  auto r = vectorized::collapse_expand_aggregate(ctx, bp, std::nullopt, batch, {});
  EXPECT_EQ(r.error(), "vectorized: collapse on a non-aggregate root");
  bp.mode = Mode::ColumnAggregate;
  r = vectorized::collapse_expand_aggregate(ctx, bp, std::nullopt, batch, {});
  EXPECT_EQ(r.error(), "vectorized: collapse with no final hop");
  plan::PlanOp::Expand hop;
  // The plan keeps a pointer to the hop, so the local has to outlive the calls that use it.
  bp.stages.push_back(&hop);
  r = vectorized::collapse_expand_aggregate(ctx, bp, std::nullopt, batch, {});
  EXPECT_EQ(r.error(), "vectorized: collapse with no source column");
}

// Thirteen keys of 32 values each: 2^65 combinations.
TEST_F(VectorizedTest, KeyCardinalityOverflowHandsOver) {
  // The limit concerns the product of the distinct values per key, not the groups that exist: a
  // node has the same number in all its keys, so there are just 32 real groups, yet 32^13
  // combinations do not fit in 64 bits.
  std::string keys;
  for (int k = 0; k < 13; ++k) keys += std::string(k ? ", " : "") + "n.k" + std::to_string(k);
  for (int i = 0; i < 32; ++i) {
    std::string props = "{";
    for (int k = 0; k < 13; ++k)
      props += std::string(k ? ", " : "") + "\"k" + std::to_string(k) + "\": " + std::to_string(i);
    const auto n = node({"K"}, props + "}");
    // Gives the fused query one relationship for each node, so both queries have the same groups
    // with a count of 1.
    edge(n, n, "R");
  }
  const std::string grouped = "MATCH (n:K) RETURN " + keys + ", count(*)";
  const std::string fused = "MATCH (n:K)-[:R]->(m) RETURN " + keys + ", count(*)";
  for (const auto& q : {grouped, fused}) {
    // The shape is fine and gets recognised. How many values a key has is known only once the data
    // is read, so the refusal comes later, from execute.
    auto bp = recognised(q);
    ASSERT_TRUE(bp.has_value()) << q;
    Outcome o = both(q);
    EXPECT_FALSE(o.accepted) << q;
    // The group of the node with thirteen zeros and its count. The pipeline must have answered in
    // full, as its result is what the caller gets.
    EXPECT_NE(o.pipeline.find("[0,0,0,0,0,0,0,0,0,0,0,0,0,1]"), std::string::npos);
  }
  // Called directly, the fused count still names the overflow.
  plan_ = planned(fused);
  auto bp = vectorized::recognise(plan_, query_.items);
  ASSERT_TRUE(bp && bp->fused);
  auto txn = read_txn();
  StoreReader reader(txn);
  eval::Params params;
  SchemaRef schema = read::row_schema_of(plan_);
  const PullContext pull{g(), txn, reader, params, schema, nullptr};
  const vectorized::BatchContext ctx{pull};
  // The batch has to come from match on the same BatchPlan, since the collapse step takes its
  // source ids from there.
  auto batch = vectorized::match(ctx, *bp, 0, false);
  ASSERT_TRUE(batch && *batch);
  // This function reports the overflow as an error, whereas execute turned the same case into a
  // handover above.
  auto r = vectorized::collapse_expand_aggregate(ctx, *bp, std::nullopt, **batch, query_.items);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "vectorized: collapse group cardinality overflow");
}

TEST_F(VectorizedTest, IdBudgetHandsDenseChainsOver) {
  std::vector<std::uint64_t> hub;
  // Twenty nodes linked to each other and to themselves by both types: 400 pairs after the first
  // hop and 20 * 20 * 20 = 8000 rows after the second.
  for (int i = 0; i < 20; ++i) hub.push_back(node({"C"}, R"({"i": )" + std::to_string(i) + "}"));
  for (auto a : hub)
    for (auto b : hub) {
      edge(a, b, "R");
      edge(a, b, "S");
    }
  const char* q = "MATCH (a:C)-[:R]->(b)-[:S]->(c) RETURN a.i, c.i ORDER BY c.i, a.i LIMIT 3";
  Outcome o = both(q);
  ASSERT_TRUE(o.accepted);
  EXPECT_EQ(o.engine, o.pipeline);
  // The budget is shared by later tests too, so the old value is put back straight after the run,
  // ahead of the checks.
  const auto old = vectorized::set_id_budget(1000);
  o = both(q);
  vectorized::set_id_budget(old);
  EXPECT_FALSE(o.accepted);
  // From node 0 back to node 0 there are 20 ways, one through each b, so the first three rows are
  // alike.
  EXPECT_EQ(o.pipeline, "[0,0][0,0][0,0]");
}

TEST_F(VectorizedTest, SharedTypeNamesAreNotCountedTwice) {
  const auto a = node({"N"}, R"({"name": "a"})");
  const auto b = node({"N"}, R"({"name": "b"})");
  // With one relationship, matching the hops one after the other could take it for both and report
  // x = a with a count of 1.
  edge(a, b, "B");
  const char* q = "MATCH (x)-[:A|B]->(y)<-[:B|C]-(z) RETURN x.name, count(*) AS c";
  EXPECT_FALSE(recognised(q).has_value());
  // Planned anew through both, which must decline as recognise did and leave the answer to the
  // pipeline.
  Outcome o = both(q);
  EXPECT_FALSE(o.accepted);
  EXPECT_EQ(o.pipeline, "");  // the one relationship cannot serve both hops
}

TEST_F(VectorizedTest, LeafScansAgreeWithTheLabelScan) {
  small_graph();
  // On this graph the second query matches just the node with both labels. The third has four
  // rows, since the parallel pair gives two of them.
  for (const char* q : {"MATCH (n) WHERE id(n) = 1 RETURN n.name", "MATCH (n:A) WHERE n:B RETURN n.name",
                        "MATCH (n:A)-[:R]->(m) WHERE m:B RETURN n.name, m.name"}) {
    Outcome o = both(q);
    EXPECT_EQ(o.engine.empty() ? o.pipeline : o.engine, o.pipeline) << q;
  }
}

TEST_F(VectorizedTest, IdSeekLeafFeedsTheFirstColumn) {
  small_graph();
  plan_ = planned("MATCH (n)-[:R]->(m) RETURN n.name, m.name ORDER BY m.name");
  // The scan under the expansion becomes a seek of node 0, then of a node
  // that does not exist.
  auto& expand =
      plan_.as<plan::PlanOp::Sort>().input->as<plan::PlanOp::Project>().input->as<plan::PlanOp::Expand>();
  for (std::int64_t id : {0, 999}) {
    // The seek binds the same variable n as the scan it replaces, so the Expand above it still
    // finds its source and the row schema holds.
    expand.input = syntax::Box<plan::PlanOp>(
        plan::PlanOp(plan::NodeByIdSeek{"n", std::nullopt, syntax::Expr::integer(id)}));
    Outcome o = both_on(plan_);
    EXPECT_TRUE(o.accepted);
    EXPECT_EQ(o.engine, o.pipeline);
    // Node 0 has outgoing R relationships and gives records. Node 999 gives an empty first column,
    // which means no rows and not an error.
    EXPECT_EQ(o.engine.empty(), id == 999);
  }
  // A seek whose id fails to evaluate fails alike.
  expand.input = syntax::Box<plan::PlanOp>(
      plan::PlanOp(plan::NodeByIdSeek{"n", std::nullopt, syntax::Expr(syntax::Expr::Param{"missing"})}));
  // The parameter is not supplied, so the id cannot be evaluated. An engine that treated this like
  // an absent node would answer with no rows, and the comparison would show it.
  Outcome o = both_on(plan_);
  EXPECT_TRUE(o.accepted);
  EXPECT_EQ(o.engine, o.pipeline);
  EXPECT_EQ(o.engine.rfind("error: ", 0), 0u);
}

TEST_F(VectorizedTest, FetchChoosesDirectReadsForSmallBatches) {
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 1025; ++i) ids.push_back(node({}, R"({"v": )" + std::to_string(i) + "}"));
  auto txn = read_txn();
  StoreReader reader(txn);
  eval::Params params;
  SchemaRef schema = std::make_shared<eval::RowSchema>();
  const PullContext pull{g(), txn, reader, params, schema, nullptr};
  const vectorized::BatchContext ctx{pull};
  const std::vector<std::string> names{"v"};
  // 1024 ids are the largest batch still read directly, and one more goes over. The test runs both
  // sizes.
  auto small = vectorized::property_columns(ctx, false, std::span(ids).first(1024), names);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ((*small)[0][1023], JsonValue::from_i64(1023));
  EXPECT_FALSE(g().node_columns->store);
  // Each id read directly counts as a miss, so the batch adds 1024. Building the columns sets the
  // count back to 0.
  EXPECT_EQ(g().node_columns->misses.load(), 1024u);
  auto large = vectorized::property_columns(ctx, false, ids, names);
  ASSERT_TRUE(large.has_value());
  EXPECT_TRUE(g().node_columns->store);
  EXPECT_EQ(g().node_columns->misses.load(), 0u);
  // Past 4096 direct reads since the last build, a small batch builds too.
  g().node_columns->store.reset();
  // Clears the commit together with the columns, so the cache looks as if nothing had been built.
  g().node_columns->commit = 0;
  // 4000 earlier misses and these 100 make 4100, past 4096, although the batch by itself is small.
  g().node_columns->misses.store(4000);
  ASSERT_TRUE(vectorized::property_columns(ctx, false, std::span(ids).first(100), names).has_value());
  EXPECT_TRUE(g().node_columns->store);
  EXPECT_EQ(g().node_columns->misses.load(), 0u);
  std::vector<std::uint64_t> missing{ids[0], 99999999};
  // The columns exist by now, and an id without a row must still end in the error a direct read
  // gives, not in a null.
  auto failed = vectorized::property_columns(ctx, false, missing, names);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "node not found: 99999999");
}

// Whole-label aggregates over the label's rows split into many parts (a
// table key with a null group, sums whose magnitudes pass 2^53 and 2^63 in
// total), equal to the row pipeline's; labels in consecutive rows (:L) and
// in every other row (:M).
TEST_F(VectorizedTest, LabelRowsInManyPartsAnswerAsOnePart) {
  std::vector<std::pair<std::string, std::string>> nodes;  // (label, properties), in creation order
  for (int i = 0; i < 2400; ++i) {
    // Keys run from -3 to 3, with null at every ninth node, so negative keys and the null group
    // occur in many parts and have to be merged.
    const std::string k = i % 9 == 0 ? "null" : std::to_string(i % 7 - 3);
    // Odd nodes hold 2^62 and even ones -2^50. Two of the large values already pass the signed
    // 64-bit range, and sums beyond 2^53 are no longer exact as doubles, so adding in parts can
    // show a different rounding or overflow.
    const std::string big = std::to_string(i % 2 ? (std::int64_t{1} << 62) : -(std::int64_t{1} << 50));
    nodes.emplace_back(i < 1200 ? "L" : "N", R"({"v": )" + std::to_string(i % 101) + R"(, "k": )" + k +
                                                 R"(, "big": )" + big + "}");
  }
  for (int i = 0; i < 1200; ++i) {
    nodes.emplace_back("M",
                       R"({"v": )" + std::to_string(i % 89) + R"(, "k": )" + std::to_string(i % 4) + "}");
    // Puts a node of another label after each M node, so the rows of M never adjoin.
    nodes.emplace_back("N", R"({"v": 1})");
  }
  using Made = std::expected<void, store::GraphError>;
  // One transaction creates the 4800 nodes in list order, which is what makes the L rows
  // consecutive and the M rows alternate.
  auto made = graph::write_transaction(g(), [&](graph::WriteTxn& w) -> Made {
    for (const auto& [label, props] : nodes) {
      if (auto id = w.create_node(std::vector{label}, json(props)); !id) return std::unexpected(id.error());
    }
    return {};
  });
  ASSERT_TRUE(made.has_value()) << made.error().text();
  g().thread_count->store(4);
  // With 100 rows to a part the 1200 nodes of a label are split into about twelve, and four
  // threads share them. The setting outlives the test, so the old value is restored at its end.
  const auto old = vectorized::set_label_rows_per_part(100);
  for (const char* label : {"L", "M"}) {
    // Taken by value, because the placeholder in the text is replaced for each label.
    for (std::string text : {
             "MATCH (n:{}) RETURN count(*), sum(n.v), avg(n.v), min(n.k), max(n.k)",
             "MATCH (n:{}) RETURN n.k, count(*) AS c, sum(n.v) AS s, min(n.v) AS lo ORDER BY n.k",
             "MATCH (n:{}) RETURN n.v, count(*) AS c ORDER BY c DESC, n.v LIMIT 4",
             "MATCH (n:{}) RETURN sum(n.big), avg(n.big)",
         }) {
      text.replace(text.find("{}"), 2, label);
      // In the LIMIT 4 query many values of v tie on their count: for L, 89 of them have 12 rows
      // each. The parts must be merged before the cut, and n.v then decides.
      const Outcome o = both(text);
      EXPECT_TRUE(o.accepted) << text;
      EXPECT_EQ(o.engine, o.pipeline) << text;
    }
  }
  // Restored after the loop, since the checks inside it do not leave the test.
  vectorized::set_label_rows_per_part(old);
}

TEST_F(VectorizedTest, LabelCandidatesWeighFanOutAgainstTheLabel) {
  std::vector<std::uint64_t> labelled;
  for (int i = 0; i < 10; ++i) labelled.push_back(node({"L"}, R"({"p": )" + std::to_string(i) + "}"));
  const auto s4 = node();
  const auto s5 = node();
  // The sources differ in fan-out alone, four against five relationships, with ten nodes in the
  // label, so the two calls fall on either side of the choice.
  for (int i = 0; i < 4; ++i) edge(s4, labelled[i]);
  for (int i = 0; i < 5; ++i) edge(s5, labelled[i]);
  ASSERT_TRUE(graph::refresh_csr(g()).has_value());
  auto txn = read_txn();
  StoreReader reader(txn);
  eval::Params params;
  SchemaRef schema = std::make_shared<eval::RowSchema>();
  const PullContext pull{g(), txn, reader, params, schema, nullptr};
  const vectorized::BatchContext ctx{pull};
  const std::vector<std::string> labels{"L"};
  const std::vector<std::uint64_t> four{s4}, five{s5};
  // Success with an empty optional means that no list was made and the targets are to be tested
  // one by one.
  auto none = vectorized::label_candidates(ctx, {}, "m", labels, four, false);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto some = vectorized::label_candidates(ctx, {}, "m", labels, five, false);
  ASSERT_TRUE(some.has_value());
  ASSERT_TRUE(some->has_value());
  // With five relationships the label's list is worth having. It holds the ten nodes of the label,
  // not just the five that can be reached.
  EXPECT_EQ(**some, labelled);
  const std::vector<std::string> nobody{"Nobody"};
  auto empty = vectorized::label_candidates(ctx, {}, "m", nobody, four, false);
  // A label without nodes gives a list that is present but empty, even for the small fan-out. That
  // says no target can match, unlike the absent list above, which decides nothing.
  ASSERT_TRUE(empty && *empty);
  EXPECT_TRUE((*empty)->empty());
}

// Readers fetch through the node columns (building and refreshing them)
// while a writer changes the properties they read: every read finishes and
// sees one whole commit.
TEST_F(VectorizedTest, ConcurrentReadersAndWritersFinish) {
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 300; ++i) ids.push_back(node({"W"}, R"({"v": )" + std::to_string(i % 10) + "}"));
  plan_ = planned("MATCH (n:W) WHERE n.v >= 0 RETURN n.v, count(*) AS c");
  // The threads share these copies and only read them. The fixture's plan_ and query_ are not
  // touched while they run.
  const plan::PlanOp plan = plan_;
  const auto items = query_.items;
  const SchemaRef schema = read::row_schema_of(plan);
  // Failures are counted rather than asserted in the threads, and checked once they have ended.
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int k = 0; k < 40; ++k) {
        // A new transaction for each round, so the readers meet different commits while the
        // columns are being refreshed by others.
        auto txn = graph::ReadTxn::begin(g());
        if (!txn) {
          ++failures;
          continue;
        }
        auto records = vectorized::execute(*txn, plan, items, {}, schema);
        if (!records || !*records) {
          ++failures;
          continue;
        }
        std::uint64_t total = 0;
        for (const auto& r : **records) total += r[1].as_u64();
        // The written values run from 0 to 12, so n.v >= 0 holds for the 300 nodes in every
        // commit. Any other sum means that a node was lost or counted twice.
        if (total != 300) ++failures;
      }
    });
  }
  std::thread writer([&] {
    for (int k = 0; k < 60; ++k) {
      // Steps through the nodes in sevens, so the changes are spread over the column and not kept
      // to one row.
      const auto id = ids[static_cast<std::size_t>(k * 7) % ids.size()];
      auto r = graph::write_transaction(g(), [&](graph::WriteTxn& w) {
        return w.set_node_properties(id, json(R"({"v": )" + std::to_string(k % 13) + "}"));
      });
      if (!r) ++failures;
    }
  });
  for (auto& r : readers) r.join();
  writer.join();
  EXPECT_EQ(failures.load(), 0);
}

// ORDER BY ... LIMIT over a label past the size that builds the node
// columns, read from their cells, while a writer gives nodes new largest keys
// (and a copy of the key in the same commit): in every read transaction the
// engine, the row pipeline and a sort that evaluates its key per row (which
// reads no cells) answer alike, whether the columns hold that commit, a later
// one another reader brought them to, or are being refreshed.
TEST_F(VectorizedTest, TopKFromCellsRacingAWriterSeesOneCommit) {
  std::vector<std::uint64_t> ids;
  const std::vector<std::string> label{"W"};
  using Created = std::expected<void, store::GraphError>;
  // The 3000 nodes are made in one commit, before any thread starts.
  const auto created = graph::write_transaction(g(), [&](graph::WriteTxn& w) -> Created {
    for (int i = 0; i < 3000; ++i) {
      const std::string v = std::to_string(i % 700);
      auto id = w.create_node(label, json(R"({"v": )" + v + R"(, "w": )" + v + "}"));
      if (!id) return std::unexpected(id.error());
      ids.push_back(*id);
    }
    return {};
  });
  ASSERT_TRUE(created);
  // Planning replaces query_, so the plan, the items and the schema are copied out together before
  // the next text is planned.
  const auto prepared = [&](std::string_view text) {
    const plan::PlanOp plan = planned(text);
    return std::tuple(plan, query_.items, read::row_schema_of(plan));
  };
  // The keys are plain properties, which the engine and the pipeline can take from the node
  // columns.
  const auto [cells_plan, items, schema] =
      prepared("MATCH (n:W) RETURN n.v, n.w ORDER BY n.v DESC, n.w LIMIT 7");
  // With one argument coalesce returns its value unchanged, so the order is the same, but the key
  // is now an expression to be worked out row by row. This plan gives the reference answer.
  const auto [eval_plan, eval_items, eval_schema] =
      prepared("MATCH (n:W) RETURN n.v, n.w ORDER BY coalesce(n.v) DESC, coalesce(n.w) LIMIT 7");
  ASSERT_TRUE(vectorized::recognise(cells_plan, items));
  std::atomic<int> failures{0};
  std::mutex first_lock;
  std::string first_failure;
  // Keeps the text of the first failure only, as later ones may follow from it. The lock covers
  // the string, which several threads could write.
  const auto failed = [&](std::string what) {
    std::lock_guard g(first_lock);
    if (failures++ == 0) first_failure = std::move(what);
  };
  const auto pipeline = [&](const graph::ReadTxn& txn, const plan::PlanOp& plan, const SchemaRef& s) {
    StoreReader reader(txn);
    value::MemoryCharge held;
    auto rows = read::run_row_pipeline(txn, plan, {}, s, nullptr);
    if (!rows) return "error: " + rows.error();
    // Both queries return the same columns, so one list of items serves either plan.
    return records_text(read::build_result_records(reader, items, *rows, held));
  };
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      for (int k = 0; k < 60; ++k) {
        auto txn = graph::ReadTxn::begin(g());
        // A failed step ends this reader. The others go on, and the count still fails the test.
        if (!txn) return failed("read transaction");
        // Some readers let the writer commit (and others refresh the
        // columns past this transaction) before they read.
        if ((k + t) % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The three runs use this one transaction, so they must agree even if the writer commits
        // between them and the columns move on.
        auto engine = vectorized::execute(*txn, cells_plan, items, {}, schema);
        if (!engine || !*engine) return failed("engine declined or failed");
        const std::string got = records_text(**engine);
        const std::string expected = pipeline(*txn, eval_plan, eval_schema);
        const std::string piped = pipeline(*txn, cells_plan, schema);
        // The reference is compared with both others, and the three texts are reported together so
        // that the odd one out can be seen.
        if (got != expected || piped != expected) return failed(got + " / " + piped + " / " + expected);
      }
    });
  }
  std::thread writer([&] {
    for (int k = 0; !done; ++k) {
      // 37 and 3000 have no common factor, so 3000 different nodes are changed before one comes
      // round again.
      const auto id = ids[static_cast<std::size_t>(k * 37) % ids.size()];
      // Starts above the old maximum of 699, so each write changes the top of the order. Two
      // writes in a row share a value, which makes ties on both keys that row order has to settle.
      const std::string v = std::to_string(700 + k / 2);
      auto r = graph::write_transaction(g(), [&](graph::WriteTxn& w) {
        // v and w change in the same commit, so a record where they differ would show cells mixed
        // from two commits.
        return w.set_node_properties(id, json(R"({"v": )" + v + R"(, "w": )" + v + "}"));
      });
      if (!r) return failed("writer");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (auto& r : readers) r.join();
  // Set after the readers have ended, so there are commits during all their rounds, and before the
  // writer is joined, whose loop would not stop otherwise.
  done = true;
  writer.join();
  // Read without the lock, since no thread is left that could write the text.
  EXPECT_EQ(failures.load(), 0) << first_failure;
}

}  // namespace
}  // namespace kavrodb::exec::testing
