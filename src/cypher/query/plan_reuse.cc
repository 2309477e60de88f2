#include "cypher/query/plan_reuse.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "cypher/plan/plan_chain.h"
#include "cypher/plan/plan_inputs.h"
#include "graph/read_txn.h"
#include "value/thread_state.h"

namespace kavrodb::query {

struct StatementPlansScope::Plans {
  struct Kept {
    const syntax::Query* query = nullptr;
    // The database the plan was built for (commit numbers are per
    // database; a thread may run the statement on several), held weakly so
    // that another database never passes for it.
    std::weak_ptr<const store::GraphStore> store;
    std::uint64_t commit = 0;
    bool row_pipeline_only = false;
    SharedPlan plan;
    // What the optimiser read when it chose `plan` (shared by the slots of
    // one plan; read again only on this thread).
    std::shared_ptr<const plan::PlanInputs> inputs;
  };
  SharedStatement statement;  // keeps the addresses in `queries` valid
  std::vector<const syntax::Query*> queries;
  std::vector<Kept> kept;
};

namespace {

using Plans = StatementPlansScope::Plans;

bool same_store(const std::weak_ptr<const store::GraphStore>& kept,
                const std::shared_ptr<store::GraphStore>& now) {
  return !kept.owner_before(now) && !now.owner_before(kept);
}

// Whether the kept plan is the plan the chain would build in `read`: same
// database and switch, and either the same commit or a later one with no
// index or constraint change since the plan's commit in which every store
// read the optimiser made gives the answer it gave. A plan found still
// chosen is stamped with the newer commit, so the reads run once per commit.
bool still_chosen(StatementPlansScope::Plans::Kept& kept, const graph::ReadTxn& read,
                  bool row_pipeline_only) {
  if (kept.row_pipeline_only != row_pipeline_only || !same_store(kept.store, read.graph().store))
    return false;
  if (kept.commit == read.commit()) return true;
  if (read.commit() < kept.commit || read.store().env()->last_schema_commit() > kept.commit) return false;
  if (!kept.inputs || !kept.inputs->same_in(read)) return false;
  kept.commit = read.commit();
  return true;
}

struct ThreadPlans {
  std::unordered_map<const ParsedStatement*, std::shared_ptr<Plans>> statements;
  std::shared_ptr<Plans> running;
  std::uint64_t built = 0;
};

// Made on a thread's first statement, never as a thread-local with a
// destructor (see value/thread_state.h).
ThreadPlans& thread_plans() { return value::thread_object<ThreadPlans>(); }

// The queries a statement runs as they stand in it: the statement itself, or
// the sides of a UNION and the parts of a pipeline.
void collect_queries(const syntax::Statement& s, std::vector<const syntax::Query*>& out) {
  if (const auto* q = s.get_if<syntax::Query>()) {
    out.push_back(q);
  } else if (const auto* u = s.get_if<syntax::Statement::Union>()) {
    collect_queries(*u->left, out);
    collect_queries(*u->right, out);
  } else if (const auto* p = s.get_if<syntax::Statement::Pipeline>()) {
    for (const auto& part : p->statements) collect_queries(part, out);
  }
}

std::shared_ptr<Plans> plans_of(const SharedStatement& statement) {
  ThreadPlans& t = thread_plans();
  auto it = t.statements.find(statement.get());
  if (it != t.statements.end()) return it->second;
  if (t.statements.size() >= kParseCacheEntries) t.statements.clear();
  auto plans = std::make_shared<Plans>();
  plans->statement = statement;
  collect_queries(statement->statement, plans->queries);
  t.statements.emplace(statement.get(), plans);
  return plans;
}

}  // namespace

StatementPlansScope::StatementPlansScope(const SharedStatement& statement) {
  ThreadPlans& t = thread_plans();
  outer_ = std::move(t.running);
  t.running = plans_of(statement);
}

StatementPlansScope::~StatementPlansScope() { thread_plans().running = std::move(outer_); }

std::expected<SharedPlan, syntax::CypherError> reading_plan(const syntax::Query& query,
                                                            const graph::ReadTxn& read,
                                                            bool row_pipeline_only) {
  ThreadPlans& t = thread_plans();
  Plans* plans = t.running.get();
  const bool own = plans != nullptr && std::find(plans->queries.begin(), plans->queries.end(), &query) !=
                                           plans->queries.end();
  Plans::Kept* slot = nullptr;
  if (own) {
    for (auto& k : plans->kept) {
      if (k.query == &query) slot = &k;
    }
    if (slot != nullptr && still_chosen(*slot, read, row_pipeline_only)) return slot->plan;
  }
  ++t.built;
  auto inputs = std::make_shared<plan::PlanInputs>();
  std::expected<plan::PlanOp, syntax::CypherError> built;
  {
    plan::NotePlanInputs noting(*inputs);
    built = plan::build_plan(query, &read, plan::ChainOptions{row_pipeline_only});
  }
  if (!built) return std::unexpected(std::move(built.error()));
  exec::SchemaRef schema = exec::read::row_schema_of(*built);
  auto shared = std::make_shared<const ReadingPlan>(ReadingPlan{std::move(*built), std::move(schema)});
  if (own) {
    if (slot == nullptr) slot = &plans->kept.emplace_back();
    *slot = Plans::Kept{&query, read.graph().store, read.commit(), row_pipeline_only, shared,
                        std::move(inputs)};
  }
  return shared;
}

std::uint64_t thread_plans_built() { return thread_plans().built; }

}  // namespace kavrodb::query
