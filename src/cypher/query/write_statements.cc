/*
 * Runs write statements by opening one write transaction, handing a context of transaction, reader
 * and parameters to a statement-specific body, and letting the outcome decide between commit and
 * abort. Plain forms match their rows first and pass the binding maps to the write executors. Most
 * forms with RETURN are rebuilt as an ordinary query of clauses plus projection and go through the
 * query engine inside the same transaction; DELETE with RETURN computes its answer first and
 * deletes afterwards. FOREACH repeats its body statements over a list by rebinding a parameter.
 * Where a vector index may be needed, run_write_statement and run_as_one_write build it before the
 * write lock is taken.
 */
#include "cypher/query/write_statements.h"

#include "graph/read_txn.h"

#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "cypher/eval/entity_cache.h"
#include "cypher/eval/evaluator.h"
#include "cypher/eval/render.h"
#include "cypher/exec/row_pipeline.h"
#include "cypher/exec/store_reader.h"
#include "cypher/exec/write/write_executors.h"
#include "cypher/plan/plan_chain.h"
#include "cypher/plan/plan_op.h"
#include "cypher/plan/vector_rewrite.h"
#include "cypher/query/plan_runs.h"
#include "cypher/query/query_entry.h"
#include "cypher/query/read_query.h"
#include "cypher/semantic/foreach_substitution.h"
#include "cypher/semantic/tree_walk.h"
#include "graph/write_txn.h"
#include "search/vector_index.h"

namespace kavrodb::query {

namespace {

using eval::Bindings;
using eval::JsonValue;
using exec::write::WriteContext;
using syntax::CypherError;
using syntax::Statement;
using Work = std::expected<void, std::string>;

// Runs `body(WriteContext&)` as one write statement: lock, transaction,
// optional fresh written-entity caches (restored before the commit), the
// answer's text when it is shown, commit and publication, or abort after a
// failure.
template <class Body>
WriteOutcome with_write(const graph::Graph& graph, const eval::Params& params, bool fresh_caches,
                        ResultUse use, Body&& body) {
  return graph::write_transaction(graph, [&](graph::WriteTxn& txn) -> WriteOutcome {
    // Declared first in the lambda, so it is destroyed last among these locals, when the lambda
    // returns. That puts the earlier caches back after the answer text is written but before
    // write_transaction commits.
    std::optional<eval::EvalCacheScope> scope;
    if (fresh_caches) scope.emplace();
    // What the statement reads of the committed state (the write lock keeps
    // it from changing until the commit).
    auto read = graph::ReadTxn::begin(graph);
    if (!read) return std::unexpected(read.error().text());
    // The reader is built on the read transaction held in `read`, and ctx is handed this reader,
    // so the three must stay in this order and live until the body has finished.
    exec::StoreReader reader(*read);
    const WriteContext ctx{txn, reader, params};
    WriteOutcome done = body(ctx);
    // Rendering needs the transaction still open: a result may name entities this statement has
    // just written, and a failure here must still be able to abort them. A failed body has no rows
    // to render.
    if (done) write_answer_text(*done, use);
    return done;
  });
}

// Creates the patterns left to right and merges each one's new bindings into `shared` before the
// next starts. In CREATE (a), (a)-[:R]->(b) the second pattern therefore finds `a` bound and links
// to that node. After a failure `shared` keeps the bindings of the patterns that came before, so a
// caller that reuses the map must pass a copy.
Work create_body(const WriteContext& ctx, const std::vector<syntax::Pattern>& patterns, Bindings& shared) {
  for (const auto& pattern : patterns) {
    auto created = exec::write::create_pattern(ctx, pattern, shared);
    if (!created) return std::unexpected(std::move(created.error()));
    exec::write::extend(shared, *created);
  }
  return {};
}

// The query of a MATCH part: its patterns and WHERE, nothing else.
syntax::Query match_query(const std::vector<syntax::Pattern>& patterns,
                          const std::optional<syntax::WhereClause>& where) {
  syntax::Query q;
  q.patterns = patterns;
  q.where_clause = where;
  return q;
}

// The rows of a MATCH part as binding maps, their bytes counted against the
// statement's memory budget while they live.
struct MatchedRows {
  std::vector<Bindings> rows;
  // The charge belongs to the rows: keep the whole struct while reading them, since moving `rows`
  // out alone would separate the maps from their accounting.
  value::MemoryCharge held;
};

// Every row of a MATCH part, in the plan's order, all read before the
// caller writes anything.
std::expected<MatchedRows, std::string> match_bindings(const graph::Graph& graph, const syntax::Query& query,
                                                       const eval::Params& params, graph::WriteTxn* txn) {
  auto read = graph::ReadTxn::begin(graph);
  if (!read) return std::unexpected(read.error().text());
  // The plan is restricted to what the row pipeline can run, because run_row_pipeline below is the
  // one engine used here and there is no fallback to another.
  auto optimised = plan::build_plan(query, &*read, plan::ChainOptions{row_pipeline_only()});
  if (!optimised) return std::unexpected(optimised.error().to_string());
  const exec::SchemaRef schema = exec::read::row_schema_of(*optimised);
  MatchedRows out;
  // `txn` gives the matching the transaction in progress; a null pointer runs it without one, as
  // delete_return_body does. The pipeline charges its rows to out.held, which the next steps build
  // on.
  auto rows = exec::read::run_row_pipeline(*read, *optimised, params, schema, txn, &out.held);
  if (!rows) return std::unexpected(std::move(rows.error()));
  note_plan_run(Engine::RowPipeline, *optimised);
  out.rows.reserve(rows->size());
  // The binding maps take the rows' place in the count, at about twice their bytes.
  out.held.add(out.held.bytes());
  for (const auto& row : *rows) out.rows.push_back(row.to_bindings());
  return out;
}

// The match is complete before the first SET, so a write cannot change which rows are visited.
// With WHERE n.x = 1 SET n.x = 2, each node that matched at the start is updated, whatever the
// earlier rows did.
Work run_match_then_set(const WriteContext& ctx, const Statement::MatchThenSet& s) {
  auto rows = match_bindings(ctx.txn.graph(), match_query(s.patterns, s.where_clause), ctx.params, &ctx.txn);
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (const Bindings& b : rows->rows) {
    // A stop request between two rows is returned as a failure, so the rows already set are
    // aborted with the rest of the transaction.
    if (value::stop_requested()) return exec::interrupted();
    if (auto r = exec::write::execute_set(ctx, b, s.items); !r) return r;
  }
  return {};
}

Work run_match_then_delete(const WriteContext& ctx, const Statement::MatchThenDelete& s) {
  auto rows = match_bindings(ctx.txn.graph(), match_query(s.patterns, s.where_clause), ctx.params, &ctx.txn);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // The executor gets the full set of rows in one call, unlike SET and REMOVE, which go row by
  // row. It can therefore see the same entity turning up in several rows. No matched rows means an
  // empty vector, not an error.
  return exec::write::execute_delete(ctx, rows->rows, s.targets, s.detach);
}

Work run_remove(const WriteContext& ctx, const Statement::Remove& s) {
  auto rows = match_bindings(ctx.txn.graph(), match_query(s.patterns, s.where_clause), ctx.params, &ctx.txn);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // Items run in their written order for one row before the next row starts. The first failing
  // item ends the statement.
  for (const Bindings& b : rows->rows) {
    if (value::stop_requested()) return exec::interrupted();
    for (const auto& item : s.items) {
      if (auto r = exec::write::execute_remove(ctx, item, b); !r) return r;
    }
  }
  return {};
}

Work run_merge(const WriteContext& ctx, const syntax::MergeStatement& merge) {
  // A standalone MERGE has no preceding clause, so it starts from an empty binding map.
  auto r = exec::write::execute_merge(ctx, merge, Bindings{});
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// A nearest-neighbour search builds the vector index on its first use under
// the embedding-writer mutex, which is taken before the database write lock:
// a statement that may search builds it here, before it takes that lock.
void prepare_vector_index(const graph::Graph& graph, const Statement& statement) {
  // The outer walk visits the statement's top-level expressions and the inner one goes down into
  // each, so a distance call nested in arithmetic or inside another function's arguments is found
  // too.
  const bool searches = semantic::any_statement_expr(statement, [](const syntax::Expr& top) {
    return semantic::any_sub_expr(top, [](const syntax::Expr& e) {
      const auto* call = e.get_if<syntax::Expr::FunctionCall>();
      return call && plan::optimize::is_vector_dist(call->name);
    });
  });
  // A failed build is met again, and reported, by the search itself.
  if (searches) (void)search::vector::index_handle(graph);
}

// Adapts a body that reports just success or failure to a WriteOutcome: the error text passes
// through, and success becomes an empty result.
template <class F>
WriteOutcome empty_after(F&& work) {
  if (auto r = work(); !r) return std::unexpected(std::move(r.error()));
  return QueryResult::empty();
}

// The count a SKIP or LIMIT of CREATE … RETURN stands for: an integer's
// value, anything else 0.
std::expected<std::int64_t, std::string> page_count(const WriteContext& ctx,
                                                    const std::optional<syntax::Expr>& e) {
  // `e` must hold a value, which the caller checks. It is evaluated with no bindings, so it can
  // use literals and parameters but no variable of the CREATE.
  auto v = eval::eval_in_bindings(ctx.reader, Bindings{}, *e, ctx.params);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!v->is_integer()) return 0;
  if (v->number_kind() == JsonValue::NumberKind::Signed) return v->as_i64();
  // An unsigned value above the signed 64-bit maximum would turn negative in the cast, so it
  // counts as 0. For example 9223372036854775807 is kept and 9223372036854775808 gives 0.
  if (v->as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
  return static_cast<std::int64_t>(v->as_u64());
}

// A query holding `clauses` and the statement's projection.
syntax::Query projected_query(std::vector<syntax::Clause> clauses, const syntax::Projection& p) {
  // `patterns` and `where_clause` stay empty here; a caller that matches through them, such as
  // delete_return_body, fills them in afterwards.
  syntax::Query q;
  q.items = p.return_items;
  q.distinct = p.distinct;
  q.order_by = p.order_by;
  q.skip = p.skip;
  q.limit = p.limit;
  q.clauses = std::move(clauses);
  return q;
}

syntax::Clause match_clause(const std::vector<syntax::Pattern>& patterns,
                            const std::optional<syntax::WhereClause>& where) {
  syntax::Clause::Match m;
  // Each comma-separated pattern becomes its own entry under a single Match, with one WHERE over
  // them together: MATCH (a), (b) WHERE a.x = b.x gives two entries and one condition.
  for (const auto& p : patterns) m.match_clauses.push_back(syntax::MatchClause{p});
  m.where_clause = where;
  return syntax::Clause{std::move(m)};
}

// Passing the open transaction makes the query write into it instead of starting its own, so its
// changes commit or abort with the enclosing statement.
WriteOutcome run_query_in(const WriteContext& ctx, const syntax::Query& q) {
  return execute_query(ctx.txn.graph(), q, ctx.params, &ctx.txn);
}

// CREATE … RETURN runs as a query of its CREATE clause and projection, so
// its rows are bound, aggregated and shown as every query's are. Its SKIP
// and LIMIT are counts of their own: an integer's value, anything else 0, a
// negative count 0.
WriteOutcome create_return_body(const WriteContext& ctx, const Statement::CreatePatternReturn& s) {
  // A copy, because the statement is const and may be run again with other parameters. The loop
  // overwrites SKIP and LIMIT in the copy with literals: SKIP -3 becomes 0, LIMIT 2.5 becomes 0
  // and LIMIT $n with n = 5 becomes 5.
  syntax::Projection projection = s.projection;
  for (std::optional<syntax::Expr>* slot : {&projection.skip, &projection.limit}) {
    if (!*slot) continue;
    auto n = page_count(ctx, *slot);
    if (!n) return std::unexpected(std::move(n.error()));
    *slot = syntax::Expr::integer(std::max<std::int64_t>(*n, 0));
  }
  return run_query_in(ctx, projected_query({syntax::Clause{syntax::Clause::Create{s.patterns}}}, projection));
}

WriteOutcome delete_return_body(const WriteContext& ctx, const Statement::MatchThenDeleteReturn& s) {
  syntax::Query returned = projected_query({}, s.projection);
  returned.patterns = s.patterns;
  returned.where_clause = s.where_clause;
  // The answer is computed before anything is deleted, so RETURN can still read properties of the
  // entities about to go. Running the delete first would leave the projection nothing to read.
  auto result = execute_query(ctx.txn.graph(), returned, ctx.params, nullptr);
  if (!result) return result;
  // The query above yields projected rows, which may be aggregated or cut by LIMIT, so the
  // patterns are matched again for the bindings to delete. LIMIT 1 shortens the answer, not the
  // set of deleted entities.
  auto rows = match_bindings(ctx.txn.graph(), match_query(s.patterns, s.where_clause), ctx.params, nullptr);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (auto r = exec::write::execute_delete(ctx, rows->rows, s.targets, s.detach); !r)
    return std::unexpected(std::move(r.error()));
  return result;
}

constexpr std::string_view kUnsupportedBody = "unsupported statement in FOREACH body";

// One body statement of a FOREACH iteration.
Work run_foreach_body(const WriteContext& ctx, const Statement& s) {
  if (const auto* q = s.get_if<syntax::Query>()) {
    // A body query may write but not return rows. The refusal comes when the statement is reached
    // in an iteration, and the error undoes what earlier body statements wrote.
    if (!q->items.empty()) return std::unexpected(std::string(kUnsupportedBody));
    auto r = run_query_in(ctx, *q);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  }
  if (const auto* c = s.get_if<Statement::CreatePattern>()) {
    // A new map for each CREATE: variables bound here are not visible to the next body statement
    // or the next iteration.
    Bindings bound;
    return create_body(ctx, c->patterns, bound);
  }
  if (const auto* m = s.get_if<Statement::MatchThenSet>()) return run_match_then_set(ctx, *m);
  if (const auto* d = s.get_if<Statement::MatchThenDelete>()) return run_match_then_delete(ctx, *d);
  if (const auto* m = s.get_if<Statement::Merge>()) return run_merge(ctx, m->merge);
  if (const auto* r = s.get_if<Statement::Remove>()) return run_remove(ctx, *r);
  return std::unexpected(std::string(kUnsupportedBody));
}

WriteOutcome foreach_body(const WriteContext& ctx, const Statement::Foreach& f) {
  auto list = eval::eval_in_bindings(ctx.reader, Bindings{}, f.list, ctx.params);
  if (!list) return std::unexpected(std::move(list.error()));
  // Normalises the value to iterate: [1, 2, 3] gives three iterations, the single value 7 gives
  // one, and null or an empty list gives none. With no iterations the body kinds are not checked
  // and the result is empty.
  std::vector<JsonValue> elements;
  if (list->is_list()) elements = std::move(list->as_list());
  else if (!list->is_null()) elements.push_back(std::move(*list));
  std::vector<Statement> body;
  body.reserve(f.body.size());
  // Substitution does not depend on the element, so it is done once up front. The loop then
  // changes just the parameter stored under the variable's name, and the same rewritten body
  // serves each element.
  for (const auto& s : f.body) body.push_back(semantic::foreach::substitute_clause(s, f.variable));
  for (auto& element : elements) {
    if (value::stop_requested()) return exec::interrupted();
    // Each iteration starts from a copy of the caller's parameters, which leaves the caller's map
    // unchanged. `inner` keeps the same transaction and reader, so the iterations form one write.
    eval::Params params = ctx.params;
    params.insert_or_assign(f.variable, std::move(element));
    const WriteContext inner{ctx.txn, ctx.reader, params};
    for (const auto& s : body) {
      if (auto r = run_foreach_body(inner, s); !r) return std::unexpected(std::move(r.error()));
    }
  }
  return QueryResult::empty();
}

// The body of a statement that returns rows, run in `ctx`; none for every
// other kind.
std::optional<WriteOutcome> returning_body(const WriteContext& ctx, const Statement& statement) {
  using Q = syntax::Query;
  if (const auto* q = statement.get_if<Q>()) return run_query_in(ctx, *q);
  if (const auto* c = statement.get_if<Statement::CreatePatternReturn>()) return create_return_body(ctx, *c);
  if (const auto* s = statement.get_if<Statement::MatchThenSetReturn>()) {
    // MATCH … SET … RETURN becomes a two-clause query. Clause order matters: the SET runs on the
    // matched rows and the projection then reads the updated values.
    return run_query_in(ctx, projected_query({match_clause(s->patterns, s->where_clause),
                                              syntax::Clause{syntax::Clause::Set{s->items}}},
                                             s->projection));
  }
  if (const auto* m = statement.get_if<Statement::MergeReturn>()) {
    return run_query_in(ctx,
                        projected_query({syntax::Clause{syntax::Clause::Merge{m->merges}}}, m->projection));
  }
  if (const auto* r = statement.get_if<Statement::RemoveReturn>()) {
    return run_query_in(ctx, projected_query({match_clause(r->patterns, r->where_clause),
                                              syntax::Clause{syntax::Clause::Remove{r->items}}},
                                             r->projection));
  }
  if (const auto* d = statement.get_if<Statement::MatchThenDeleteReturn>()) {
    return delete_return_body(ctx, *d);
  }
  // An empty optional means the kind does not belong here; a failure while running is an error
  // inside a filled optional. Callers must test the two levels separately.
  return std::nullopt;
}

// Whether the statement is a write statement with RETURN.
bool writes_and_returns(const Statement& statement) {
  // This list must agree with the *Return branches of returning_body: run_write_statement
  // dereferences that function's optional on the strength of this answer. Because of the default,
  // a new kind is silently treated as not returning rows until it is added.
  switch (statement.kind()) {
    case Statement::Kind::CreatePatternReturn:
    case Statement::Kind::MatchThenSetReturn:
    case Statement::Kind::MergeReturn:
    case Statement::Kind::RemoveReturn:
    case Statement::Kind::MatchThenDeleteReturn:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The same set of kinds that returning_body handles, which makes it the check to use before
// passing a statement to run_as_one_write.
bool returns_rows(const Statement& statement) {
  return statement.is<syntax::Query>() || writes_and_returns(statement);
}

bool writes_graph(const Statement& statement) {
  if (const auto* q = statement.get_if<syntax::Query>()) return has_write_clause(*q);
  return writes_and_returns(statement);
}

WriteOutcome run_as_one_write(const graph::Graph& graph, std::span<const Statement* const> statements,
                              const eval::Params& params,
                              const std::function<WriteOutcome(std::vector<QueryResult>)>& finish,
                              ResultUse use) {
  // Done for the whole chain before the lock is taken, since a later statement may search even
  // when the first does not.
  for (const Statement* s : statements) prepare_vector_index(graph, *s);
  return with_write(graph, params, true, use, [&](const WriteContext& ctx) -> WriteOutcome {
    std::vector<QueryResult> results;
    results.reserve(statements.size());
    for (const Statement* s : statements) {
      // `r` has two levels: no value means the kind cannot return rows, which is a caller's
      // mistake, while an inner error is the statement's own failure. Either one leaves the lambda
      // and aborts what earlier statements wrote.
      auto r = returning_body(ctx, *s);
      if (!r) return std::unexpected("internal error: statement that returns no rows in one write");
      // The text is parsed into a CypherError and printed again so that it carries its kind
      // prefix.
      if (!*r) return std::unexpected(CypherError::from_message(std::move(r->error())).to_string());
      results.push_back(std::move(**r));
    }
    // Called while the transaction is still open, so an error from `finish`, such as a rejected
    // combination of results, also prevents the commit.
    return finish(std::move(results));
  });
}

WriteOutcome run_writing_query(const graph::Graph& graph, const syntax::Query& query,
                               const eval::Params& params, ResultUse use) {
  return with_write(graph, params, false, use,
                    [&](const WriteContext& ctx) { return run_query_in(ctx, query); });
}

WriteOutcome run_create_statement(const graph::Graph& graph, const Statement::CreatePattern& create,
                                  const eval::Params& params, Bindings& shared, ResultUse use) {
  return with_write(graph, params, true, use, [&](const WriteContext& ctx) {
    // The shared map changes only when the whole statement succeeds.
    Bindings bound = shared;
    auto r = empty_after([&] { return create_body(ctx, create.patterns, bound); });
    if (r) shared = std::move(bound);
    return r;
  });
}

std::optional<WriteOutcome> run_write_statement(const graph::Graph& graph, const Statement& statement,
                                                const eval::Params& params, ResultUse use) {
  prepare_vector_index(graph, statement);
  if (const auto* c = statement.get_if<Statement::CreatePattern>()) {
    // A CREATE run by itself starts with no bindings, and the map it fills is dropped on return.
    Bindings bound;
    return run_create_statement(graph, *c, params, bound, use);
  }
  if (const auto* s = statement.get_if<Statement::MatchThenSet>()) {
    return with_write(graph, params, true, use, [&](const WriteContext& ctx) {
      return empty_after([&] { return run_match_then_set(ctx, *s); });
    });
  }
  if (const auto* d = statement.get_if<Statement::MatchThenDelete>()) {
    // No fresh caches are requested here: matching is finished before the single delete call, so
    // no later row is matched after a write.
    return with_write(graph, params, false, use, [&](const WriteContext& ctx) {
      return empty_after([&] { return run_match_then_delete(ctx, *d); });
    });
  }
  if (const auto* r = statement.get_if<Statement::Remove>()) {
    return with_write(graph, params, true, use, [&](const WriteContext& ctx) {
      return empty_after([&] { return run_remove(ctx, *r); });
    });
  }
  if (const auto* m = statement.get_if<Statement::Merge>()) {
    return with_write(graph, params, true, use, [&](const WriteContext& ctx) {
      return empty_after([&] { return run_merge(ctx, m->merge); });
    });
  }
  if (writes_and_returns(statement)) {
    // The dereference relies on the writes_and_returns test above, which admits just the kinds
    // that returning_body answers.
    return with_write(graph, params, false, use,
                      [&](const WriteContext& ctx) { return *returning_body(ctx, statement); });
  }
  if (const auto* f = statement.get_if<Statement::Foreach>()) {
    return with_write(graph, params, true, use,
                      [&](const WriteContext& ctx) { return foreach_body(ctx, *f); });
  }
  // Lets the caller tell a kind that is not handled here, such as a plain query, from a write that
  // ran and failed. No transaction has been opened at this point.
  return std::nullopt;
}

}  // namespace kavrodb::query
