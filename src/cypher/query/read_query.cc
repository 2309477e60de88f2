/*
 * Carries a parsed query through SKIP and LIMIT resolution, planning, execution and shaping, all
 * inside one read transaction. Resolution and hidden aliases work on a private copy of the query,
 * made when first needed, so the caller's query stays unchanged. A read-only plan may be answered
 * by the column-batch engine; otherwise the row pipeline produces rows, which are turned into JSON
 * records. Nodes and relationships lose their identity in JSON, so duplicate keys are taken from
 * the rows before they go. The key helpers here must agree with each other, since records with and
 * without stored keys may be compared.
 */
#include "cypher/query/read_query.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <unordered_set>

#include "cypher/eval/compare.h"
#include "cypher/eval/entity_cache.h"
#include "cypher/eval/evaluator.h"
#include "cypher/eval/render.h"
#include "cypher/exec/read_operators.h"
#include "cypher/exec/row_tools.h"
#include "cypher/exec/row_pipeline.h"
#include "cypher/exec/store_reader.h"
#include "cypher/exec/vectorized/vectorized.h"
#include "cypher/query/plan_reuse.h"
#include "cypher/query/plan_runs.h"
#include "cypher/query/query_entry.h"
#include "cypher/syntax/hidden_names.h"
#include "value/json_write.h"

namespace kavrodb::query {

namespace {

using eval::JsonValue;
using syntax::Expr;

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

// A literal of whatever kind counts as resolved, so a slot that resolve_skip_limit has rewritten
// is left alone on a second pass.
bool needs_resolution(const std::optional<Expr>& slot) { return slot && !slot->is<syntax::Literal>(); }

// Lets execute_query avoid copying the query when each SKIP and LIMIT is absent or already a
// literal. It must look at the same slots as resolve_all; a slot missed here would reach the
// planner unresolved.
bool query_needs_resolution(const syntax::Query& q) {
  if (needs_resolution(q.skip) || needs_resolution(q.limit)) return true;
  for (const auto& clause : q.clauses) {
    if (const auto* with = clause.get_if<syntax::Clause::With>()) {
      if (needs_resolution(with->skip) || needs_resolution(with->limit)) return true;
    }
  }
  return false;
}

// Rewrites the slots in place, the query's own first and then those of each WITH in clause order.
// The first failure returns at once and leaves earlier slots rewritten, which is harmless because
// execute_query hands over its own copy and drops it on error.
std::expected<void, std::string> resolve_all(eval::GraphReader& reader, syntax::Query& q,
                                             const eval::Params& params, bool& changed) {
  if (auto r = resolve_skip_limit(reader, q.skip, "SKIP", params, changed); !r) return r;
  if (auto r = resolve_skip_limit(reader, q.limit, "LIMIT", params, changed); !r) return r;
  for (auto& clause : q.clauses) {
    if (auto* with = clause.get_if<syntax::Clause::With>()) {
      if (auto r = resolve_skip_limit(reader, with->skip, "SKIP", params, changed); !r) return r;
      if (auto r = resolve_skip_limit(reader, with->limit, "LIMIT", params, changed); !r) return r;
    }
  }
  return {};
}

// Skip or limit of a RETURN DISTINCT *: an integer literal (negative read as
// 0), or none.
std::optional<std::int64_t> literal_count(const std::optional<Expr>& slot) {
  // Expects resolve_all to have run: a parameter or computed expression still in the slot would
  // read as none, and the count would be ignored.
  if (!slot) return std::nullopt;
  const auto* lit = slot->get_if<syntax::Literal>();
  if (lit == nullptr || lit->kind() != syntax::Literal::Kind::Int) return std::nullopt;
  return std::max<std::int64_t>(0, std::get<std::int64_t>(lit->value));
}

// The records' keys (QueryResult::keys) of the shown `rows`, their values
// looked up under `names`, when a shown value may lose an entity's identity;
// none otherwise.
std::vector<std::string> identity_keys(std::span<const eval::Row* const> rows,
                                       std::span<const std::string> names) {
  // Keys are made for all rows or for none. One cell that may show an entity is enough, because
  // QueryResult::keys is indexed like the records and cannot have gaps.
  const bool needed = std::any_of(rows.begin(), rows.end(), [&](const eval::Row* row) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return may_show_entities(row->get(n)); });
  });
  std::vector<std::string> keys;
  if (!needed) return keys;
  keys.reserve(rows.size());
  for (const eval::Row* row : rows) {
    std::string key;
    for (const std::string& name : names) append_record_key(key, row->get(name));
    keys.push_back(std::move(key));
  }
  return keys;
}

// Shapes the rows of a lone RETURN *. One set of columns, settled before the loop, is used for
// each record. Under DISTINCT, duplicates, SKIP and LIMIT are handled here together, since SKIP
// and LIMIT have to count distinct rows; without DISTINCT all rows are shown.
std::expected<QueryResult, std::string> shape_star(eval::GraphReader& reader, const syntax::Query& query,
                                                   const std::vector<eval::Row>& rows) {
  QueryResult result;
  result.columns =
      rows.empty() ? star_columns_from_query(query.clauses) : star_columns_from_row(rows.front());
  // The two sources list names in different orders, so sorting gives a stable column order whether
  // or not there are rows.
  sort_column_names(result.columns);
  std::int64_t skip = 0;
  std::optional<std::int64_t> limit;
  std::unordered_set<std::string> seen;
  if (query.distinct) {
    skip = literal_count(query.skip).value_or(0);
    limit = literal_count(query.limit);
  }
  std::int64_t skipped = 0;
  std::vector<const eval::Row*> shown;
  for (const eval::Row& row : rows) {
    // Tested before the row is looked at, so LIMIT 0 yields columns and no records. With SKIP 1
    // LIMIT 1 and rows A, A, B, C: the first A is skipped, the second is a duplicate, B is
    // recorded, and at C the loop ends.
    if (limit && static_cast<std::int64_t>(result.records.size()) >= *limit) break;
    if (query.distinct) {
      std::string key;
      for (const auto& name : result.columns) {
        key += '\x01';
        eval::append_value_key(key, row.get(name));
      }
      // The duplicate test comes before the skip count; the other way round, a repeated row would
      // use up SKIP. The key is built from the row's values rather than their JSON, so two nodes
      // with equal properties stay distinct.
      if (!seen.insert(std::move(key)).second) continue;
      if (skipped < skip) {
        ++skipped;
        continue;
      }
    }
    Record record;
    record.reserve(result.columns.size());
    for (const auto& name : result.columns) {
      auto v = eval::value_to_json(reader, row.get(name));
      if (!v) return std::unexpected(std::move(v.error()));
      record.push_back(std::move(*v));
    }
    // Charged record by record, so that a result past the memory budget stops while it is being
    // built and not after.
    result.held.add(sizeof(record) + value::heap_bytes(record));
    result.records.push_back(std::move(record));
    // Kept in step with result.records, so that key i belongs to record i although rows were
    // skipped or dropped. The pointers lead into `rows`, which must not change before
    // identity_keys has run.
    shown.push_back(&row);
  }
  result.keys = identity_keys(shown, result.columns);
  return result;
}

// Whether two RETURN items would be looked up under one name although one of
// them has no alias: expression texts are lossy (two CASE expressions print
// alike), so such items get internal aliases of their own.
bool has_lookup_collision(const syntax::Query& q) {
  // Two items with the same explicit alias also answer true; alias_unaliased_items then leaves
  // both as they are. In RETURN n.a AS x, x the second item's text equals the first one's alias,
  // so the second gets a hidden name.
  std::unordered_set<std::string> seen;
  for (const auto& item : q.items) {
    if (!seen.insert(item_lookup_name(item)).second) return true;
  }
  return false;
}

// Gives every unaliased item a hidden alias, which no query can spell, so
// each is bound and looked up on its own.
void alias_unaliased_items(syntax::Query& q) {
  for (std::size_t i = 0; i < q.items.size(); ++i) {
    // The item's position makes the hidden names differ from one another. They stay out of the
    // answer because execute_query takes the column names beforehand.
    if (!q.items[i].alias) q.items[i].alias = syntax::hidden_name("item" + std::to_string(i));
  }
}

// Takes the shown column names separately from the query, whose items may carry hidden aliases by
// now. `query` must be the one that was planned, because the rows are looked up under its lookup
// names. Each row gives one record, so the keys are made from all rows in order.
std::expected<QueryResult, std::string> shape_items(eval::GraphReader& reader, const syntax::Query& query,
                                                    std::vector<std::string> columns,
                                                    const std::vector<eval::Row>& rows) {
  QueryResult result;
  result.columns = std::move(columns);
  auto records = exec::read::build_result_records(reader, query.items, rows, result.held);
  if (!records) return std::unexpected(std::move(records.error()));
  result.records = std::move(*records);
  std::vector<std::string> names;
  for (const auto& item : query.items) names.push_back(item_lookup_name(item));
  std::vector<const eval::Row*> shown;
  shown.reserve(rows.size());
  for (const eval::Row& row : rows) shown.push_back(&row);
  result.keys = identity_keys(shown, names);
  return result;
}

}  // namespace

// Works in two steps. A parameter is first checked as given, so that the message can name it; then
// any expression, parameters included, is evaluated and turned into an integer. For example $n =
// 3.0 passes the first check as a whole number, is cast to 3, and the slot becomes the literal 3.
// On failure the slot and `changed` keep their values.
std::expected<void, std::string> resolve_skip_limit(eval::GraphReader& reader, std::optional<Expr>& slot,
                                                    std::string_view clause, const eval::Params& params,
                                                    bool& changed) {
  if (!needs_resolution(slot)) return {};
  const std::string word(clause);
  if (const auto* param = slot->get_if<Expr::Param>()) {
    auto it = params.find(param->name);
    if (it == params.end())
      return std::unexpected("ParameterMissing: parameter $" + param->name + " is not set");
    const JsonValue& v = it->second;
    if (!v.is_number())
      return std::unexpected("SyntaxError: " + word + " requires an integer, got " + value::to_json(v));
    if (v.is_float()) {
      const double d = v.as_float();
      // NaN fails here too, as it is unequal to itself. An infinity equals its own truncation and
      // passes; the finiteness test after evaluation refuses a positive one.
      if (d != std::trunc(d)) {
        return std::unexpected("SyntaxError: " + word + " requires an integer but got a float ($" +
                               param->name + ")");
      }
      if (d < 0) return std::unexpected("SyntaxError: " + word + " value must not be negative");
    } else if (v.number_kind() == JsonValue::NumberKind::Signed) {
      return std::unexpected("SyntaxError: " + word + " value must not be negative (got " +
                             std::to_string(v.as_i64()) + ")");
    }
  }
  // Evaluated with no variables bound, because SKIP and LIMIT hold for the whole result and not
  // for one row.
  eval::Bindings empty;
  auto evaluated = eval::eval_in_bindings(reader, empty, *slot, params);
  if (!evaluated) return std::unexpected(std::move(evaluated.error()));
  const eval::Value& value = *evaluated;
  std::int64_t n = 0;
  const JsonValue* json = value.is_json() ? &value.json() : nullptr;
  if (json != nullptr && json->is_number()) {
    switch (json->number_kind()) {
      case JsonValue::NumberKind::Unsigned:
        // A count above the int64 range is clamped, not refused: no result could hold that many
        // rows, and a plain cast would turn it negative.
        n = json->as_u64() > static_cast<std::uint64_t>(kMaxI64) ? kMaxI64
                                                                 : static_cast<std::int64_t>(json->as_u64());
        break;
      case JsonValue::NumberKind::Signed:
        n = json->as_i64();
        break;
      case JsonValue::NumberKind::Float: {
        const double d = json->as_float();
        if (!std::isfinite(d) || d != std::trunc(d)) {
          return std::unexpected("SyntaxError: " + word + " value must be an integer, not a float");
        }
        // The bounds come before the cast because converting a double outside the int64 range is
        // undefined behaviour. 1e19 becomes the largest int64; -1e19 becomes the smallest and is
        // refused below as negative.
        if (d >= 9.223372036854775e18) n = kMaxI64;
        else if (d <= -9.223372036854775e18) n = std::numeric_limits<std::int64_t>::min();
        else n = static_cast<std::int64_t>(d);
        break;
      }
    }
  } else {
    auto shown = eval::value_to_json(reader, &value);
    return std::unexpected("SyntaxError: " + word + " requires an integer, got " +
                           (shown ? value::to_json(*shown) : std::string("null")));
  }
  // Catches negative values that are computed, such as 1 - 3, which the parameter checks above
  // never see.
  if (n < 0)
    return std::unexpected("SyntaxError: " + word + " value must not be negative (got " + std::to_string(n) +
                           ")");
  slot = Expr::integer(n);
  changed = true;
  return {};
}

// These names are for showing only. The source text is preferred because the printed expression
// can differ from what the user wrote; looking a value up in a row needs item_lookup_name instead.
std::vector<std::string> output_column_names(std::span<const syntax::ReturnItem> items) {
  std::vector<std::string> names;
  names.reserve(items.size());
  for (const auto& item : items) {
    if (item.alias) names.push_back(*item.alias);
    else if (item.source_text) names.push_back(*item.source_text);
    else names.push_back(eval::expr_text(item.expr));
  }
  return names;
}

std::string item_lookup_name(const syntax::ReturnItem& item) {
  return item.alias ? *item.alias : eval::expr_text(item.expr);
}

// The 0x01 before each value marks where it starts. Without it, key texts 1 and 23 would join to
// the same key as 12 and 3.
std::string row_key(const Record& record) {
  std::string key;
  for (const auto& v : record) {
    key += '\x01';
    eval::append_json_key(key, v);
  }
  return key;
}

// `i` must be a valid record index, and keys, when present, must match the records one to one.
// Code that removes or reorders records has to do the same to the keys.
std::string record_key(const QueryResult& result, std::size_t i) {
  return result.keys.empty() ? row_key(result.records[i]) : result.keys[i];
}

// A missing value gets the key of JSON null, so an unbound name and a null count as equal, as they
// do once shown.
void append_record_key(std::string& key, const eval::Value* v) {
  key += '\x01';
  if (v) eval::append_value_key(key, v);
  else eval::append_json_key(key, JsonValue());
}

// Errs on the side of true: a list of plain numbers also qualifies, since its elements are not
// inspected. That costs some key building but does not change which records are equal.
bool may_show_entities(const eval::Value* v) {
  return v && (!v->is_json() || v->json().is_list() || v->json().is_map());
}

// Compares records by their JSON alone and leaves QueryResult::keys untouched, so it suits only
// results without keys, such as those of the column-batch engine. The set is captured by
// reference, so copies of the predicate made by the algorithm share it.
void dedupe_result_rows(std::vector<Record>& records) {
  std::unordered_set<std::string> seen;
  std::erase_if(records, [&](const Record& r) { return !seen.insert(row_key(r)).second; });
}

std::optional<std::string> visible_column_name(std::string_view name) {
  if (syntax::is_hidden_name(name)) return std::nullopt;
  return std::string(name);
}

// A name whose slot is unset in this row is left out, so the row passed in decides the columns.
// The order is the schema's, then the extra bindings'; the caller sorts.
std::vector<std::string> star_columns_from_row(const eval::Row& row) {
  std::vector<std::string> names;
  const auto& schema_names = row.schema()->names();
  for (std::size_t i = 0; i < schema_names.size(); ++i) {
    if (!row.slot(i)) continue;
    if (auto visible = visible_column_name(schema_names[i])) names.push_back(std::move(*visible));
  }
  for (const auto& [name, value] : row.extra()) {
    if (auto visible = visible_column_name(name)) names.push_back(std::move(*visible));
  }
  return names;
}

// Stands in for star_columns_from_row when there is no row to read, by following which names are
// in scope from clause to clause. After MATCH (a)-[r]->(b) the set is a, b, r; WITH a, r AS s
// replaces it by a, s; UNWIND ... AS y adds y.
std::vector<std::string> star_columns_from_query(std::span<const syntax::Clause> clauses) {
  std::set<std::string> names;
  auto add_pattern = [&](const syntax::Pattern& p) {
    if (p.node.variable) names.insert(*p.node.variable);
    if (p.path_variable) names.insert(*p.path_variable);
    for (const auto& step : p.rels) {
      if (step.rel.variable) names.insert(*step.rel.variable);
      if (step.node.variable) names.insert(*step.node.variable);
    }
  };
  using syntax::Clause;
  for (const Clause& clause : clauses) {
    if (const auto* m = clause.get_if<Clause::Match>()) {
      for (const auto& mc : m->match_clauses) add_pattern(mc.pattern);
    } else if (const auto* om = clause.get_if<Clause::OptionalMatch>()) {
      for (const auto& mc : om->match_clauses) add_pattern(mc.pattern);
    } else if (const auto* c = clause.get_if<Clause::Create>()) {
      for (const auto& p : c->patterns) add_pattern(p);
    } else if (const auto* mg = clause.get_if<Clause::Merge>()) {
      for (const auto& m2 : mg->merges) add_pattern(m2.pattern);
    } else if (const auto* u = clause.get_if<Clause::Unwind>()) {
      names.insert(u->variable);
    } else if (const auto* w = clause.get_if<Clause::With>()) {
      const bool lone_star = w->items.size() == 1 && w->items.front().expr.is_call("__star__");
      // A lone star keeps the names in scope, while any other WITH starts a new set and so ends
      // the names it does not list.
      if (lone_star) {
        if (w->items.front().alias) names.insert(*w->items.front().alias);
      } else {
        std::set<std::string> next;
        for (const auto& item : w->items) {
          // A bare variable is a Prop with an empty key and keeps its own name. Another expression
          // without an alias adds no name.
          if (item.alias) next.insert(*item.alias);
          else if (const auto* prop = item.expr.get_if<Expr::Prop>(); prop != nullptr && prop->key.empty())
            next.insert(prop->variable);
        }
        names = std::move(next);
      }
    } else if (const auto* call = clause.get_if<Clause::Call>()) {
      if (call->yields) {
        for (const auto& y : *call->yields) names.insert(y.alias ? *y.alias : y.name);
      }
    }
  }
  return {names.begin(), names.end()};
}

bool has_write_clause(const syntax::Query& query) {
  using syntax::Clause;
  for (const Clause& clause : query.clauses) {
    switch (clause.kind()) {
      case Clause::Kind::Create:
      case Clause::Kind::Merge:
      case Clause::Kind::Set:
      case Clause::Kind::Delete:
      case Clause::Kind::Remove:
        return true;
      default:
        break;
    }
  }
  return false;
}

// Sorts by byte value, so upper-case ASCII letters come before lower-case ones: B before a.
void sort_column_names(std::vector<std::string>& names) { std::stable_sort(names.begin(), names.end()); }


// The steps depend on their order: SKIP and LIMIT need the reader, planning needs them resolved
// and the items aliased, and shaping needs the same query that was planned. `txn` is passed on to
// the row pipeline only; it is neither committed nor aborted here.
std::expected<QueryResult, std::string> execute_query(const graph::Graph& graph, const syntax::Query& query,
                                                      const eval::Params& params, graph::WriteTxn* txn,
                                                      const graph::ReadTxn* given_read) {
  // A writing query's expressions see its own writes through fresh
  // written-entity caches, installed for the whole run and shaping; a
  // reading query keeps the property maps it decoded in a read cache instead.
  std::optional<eval::EvalCacheScope> written_scope;
  // Exactly one of the two scopes is set. Both are declared before the transaction, the reader and
  // the rows, so they are destroyed after them.
  std::optional<eval::EntityCacheGuard> read_scope;
  if (has_write_clause(query)) written_scope.emplace();
  else read_scope.emplace();
  // The statement's one read transaction: planning, execution and rendering
  // read the commit that was last when it began (a writing query writes
  // through `txn`; what it reads of the committed state comes from here). It
  // ends with the call.
  std::optional<graph::ReadTxn> begun;
  if (!given_read) {
    auto r = graph::ReadTxn::begin(graph);
    if (!r) return std::unexpected(exec::storage_error_message(r.error()));
    begun.emplace(std::move(*r));
  }
  // May point into `begun`, so `begun` must not be reset or moved while `reader` is in use.
  const graph::ReadTxn* read = given_read ? given_read : &*begun;
  exec::StoreReader reader(*read);
  std::optional<syntax::Query> resolved;
  if (query_needs_resolution(query)) {
    resolved.emplace(query);
    bool changed = false;
    if (auto r = resolve_all(reader, *resolved, params, changed); !r)
      return std::unexpected(std::move(r.error()));
  }
  // Taken from the caller's query before any hidden alias is given, so those never become column
  // names.
  std::vector<std::string> columns = output_column_names(query.items);
  if (has_lookup_collision(resolved ? *resolved : query)) {
    if (!resolved) resolved.emplace(query);
    alias_unaliased_items(*resolved);
  }
  const syntax::Query& q = resolved ? *resolved : query;
  const bool pipeline_only = row_pipeline_only();

  auto planned = reading_plan(q, *read, pipeline_only);
  if (!planned) return std::unexpected(planned.error().to_string());
  // Both references lead into what `planned` holds, so it has to stay in scope until the rows are
  // shaped.
  const plan::PlanOp& optimised = (*planned)->plan;
  const exec::SchemaRef& schema = (*planned)->schema;
  const bool read_only = !optimised.contains_write_part();

  const bool star = q.items.size() == 1 && q.items.front().expr.is_call("__star__");
  // The column-batch engine reads committed columns only: inside a write
  // statement (a part of a writing UNION) the row pipeline reads what the
  // statement wrote so far.
  if (read_only && !q.items.empty() && !star && !pipeline_only && !eval::in_write_scope()) {
    auto batch = exec::vectorized::execute(*read, optimised, q.items, params, schema);
    // There are three outcomes: an error ends the query, an empty optional means the engine did
    // not take the plan and the row pipeline runs it, and records are the finished answer.
    if (!batch) return std::unexpected(std::move(batch.error()));
    if (*batch) {
      note_plan_run(Engine::ColumnBatch, optimised);
      QueryResult result;
      // Moving `columns` is allowed here because this branch returns; on the way to the row
      // pipeline they are still needed.
      result.columns = std::move(columns);
      result.records = std::move(**batch);
      result.held.add(records_bytes(result.records));
      if (q.distinct) dedupe_result_rows(result.records);
      return result;
    }
  }
  const exec::PullContext ctx{graph, *read, reader, params, schema, txn};
  value::MemoryCharge rows_held;  // as long as `rows`
  auto rows = exec::read::run_row_pipeline(ctx, optimised, &rows_held);
  if (!rows) return std::unexpected(std::move(rows.error()));
  note_plan_run(Engine::RowPipeline, optimised);

  // Checked after the pipeline has run, since a query without RETURN is run for its writes.
  if (q.items.empty()) return QueryResult::empty();
  if (star) return shape_star(reader, q, *rows);
  return shape_items(reader, q, std::move(columns), *rows);
}

}  // namespace kavrodb::query
