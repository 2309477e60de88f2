// Parse-time validation of function calls.
#include <string>

#include "cypher/semantic/known_functions.h"
#include "cypher/semantic/passes.h"
#include "value/ascii.h"

namespace kavrodb::semantic {

using syntax::Expr;
using K = syntax::Expr::Kind;

namespace {

// Steps 1 to 3 for the call itself (its arguments are walked by the caller).
CheckResult check_call_itself(const Expr::FunctionCall& call, const NameSet& paths,
                              const NameSet& nodes, const NameSet& rels) {
  // Must come before the lookup below: the placeholder is itself in the table of known names and
  // would pass as a function.
  if (call.name == "__neg_min_int__")
    return std::string("SyntaxError(IntegerOverflow): integer literal out of range");
  if (!is_known_function(call.name))
    return "SyntaxError(UnknownFunction): unknown function: " + call.name;
  // The remaining rules judge a single bare variable, whose kind the sets can tell. size(p) is
  // checked, but size(nodes(p)) returns here.
  if (call.args.size() != 1 || !is_bare_variable(call.args[0])) return std::nullopt;
  const std::string& v = call.args[0].as<Expr::Prop>().variable;
  // Folded so that SIZE(p) meets the same rules as size(p); the lookup above does its own folding.
  const std::string name = value::ascii_lower(call.name);
  if (name == "size" && paths.contains(v))
    return "TypeError: size() cannot be applied to path variable '" + v + "'";
  // A variable is refused only when a set shows it to be the wrong kind; a name in none of the
  // sets passes.
  if (name == "type" && (nodes.contains(v) || paths.contains(v)))
    return "SyntaxError(InvalidArgumentType): type() requires a relationship, but '" + v + "' is not";
  if (name == "length" && (nodes.contains(v) || rels.contains(v)))
    return "SyntaxError(InvalidArgumentType): length() cannot be applied to node or relationship variable '" +
           v + "'";
  if (name == "labels" && (rels.contains(v) || paths.contains(v)))
    return "SyntaxError(InvalidArgumentType): labels() requires a node, but '" + v + "' is not";
  return std::nullopt;
}

}  // namespace

// `aggregate_free` says that `e` is already known to hold no aggregate, which
// spares the comprehension and reduce rules a rescan of nested bodies (the walk
// stays linear in the size of the tree).
static CheckResult walk_calls(const Expr& e, const NameSet& paths, const NameSet& nodes, const NameSet& rels,
                       bool aggregate_free) {
  auto walk = [&](const Expr& sub) { return walk_calls(sub, paths, nodes, rels, aggregate_free); };
  // For subtrees in which a scan has just ruled out aggregates.
  auto walk_free = [&](const Expr& sub) { return walk_calls(sub, paths, nodes, rels, true); };
  switch (e.kind()) {
    case K::FunctionCall:
      // The call is judged before its arguments, so with two unknown names in foo(bar(1)) the
      // message names foo.
      if (auto r = check_call_itself(e.as<Expr::FunctionCall>(), paths, nodes, rels)) return r;
      return first_child_failure(e, walk);
    // An aggregate has its own kind, so its name is not looked up and only its argument is walked.
    case K::Agg: return walk(*e.as<Expr::Agg>().arg);
    case K::ListComprehension: {
      const auto& l = e.as<Expr::ListComprehension>();
      // The list is left out of this test: [y IN collect(n) | y] is allowed, while [y IN l |
      // count(y)] is refused.
      if (!aggregate_free && ((l.predicate && contains_aggregate(*l.predicate)) ||
                              (l.transform && contains_aggregate(*l.transform))))
        return std::string("TypeError: list comprehension cannot contain aggregation functions");
      // The list may still hold an aggregate, so it keeps the caller's flag, while the predicate
      // and transform are walked as aggregate-free.
      if (auto r = walk(*l.list)) return r;
      if (l.predicate)
        if (auto r = walk_free(*l.predicate)) return r;
      if (l.transform) return walk_free(*l.transform);
      return std::nullopt;
    }
    case K::Reduce: {
      const auto& r = e.as<Expr::Reduce>();
      if (!aggregate_free && (contains_aggregate(*r.initial) || contains_aggregate(*r.list) ||
                              contains_aggregate(*r.expression)))
        return std::string("TypeError: reduce() cannot contain aggregation functions");
      // All three parts were found free of aggregates, here or by an outer rule, so a reduce
      // nested in them is not scanned again.
      return first_child_failure(e, walk_free);
    }
    case K::Quantifier:
    case K::PatternComprehension:
      return std::nullopt;
    default:
      return first_child_failure(e, walk);
  }
}

CheckResult check_function_call(const Expr& e, const NameSet& paths, const NameSet& nodes,
                                const NameSet& rels) {
  // Nothing has been scanned yet, so the flag starts false.
  return walk_calls(e, paths, nodes, rels, false);
}

}  // namespace kavrodb::semantic
