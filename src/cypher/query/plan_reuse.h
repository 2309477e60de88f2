// Reuse of built plans across runs of one cached statement on the calling
// thread. A repeated statement skips the planning chain while nothing has
// been committed since its plan was built, and after commits that change
// nothing the optimiser read for it: every store read it made (counts, index
// tests, pattern statistics, histogram estimates) gives the same answer
// again and no index or constraint was declared or dropped meanwhile.
#pragma once

#include <expected>
#include <memory>

#include "cypher/exec/row_pipeline.h"
#include "cypher/plan/plan_op.h"
#include "cypher/query/parse_cache.h"
#include "cypher/syntax/cypher_error.h"
#include "cypher/syntax/statement.h"

namespace kavrodb::graph {
class ReadTxn;
}

namespace kavrodb::query {

// A reading query's plan with the layout of the rows it makes.
struct ReadingPlan {
  plan::PlanOp plan;
  exec::SchemaRef schema;
};
using SharedPlan = std::shared_ptr<const ReadingPlan>;

// Marks `statement` as the one running on the calling thread while the scope
// lives (nested scopes, a database import's statements, take over and give
// back). Keeps the statement alive with the plans kept for it; at most
// kParseCacheEntries statements keep plans per thread.
class StatementPlansScope {
 public:
  explicit StatementPlansScope(const SharedStatement& statement);
  ~StatementPlansScope();
  StatementPlansScope(const StatementPlansScope&) = delete;
  StatementPlansScope& operator=(const StatementPlansScope&) = delete;

  struct Plans;  // the plans kept for one statement

 private:
  std::shared_ptr<Plans> outer_;
};

// The plan of a reading `query` through the planning chain, seen in `read`,
// with its row layout.
// When `query` is a query of the statement running on this thread (not a
// copy made for the run), the plan is kept and handed out again while the
// row-pipeline switch is the same and the commit `read` sees is its own or a
// later one in which the plan's store reads answer as they did (see above).
// Fails with the planner's error (never kept).
std::expected<SharedPlan, syntax::CypherError> reading_plan(const syntax::Query& query,
                                                            const graph::ReadTxn& read,
                                                            bool row_pipeline_only);

// How many plans the calling thread has built through `reading_plan` (for
// tests).
std::uint64_t thread_plans_built();

}  // namespace kavrodb::query
