// What expressions, patterns and projection lists mention, and the checks the
// clause rules build on them: every variable used must be bound, a label
// predicate needs a variable, a variable holding a plain value may not name a
// graph element. All functions read the tree and change nothing but the set
// or list they are given to fill.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/semantic/name_set.h"
#include "cypher/syntax/expr.h"
#include "cypher/syntax/expr_children.h"
#include "cypher/syntax/pattern.h"
#include "cypher/syntax/statement.h"

namespace kavrodb::semantic {

// The outcome of a check: nothing when it passes, else the one message of the
// first problem found, complete with its class word ("SyntaxError(...): ").
using CheckResult = std::optional<std::string>;

// A (variable, property) use; the property is empty for a bare variable.
using PropertyRef = std::pair<std::string, std::string>;

// True for the item of `*` (expression: call "__star__", case-sensitive).
bool is_star_item(const syntax::ReturnItem& item);
// True when the expression is a bare variable (a Prop without key).
bool is_bare_variable(const syntax::Expr& e);

// True for the kinds whose children are direct parts: a function call (its
// arguments), a two-operand operator, a subscript, IS NULL, IS NOT NULL, NOT
// and CASE. Other kinds open a scope, aggregate or slice, and the callers walk
// their parts themselves.
bool has_direct_parts(syntax::Expr::Kind kind);

// Calls `f` on the direct parts of `e` in source order (as
// `syntax::for_each_child`) until one answers true; false for every kind
// without direct parts.
template <typename F>
bool any_direct_part(const syntax::Expr& e, F&& f) {
  return has_direct_parts(e.kind()) && syntax::for_each_child(e, f);
}

// The first failure `check` finds among the direct children of `e` (in
// `syntax::for_each_child` order), or nothing.
template <typename F>
CheckResult first_child_failure(const syntax::Expr& e, F&& check) {
  CheckResult result;
  syntax::for_each_child(e, [&](const syntax::Expr& sub) {
    result = check(sub);
    return result.has_value();
  });
  return result;
}

// Calls `f` on each count(*) and aggregate of `e`, looking through every
// variant but pattern comprehensions (never entered) and aggregates (an
// aggregate's argument is not searched), until `f` answers true.
template <typename F>
bool any_aggregate(const syntax::Expr& e, F&& f) {
  if (e.is<syntax::Expr::CountStar>() || e.is<syntax::Expr::Agg>()) return f(e);
  if (e.is<syntax::Expr::PatternComprehension>()) return false;
  return syntax::for_each_child(e, [&](const syntax::Expr& sub) { return any_aggregate(sub, f); });
}
// True when count(*) or an aggregate occurs anywhere in `e`, looking through
// every variant but pattern comprehensions (never entered).
bool contains_aggregate(const syntax::Expr& e);

// Adds the free variables of `e` (the variables it uses from outside) to
// `into`; names bound by quantifiers, comprehensions and reduce are local.
void expr_variables(const syntax::Expr& e, NameSet& into);

// Calls `f` on each value expression of the pattern's property maps: the first
// node's map, then per step the relationship's map and the node's map.
template <typename F>
void for_each_property_value(const syntax::Pattern& p, F&& f) {
  auto map = [&](const std::optional<syntax::PropertyMap>& m) {
    if (!m) return;
    for (const auto& entry : *m) f(entry.second);
  };
  map(p.node.properties);
  for (const auto& step : p.rels) {
    map(step.rel.properties);
    map(step.node.properties);
  }
}

// Adds the given names that `locals` lacks for the life of the scope and takes
// exactly those out again, so nested scopes cost no copies. The names must
// outlive the scope.
class LocalScope {
 public:
  LocalScope(NameSet& locals, std::span<const std::string* const> names);
  LocalScope(NameSet& locals, std::initializer_list<const std::string*> names)
      : LocalScope(locals, std::span<const std::string* const>(names.begin(), names.size())) {}
  ~LocalScope();
  LocalScope(const LocalScope&) = delete;
  LocalScope& operator=(const LocalScope&) = delete;

 private:
  NameSet& locals_;
  std::vector<const std::string*> added_;
};

// The variables of a pattern comprehension's pattern, each once in pattern
// order, by what they name. `outside`: variables bound outside the
// comprehension, which the matches must agree with: the first node always,
// a relationship or a later node when `bound` (the names in scope where the
// expression is evaluated) holds it. `own`: the names the comprehension binds
// itself, its path variable and the other variables. Names in `locals`, bound
// by an enclosing quantifier or comprehension, are in neither list.
struct PatternNames {
  std::vector<const std::string*> outside;
  std::vector<const std::string*> own;
};
PatternNames pattern_names(const syntax::Pattern& p, const NameSet& bound, const NameSet& locals);

// Replaces each outermost part of `e` written as one of `keys` (the same tree
// once the parentheses kept around a comparison are set aside, on either
// side; the first such key) with `column(i)`, i the key's index, as a
// projection or a sort reads a projected expression back from its column.
// Aggregates are not entered (they read the rows before grouping), nor parts
// where a quantifier, comprehension or reduce variable or a pattern
// comprehension's own variable shadows a variable the key reads.
void replace_key_parts(syntax::Expr& e, std::span<const syntax::Expr* const> keys,
                       const std::function<syntax::Expr(std::size_t)>& column);
// Appends the property references of `e` in pre-order; nothing inside an
// aggregate is collected, and no use of a name that a quantifier,
// comprehension or reduce binds itself. A pattern comprehension adds its
// variables bound outside it (see `pattern_names`, `bound` being the names in
// scope around `e`) as bare uses after the references inside it.
void expr_property_refs(const syntax::Expr& e, std::vector<PropertyRef>& out, const NameSet& bound = {});
// Adds every variable `p` binds: path variable, first node, then each
// relationship and node. Absent variables are skipped.
void insert_pattern_variables(const syntax::Pattern& p, NameSet& into);
// Adds every variable a MATCH, OPTIONAL MATCH, CREATE, MERGE (their patterns)
// or UNWIND clause binds; other clauses add nothing.
void insert_clause_variables(const syntax::Clause& c, NameSet& into);

// Output names of a projection list: aliases, else the variable of a bare
// variable item. Absent as soon as one item is the star item.
std::optional<NameSet> projection_names(std::span<const syntax::ReturnItem> items);
// The names in scope after the WITH `w`, given those before it in `running`:
// its projected names, or for a lone WITH * the names before plus its aliases.
void advance_past_with(const syntax::Clause::With& w, NameSet& running);
// Names under which the non-aggregating items can be referred to: the alias
// and, for a property access v.p, the text "v.p", for a bare variable v.
NameSet grouping_names(std::span<const syntax::ReturnItem> items);

// Every variable `e` uses must be in `bound` ("...(UndefinedVariable): ...");
// the label-predicate marker gives the label-predicate message.
CheckResult check_expr_scope(const syntax::Expr& e, const NameSet& bound);
// The same over both sides (or the one expression) of a WHERE.
CheckResult check_where_scope(const syntax::WhereClause& w, const NameSet& bound);
// check_expr_scope over every property-map value of `p`: first node, then per
// step the relationship and the node.
CheckResult check_pattern_property_scope(const syntax::Pattern& p, const NameSet& bound);
// The item's variable must be bound; a property assignment's value must be in
// scope too.
CheckResult check_set_item_scope(const syntax::SetItem& item, const NameSet& bound);
// No graph-element variable of `p` (path, nodes, single-hop relationships) may
// be in `value_vars`.
CheckResult check_pattern_value_conflict(const syntax::Pattern& p, const NameSet& value_vars);
CheckResult check_not_value_variable(const std::optional<std::string>& name,
                                     const NameSet& value_vars);

// The "not in scope" message for `name`.
std::string not_in_scope_message(std::string_view name);

}  // namespace kavrodb::semantic
