/*
 * Walks a query's clauses from left to right while keeping the set of variable names in scope.
 * Each CALL is checked against that set and bound, and its output names then join the set, so a
 * later CALL sees what earlier clauses introduced. WITH replaces the set, while MATCH, OPTIONAL
 * MATCH and UNWIND add to it. The order of the walk therefore matters.
 */
#include "cypher/query/call_resolution.h"

#include "cypher/eval/evaluator.h"
#include "cypher/exec/store_reader.h"
#include "cypher/query/builtin_procs.h"
#include "cypher/semantic/expr_tools.h"
#include "graph/read_txn.h"

namespace kavrodb::query {

namespace {

using syntax::Clause;

// The names a WITH projects: aliases, bare variables, and for the star item
// everything bound so far.
semantic::NameSet with_names(const Clause::With& with, const semantic::NameSet& current) {
  // Starts empty so that names not projected drop out of scope. With {a, b} bound, WITH a AS x, b
  // gives {x, b}, and WITH *, a AS x gives {a, b, x}. An unaliased expression such as a.p adds no
  // name.
  semantic::NameSet next;
  for (const syntax::ReturnItem& item : with.items) {
    if (item.alias) {
      next.insert(*item.alias);
    } else if (const auto* var = item.expr.get_if<syntax::Expr::Prop>(); var != nullptr && var->key.empty()) {
      next.insert(var->variable);
    } else if (item.expr.is_call("__star__")) {
      next.extend(current);
    }
  }
  return next;
}

std::expected<std::vector<std::string>, std::string> resolve_call(const graph::ReadTxn& read,
                                                                  Clause::Call& call, bool in_query,
                                                                  const semantic::NameSet& bound,
                                                                  const ProcedureRegistry& registry,
                                                                  const eval::Params& params) {
  exec::StoreReader reader(read);
  const eval::Bindings empty;
  std::vector<value::JsonValue> args;
  args.reserve(call.args.size());
  for (const syntax::Expr& arg : call.args) {
    auto v = eval::eval_in_bindings(reader, empty, arg, params);
    if (!v) return std::unexpected(std::move(v.error()));
    args.push_back(std::move(*v));
  }
  const procedure::CallShape shape{call.implicit_args, in_query, &call.yields, call.yield_star};
  // There are three outcomes: an error, a result, or an empty optional, which sends the name on to
  // the registry. A registered procedure therefore cannot replace a built-in that handles the same
  // name.
  auto outcome = builtin_procs::call_builtin(read, call.name, args);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  std::expected<syntax::ResolvedCall, std::string> resolved;
  if (*outcome) {
    // The built-in has already used the arguments, so none are passed on here; a registered entry
    // is bound together with them.
    resolved = procedure::bind_call(std::move(**outcome), {}, shape, bound, params);
  } else {
    const auto it = registry.find(call.name);
    if (it == registry.end()) {
      return std::unexpected("SyntaxError(ProcedureNotFound): procedure `" + call.name + "` not found");
    }
    resolved = procedure::bind_call(it->second, args, shape, bound, params);
  }
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  // Copied before the move below hands the resolved call to the clause.
  std::vector<std::string> vars = resolved->output_vars;
  call.resolved = std::move(*resolved);
  return vars;
}

}  // namespace

std::expected<void, std::string> resolve_procedure_calls(const graph::ReadTxn& read, syntax::Query& query,
                                                         const ProcedureRegistry& registry,
                                                         const eval::Params& params) {
  const bool any = std::any_of(query.clauses.begin(), query.clauses.end(),
                               [](const Clause& c) { return c.is<Clause::Call>(); });
  if (!any) return {};
  // A lone CALL followed by return items is not standalone, so its shape is marked as in a query.
  const bool standalone = query.clauses.size() == 1 && query.items.empty();
  semantic::NameSet bound;
  std::vector<std::string> standalone_vars;
  for (Clause& clause : query.clauses) {
    if (auto* call = clause.get_if<Clause::Call>()) {
      auto vars = resolve_call(read, *call, !standalone, bound, registry, params);
      if (!vars) return std::unexpected(std::move(vars.error()));
      // The names are inserted before the move below empties the vector.
      for (const std::string& v : *vars) bound.insert(v);
      if (standalone) standalone_vars = std::move(*vars);
    } else if (const auto* with = clause.get_if<Clause::With>()) {
      bound = with_names(*with, bound);
    } else if (clause.is<Clause::Match>() || clause.is<Clause::OptionalMatch>() ||
               clause.is<Clause::Unwind>()) {
      semantic::insert_clause_variables(clause, bound);
    }
  }
  if (standalone) {
    query.items.clear();
    // Outputs a and b become the items a and b in that order, each a property expression with an
    // empty key, the form with_names reads as a bare variable.
    for (const std::string& v : standalone_vars) {
      query.items.push_back(syntax::ReturnItem{syntax::Expr(syntax::Expr::Prop{v, ""}), v, std::nullopt});
    }
  }
  return {};
}

}  // namespace kavrodb::query
