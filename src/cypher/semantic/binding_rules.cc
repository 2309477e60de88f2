// Binding rules of reading and writing clauses: CREATE and MERGE against the
// variables bound before them, DELETE arguments, value variables reused as
// graph elements, function calls, and variable kinds across and inside MATCH
// clauses.
#include "cypher/semantic/passes.h"
#include "cypher/semantic/tree_walk.h"
#include "value/ascii.h"

namespace kavrodb::semantic {

using syntax::Clause;
using syntax::Expr;
using syntax::Pattern;
using syntax::Statement;

namespace {

// The running set of the CREATE and MERGE passes after `c`; CREATE clauses
// are left to the caller.
void advance_write_running_set(const Clause& c, NameSet& running) {
  switch (c.kind()) {
    case Clause::Kind::Match:
    case Clause::Kind::OptionalMatch:
    case Clause::Kind::Unwind: insert_clause_variables(c, running); return;
    case Clause::Kind::With: {
      // The new set is built before it replaces the old one. When projection_names gives none, the
      // passes go on with an empty set, unlike scope_clause, which then keeps the names it had.
      auto names = projection_names(c.as<Clause::With>().items);
      running = names ? std::move(*names) : NameSet{};
      return;
    }
    default:
      return;
  }
}

NameSet patterns_variables(const std::vector<Pattern>& patterns) {
  NameSet s;
  for (const auto& p : patterns) insert_pattern_variables(p, s);
  return s;
}

// Runs `pass` on the members of a Union, Foreach or Pipeline in source order and returns the first
// failure. Other kinds succeed, so a pass can handle its own kinds first and use this as its
// default branch, with `pass` calling back into itself.
template <typename F>
CheckResult for_compound(const Statement& s, F&& pass) {
  switch (s.kind()) {
    case Statement::Kind::Union: {
      const auto& u = s.as<Statement::Union>();
      if (auto r = pass(*u.left)) return r;
      return pass(*u.right);
    }
    case Statement::Kind::Foreach:
      for (const auto& b : s.as<Statement::Foreach>().body)
        if (auto r = pass(b)) return r;
      return std::nullopt;
    case Statement::Kind::Pipeline:
      for (const auto& m : s.as<Statement::Pipeline>().statements)
        if (auto r = pass(m)) return r;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Judges a target by its outermost node alone, without looking inside. The rejected kinds produce
// plain values, so DELETE n.x + 1 fails as a BinaryOp. A variable or a function call passes,
// because its kind does not tell whether it will yield a graph element.
CheckResult check_delete_target(const Expr& e) {
  switch (e.kind()) {
    case Expr::Kind::Literal:
    case Expr::Kind::CountStar:
    case Expr::Kind::Agg:
    case Expr::Kind::Quantifier:
    case Expr::Kind::BinaryOp:
    case Expr::Kind::IsNull:
    case Expr::Kind::IsNotNull:
    case Expr::Kind::Not:
      return std::string("SyntaxError(InvalidArgumentType): DELETE expects a node, relationship, or path");
    // DELETE n:Label arrives as a label predicate, so it gets a message of its own that points to
    // REMOVE.
    case Expr::Kind::HasLabel:
      return std::string("SyntaxError(InvalidDelete): cannot delete a label; use REMOVE to remove labels");
    default:
      return std::nullopt;
  }
}

CheckResult check_delete_list(const std::vector<Expr>& targets) {
  for (const auto& t : targets)
    if (auto r = check_delete_target(t)) return r;
  return std::nullopt;
}

// Sorts the variables of one pattern by the role they play. A null set means the caller does not
// want that role: collect_path_variables passes just `paths`, collect_entity_variables just the
// other two.
void collect_pattern_kinds(const Pattern& p, NameSet* paths, NameSet* nodes, NameSet* rels) {
  if (paths && p.path_variable) paths->insert(*p.path_variable);
  if (nodes && p.node.variable) nodes->insert(*p.node.variable);
  for (const auto& step : p.rels) {
    if (rels && step.rel.variable) rels->insert(*step.rel.variable);
    if (nodes && step.node.variable) nodes->insert(*step.node.variable);
  }
}

// Visits every pattern of the statement that the variable collection covers.
template <typename F>
void for_each_statement_pattern(const Statement& s, F&& f) {
  // `f` is handed on as an lvalue, here and in the recursion below, so one visitor object with its
  // captured sets gathers over all members of a compound statement.
  auto list = [&](const std::vector<Pattern>& ps) {
    for (const auto& p : ps) f(p);
  };
  switch (s.kind()) {
    case Statement::Kind::Query: {
      const auto& q = s.as<syntax::Query>();
      list(q.patterns);
      // A clause has a single kind, so at most one of these tests matches and no pattern is
      // visited twice.
      for (const auto& c : q.clauses) {
        if (const auto* m = c.get_if<Clause::Match>())
          for (const auto& mc : m->match_clauses) f(mc.pattern);
        if (const auto* m = c.get_if<Clause::OptionalMatch>())
          for (const auto& mc : m->match_clauses) f(mc.pattern);
        if (const auto* cr = c.get_if<Clause::Create>()) list(cr->patterns);
        if (const auto* mg = c.get_if<Clause::Merge>())
          for (const auto& m : mg->merges) f(m.pattern);
      }
      return;
    }
    case Statement::Kind::CreatePattern: list(s.as<Statement::CreatePattern>().patterns); return;
    case Statement::Kind::CreatePatternReturn: list(s.as<Statement::CreatePatternReturn>().patterns); return;
    case Statement::Kind::MatchThenSet: list(s.as<Statement::MatchThenSet>().patterns); return;
    case Statement::Kind::MatchThenSetReturn: list(s.as<Statement::MatchThenSetReturn>().patterns); return;
    case Statement::Kind::MatchThenDelete: list(s.as<Statement::MatchThenDelete>().patterns); return;
    case Statement::Kind::MatchThenDeleteReturn:
      list(s.as<Statement::MatchThenDeleteReturn>().patterns);
      return;
    case Statement::Kind::Remove: list(s.as<Statement::Remove>().patterns); return;
    case Statement::Kind::RemoveReturn: list(s.as<Statement::RemoveReturn>().patterns); return;
    case Statement::Kind::Merge: f(s.as<Statement::Merge>().merge.pattern); return;
    case Statement::Kind::MergeReturn:
      for (const auto& m : s.as<Statement::MergeReturn>().merges) f(m.pattern);
      return;
    case Statement::Kind::Union:
      for_each_statement_pattern(*s.as<Statement::Union>().left, f);
      for_each_statement_pattern(*s.as<Statement::Union>().right, f);
      return;
    case Statement::Kind::Foreach:
      for (const auto& b : s.as<Statement::Foreach>().body) for_each_statement_pattern(b, f);
      return;
    case Statement::Kind::Pipeline:
      for (const auto& m : s.as<Statement::Pipeline>().statements) for_each_statement_pattern(m, f);
      return;
    default:
      return;
  }
}

// Kind rules shared by the cross-clause and the one-clause MATCH checks.
struct KindSets {
  // The three sets stay disjoint: a name is inserted into one only after the other two were
  // tested. New code that inserts must do the same, or a conflict could be reported with the wrong
  // message or missed.
  NameSet nodes, rels, paths;
  // When set, a path or relationship variable may not appear twice either. Node variables may
  // repeat in both modes, since (a)-->(b)-->(a) is how a pattern returns to a node.
  bool one_clause = false;

  // Takes the names in a fixed order: path variable, start node, then relationship and end node of
  // each step. For (a)-[a]->(b) the start node puts a into `nodes`, and the relationship a then
  // fails as both a node and a relationship. Names inserted before a failure remain, so callers
  // stop using the sets at the first error.
  CheckResult add(const Pattern& p) {
    if (p.path_variable) {
      const std::string& v = *p.path_variable;
      if (nodes.contains(v) || rels.contains(v) || (one_clause && paths.contains(v)))
        return "SyntaxError(VariableAlreadyBound): variable '" + v + "' is already bound";
      paths.insert(v);
    }
    if (auto r = add_node(p.node.variable)) return r;
    for (const auto& step : p.rels) {
      if (step.rel.variable) {
        const std::string& v = *step.rel.variable;
        if (nodes.contains(v)) return both(v);
        if (paths.contains(v)) return as_path(v);
        // This comes after the tests for other roles, so a name that is also a node or a path is
        // reported as that conflict and not as a repeated relationship.
        if (one_clause && rels.contains(v))
          return "SyntaxError(VariableAlreadyBound): relationship variable '" + v +
                 "' is already bound in this MATCH clause";
        rels.insert(v);
      }
      if (auto r = add_node(step.node.variable)) return r;
    }
    return std::nullopt;
  }

  // An unnamed node binds nothing and passes. A name already in `nodes` is accepted without
  // comment, which is what lets patterns share nodes.
  CheckResult add_node(const std::optional<std::string>& var) {
    if (!var) return std::nullopt;
    if (rels.contains(*var)) return both(*var);
    if (paths.contains(*var)) return as_path(*var);
    nodes.insert(*var);
    return std::nullopt;
  }

  static std::string both(const std::string& v) {
    return "SyntaxError(VariableTypeConflict): variable '" + v +
           "' is used as both a node and a relationship";
  }
  static std::string as_path(const std::string& v) {
    return "SyntaxError(VariableAlreadyBound): variable '" + v + "' is already bound as a path";
  }
};

// Items without an alias add nothing: a bare variable keeps the name it already has, which is no
// new binding.
void insert_aliases(const std::vector<syntax::ReturnItem>& items, NameSet& names) {
  for (const auto& item : items)
    if (item.alias) names.insert(*item.alias);
}

// Names `s` binds by clauses rather than by patterns: projection aliases, the
// variables of UNWIND and FOREACH, YIELD names.
void insert_clause_bound_names(const Statement& s, NameSet& names) {
  switch (s.kind()) {
    case Statement::Kind::Query: {
      const auto& q = s.as<syntax::Query>();
      insert_aliases(q.items, names);
      for (const auto& c : q.clauses) {
        if (const auto* w = c.get_if<Clause::With>()) insert_aliases(w->items, names);
        if (const auto* u = c.get_if<Clause::Unwind>()) names.insert(u->variable);
        if (const auto* call = c.get_if<Clause::Call>(); call && call->yields)
          for (const auto& y : *call->yields) names.insert(y.alias ? *y.alias : y.name);
      }
      return;
    }
    case Statement::Kind::Foreach:
      names.insert(s.as<Statement::Foreach>().variable);
      // `break`, not `return`, so that the loop variable is added first and the statements of the
      // body are then visited through for_compound below.
      break;
    case Statement::Kind::Union:
    case Statement::Kind::Pipeline:
      break;
    // projection_lists gives an empty list for a statement without RETURN, so such kinds add no
    // names.
    default:  // the RETURN of the write forms
      for (const auto& list : projection_lists(s))
        for (const auto& item : list.items)
          if (item.alias) names.insert(*item.alias);
      return;
  }
  // The empty result means success to for_compound, so the walk goes through all members instead
  // of stopping at the first.
  for_compound(s, [&](const Statement& m) {
    insert_clause_bound_names(m, names);
    return CheckResult{};
  });
}

// Names bound inside expressions: quantifier, comprehension and reduce
// variables, and every variable of a pattern comprehension's pattern.
void insert_local_names(const Expr& top, NameSet& names) {
  // Returning false keeps the search going, which turns any_sub_expr into a plain visit of the
  // whole tree. Nested comprehensions therefore contribute their names too.
  any_sub_expr(top, [&](const Expr& e) {
    if (const auto* q = e.get_if<Expr::Quantifier>()) names.insert(q->variable);
    if (const auto* l = e.get_if<Expr::ListComprehension>()) names.insert(l->variable);
    if (const auto* r = e.get_if<Expr::Reduce>()) {
      names.insert(r->accumulator);
      names.insert(r->variable);
    }
    if (const auto* pc = e.get_if<Expr::PatternComprehension>())
      insert_pattern_variables(*pc->pattern, names);
    return false;
  });
}

// Null means the clause is neither MATCH nor OPTIONAL MATCH. Otherwise the pointer leads into `c`
// and is valid as long as the clause is.
const std::vector<syntax::MatchClause>* match_clauses_of(const Clause& c) {
  if (const auto* m = c.get_if<Clause::Match>()) return &m->match_clauses;
  if (const auto* m = c.get_if<Clause::OptionalMatch>()) return &m->match_clauses;
  return nullptr;
}

}  // namespace

// Walks the clauses in order with the set of names bound so far, and checks the patterns of a
// CREATE against the set as it stands at that clause. The order of the loop matters: a name bound
// by a later MATCH must not count for an earlier CREATE.
CheckResult check_create_clauses(const Statement& s) {
  switch (s.kind()) {
    case Statement::Kind::Query: {
      const auto& q = s.as<syntax::Query>();
      NameSet running = patterns_variables(q.patterns);
      for (const auto& c : q.clauses) {
        if (const auto* cr = c.get_if<Clause::Create>()) {
          // This loop adds no names for a CREATE itself. The set goes to check_create_patterns as
          // it is, and the next clause sees whatever that call leaves in it.
          if (auto r = check_create_patterns(cr->patterns, running)) return r;
        } else {
          advance_write_running_set(c, running);
        }
      }
      return std::nullopt;
    }
    case Statement::Kind::CreatePattern: {
      // A stand-alone CREATE starts with nothing bound before it.
      NameSet bound;
      return check_create_patterns(s.as<Statement::CreatePattern>().patterns, bound);
    }
    case Statement::Kind::CreatePatternReturn: {
      NameSet bound;
      return check_create_patterns(s.as<Statement::CreatePatternReturn>().patterns, bound);
    }
    default:
      // Members are checked through a fresh call and so start from a set of their own: names bound
      // in one statement of a batch do not count as bound in the next.
      return for_compound(s, [](const Statement& m) { return check_create_clauses(m); });
  }
}

CheckResult check_merge_clauses(const Statement& s) {
  // The pattern is checked before the SET items, which then see the set as the pattern check left
  // it. The set is a parameter and not a capture because each case below owns a different one.
  auto merge_one = [](const syntax::MergeStatement& m, NameSet& running) -> CheckResult {
    if (auto r = check_merge_pattern(m, running)) return r;
    return check_merge_set_items(m, running);
  };
  switch (s.kind()) {
    case Statement::Kind::Query: {
      const auto& q = s.as<syntax::Query>();
      NameSet running = patterns_variables(q.patterns);
      for (const auto& c : q.clauses) {
        if (const auto* mg = c.get_if<Clause::Merge>()) {
          for (const auto& m : mg->merges)
            if (auto r = merge_one(m, running)) return r;
        } else if (const auto* cr = c.get_if<Clause::Create>()) {
          // Here a CREATE matters just for the names it binds, which a later MERGE has to see. Its
          // own rules belong to check_create_clauses.
          for (const auto& p : cr->patterns) insert_pattern_variables(p, running);
        } else {
          advance_write_running_set(c, running);
        }
      }
      return std::nullopt;
    }
    case Statement::Kind::Merge: {
      NameSet running;
      return merge_one(s.as<Statement::Merge>().merge, running);
    }
    case Statement::Kind::MergeReturn: {
      // One set serves all merges of the statement, so a later merge is checked against what the
      // earlier ones left in it.
      NameSet running;
      for (const auto& m : s.as<Statement::MergeReturn>().merges)
        if (auto r = merge_one(m, running)) return r;
      return std::nullopt;
    }
    default:
      return for_compound(s, [](const Statement& m) { return check_merge_clauses(m); });
  }
}

CheckResult check_delete_targets(const Statement& s) {
  switch (s.kind()) {
    case Statement::Kind::Query:
      for (const auto& c : s.as<syntax::Query>().clauses)
        if (const auto* d = c.get_if<Clause::Delete>())
          if (auto r = check_delete_list(d->targets)) return r;
      return std::nullopt;
    case Statement::Kind::MatchThenDelete:
      return check_delete_list(s.as<Statement::MatchThenDelete>().targets);
    case Statement::Kind::MatchThenDeleteReturn:
      return check_delete_list(s.as<Statement::MatchThenDeleteReturn>().targets);
    default:
      return for_compound(s, [](const Statement& m) { return check_delete_targets(m); });
  }
}

// Sorts names into `entities`, which may be graph elements, and `values`, which cannot, while
// walking the clauses in order. WITH 1 AS n puts n into `values`, so a following MATCH (n) is
// checked for a conflict with it. Only a Query is examined. Members of other statements get here
// because check_clauses_impl calls this pass for them.
CheckResult check_value_variables(const Statement& s) {
  const auto* q = s.get_if<syntax::Query>();
  if (!q) return std::nullopt;
  NameSet entities, values;
  auto pattern = [&](const Pattern& p) -> CheckResult {
    // The test against `values` comes before the pattern's own names join `entities`, so a
    // conflicting pattern leaves that set unchanged.
    if (auto r = check_pattern_value_conflict(p, values)) return r;
    insert_pattern_variables(p, entities);
    return std::nullopt;
  };
  for (const auto& p : q->patterns)
    if (auto r = pattern(p)) return r;
  for (const auto& c : q->clauses) {
    if (const auto* mcs = match_clauses_of(c)) {
      for (const auto& mc : *mcs)
        if (auto r = pattern(mc.pattern)) return r;
    } else if (const auto* cr = c.get_if<Clause::Create>()) {
      for (const auto& p : cr->patterns)
        if (auto r = pattern(p)) return r;
    } else if (const auto* mg = c.get_if<Clause::Merge>()) {
      for (const auto& m : mg->merges)
        if (auto r = pattern(m.pattern)) return r;
    } else if (const auto* u = c.get_if<Clause::Unwind>()) {
      values.insert(u->variable);
    } else if (const auto* w = c.get_if<Clause::With>()) {
      for (const auto& item : w->items) {
        // An item without an alias introduces no new name, so the sorting done earlier still
        // holds.
        if (!item.alias) continue;
        bool entity = false;
        if (const auto* call = item.expr.get_if<Expr::FunctionCall>()) {
          // These functions hand back one of the values they are given, which may be a node or a
          // relationship, so WITH head(collect(n)) AS m keeps m usable in a pattern. The name is
          // lowered first so that HEAD is recognised too. An alias for another call counts as a
          // value.
          const std::string name = value::ascii_lower(call->name);
          entity = name == "head" || name == "last" || name == "coalesce";
        } else if (const auto* lit = item.expr.get_if<syntax::Literal>()) {
          // A null has no type that would clash with a node or relationship, so WITH null AS n
          // counts as an entity, whereas WITH 1 AS n does not.
          entity = lit->kind() == syntax::Literal::Kind::Null;
        } else if (is_bare_variable(item.expr)) {
          // Renaming keeps the role: after MATCH (n) WITH n AS m, m is an entity because n is one.
          // An alias of a name that is not in `entities` becomes a value.
          entity = entities.contains(item.expr.as<Expr::Prop>().variable);
        }
        (entity ? entities : values).insert(*item.alias);
      }
    }
  }
  return std::nullopt;
}

// The names come from the whole statement, including both sides of a UNION and the members of a
// batch, and not from the clauses before a given point. Readers of the set must allow for the same
// name being bound elsewhere with another role.
void collect_path_variables(const Statement& s, NameSet& paths) {
  for_each_statement_pattern(s,
                             [&](const Pattern& p) { collect_pattern_kinds(p, &paths, nullptr, nullptr); });
}

void collect_entity_variables(const Statement& s, NameSet& nodes, NameSet& rels) {
  for_each_statement_pattern(s, [&](const Pattern& p) { collect_pattern_kinds(p, nullptr, &nodes, &rels); });
}

// Works in two stages. The first goes through the main parts of the statement in a fixed order,
// which decides the message when several calls are wrong. The second goes through all statement
// expressions, so an expression that passed earlier may be checked again.
CheckResult check_function_calls(const Statement& s, const NameSet& paths, const NameSet& nodes,
                                 const NameSet& rels) {
  auto call = [&](const Expr& e) { return check_function_call(e, paths, nodes, rels); };
  auto where = [&](const std::optional<syntax::WhereClause>& w) -> CheckResult {
    if (!w) return std::nullopt;
    if (auto r = call(w->left)) return r;
    return w->right ? call(*w->right) : std::nullopt;
  };
  auto order = [&](const std::optional<syntax::OrderBy>& o) -> CheckResult {
    if (o)
      for (const auto& item : o->items)
        if (auto r = call(item.expr)) return r;
    return std::nullopt;
  };
  auto opt = [&](const std::optional<Expr>& e) { return e ? call(*e) : std::nullopt; };
  auto items = [&](const std::vector<syntax::ReturnItem>& list) -> CheckResult {
    for (const auto& item : list)
      if (auto r = call(item.expr)) return r;
    return std::nullopt;
  };

  // Holds the first failure found. The assignments inside the conditions below rely on the
  // optional testing true when it carries a message.
  CheckResult first;
  switch (s.kind()) {
    case Statement::Kind::Query: {
      const auto& q = s.as<syntax::Query>();
      // The parts of the RETURN and the leading WHERE come before the clauses, so an error in
      // RETURN is reported ahead of one in a later WITH.
      if ((first = where(q.where_clause)) || (first = items(q.items)) || (first = order(q.order_by)) ||
          (first = opt(q.skip)) || (first = opt(q.limit)))
        return first;
      for (const auto& c : q.clauses) {
        // Plain assignment is enough here: `first` is empty at the start of each round, since a
        // failure returns at the end of the loop body, and the clause matches at most one of these
        // tests.
        if (const auto* m = c.get_if<Clause::Match>()) first = where(m->where_clause);
        if (const auto* m = c.get_if<Clause::OptionalMatch>()) first = where(m->where_clause);
        if (const auto* w = c.get_if<Clause::With>()) {
          // Each step runs only if the one before left `first` empty, so a failure is not
          // overwritten by the next part. LIMIT is reached when items, WHERE, ORDER BY and SKIP
          // have all passed.
          if (!(first = items(w->items)) && !(first = where(w->where_clause)) &&
              !(first = order(w->order_by)) && !(first = opt(w->skip)))
            first = opt(w->limit);
        }
        if (const auto* u = c.get_if<Clause::Unwind>()) first = call(u->expr);
        // The test of `first` keeps a failure from being overwritten by a later item. SET items of
        // another form are not looked at here and are left to the final walk.
        if (const auto* st = c.get_if<Clause::Set>())
          for (const auto& item : st->items)
            if (const auto* p = std::get_if<syntax::SetItem::Property>(&item.item); p && !first)
              first = call(p->expr);
        if (first) return first;
      }
      break;
    }
    case Statement::Kind::MatchThenSet:
      for (const auto& p : s.as<Statement::MatchThenSet>().patterns) {
        // The guard on `first` lets the calls below run one after another without a test between
        // them: after a failure the remaining entries are skipped.
        auto map = [&](const std::optional<syntax::PropertyMap>& m) {
          if (m)
            for (const auto& entry : *m)
              if (!first) first = call(entry.second);
        };
        map(p.node.properties);
        for (const auto& step : p.rels) {
          map(step.rel.properties);
          map(step.node.properties);
        }
        if (first) return first;
      }
      break;
    case Statement::Kind::MatchThenSetReturn:
      if ((first = items(s.as<Statement::MatchThenSetReturn>().projection.return_items))) return first;
      break;
    case Statement::Kind::MatchThenDeleteReturn:
      if ((first = items(s.as<Statement::MatchThenDeleteReturn>().projection.return_items))) return first;
      break;
    case Statement::Kind::RemoveReturn:
      if ((first = items(s.as<Statement::RemoveReturn>().projection.return_items))) return first;
      break;
    case Statement::Kind::Union: {
      const auto& u = s.as<Statement::Union>();
      if ((first = check_function_calls(*u.left, paths, nodes, rels))) return first;
      if ((first = check_function_calls(*u.right, paths, nodes, rels))) return first;
      break;
    }
    case Statement::Kind::Foreach: {
      const auto& fe = s.as<Statement::Foreach>();
      // The list comes before the body, matching the order in which FOREACH reads them.
      if ((first = call(fe.list))) return first;
      for (const auto& b : fe.body)
        if ((first = check_function_calls(b, paths, nodes, rels))) return first;
      break;
    }
    case Statement::Kind::Pipeline:
      for (const auto& m : s.as<Statement::Pipeline>().statements)
        if ((first = check_function_calls(m, paths, nodes, rels))) return first;
      break;
    default:
      break;
  }
  // Then every expression the walk above left out (property maps of written
  // patterns, SET values of MERGE, DELETE targets, CALL arguments, COPY and
  // EXPORT options, ...), so that no unknown function or overflow placeholder
  // survives to execution.
  any_statement_expr(s, [&](const Expr& e) {
    // Returning true stops the walk at the failing expression, so `first` still holds its message
    // afterwards. If nothing fails, it ends up empty.
    first = call(e);
    return first.has_value();
  });
  return first;
}

CheckResult check_path_properties(const Statement& s, const NameSet& paths, const NameSet& nodes,
                                  const NameSet& rels) {
  if (paths.empty()) return std::nullopt;
  // Only a name the statement binds nowhere but as a path variable is surely
  // a path wherever it is read.
  NameSet other = nodes;
  other.extend(rels);
  insert_clause_bound_names(s, other);
  // The visitor returns false throughout, because names from all expressions are needed before any
  // path name can be called unambiguous.
  any_statement_expr(s, [&](const Expr& e) {
    insert_local_names(e, other);
    return false;
  });
  NameSet only_paths;
  for (const std::string& p : paths)
    if (!other.contains(p)) only_paths.insert(p);
  if (only_paths.empty()) return std::nullopt;

  CheckResult found;
  any_statement_expr(s, [&](const Expr& top) {
    // The inner search reports true once a message is set, and the outer one passes that on, so
    // both stop at the first offending access.
    return any_sub_expr(top, [&](const Expr& e) {
      const auto* p = e.get_if<Expr::Prop>();
      // A Prop with an empty key is the variable itself, and returning or passing on a whole path
      // is allowed.
      if (p && !p->key.empty() && only_paths.contains(p->variable))
        found = "SyntaxError(InvalidArgumentType): property access cannot be applied to path variable '" +
                p->variable + "'";
      return found.has_value();
    });
  });
  return found;
}

// Follows variable roles from one MATCH to the next: MATCH (a) MATCH ()-[a]->() fails because a is
// already in `nodes`. Since one_clause stays false, a relationship variable may be used again in a
// later MATCH.
CheckResult check_match_kinds(std::span<const Clause> clauses) {
  KindSets sets;
  for (const auto& c : clauses) {
    if (c.is<Clause::With>() || c.is<Clause::Unwind>()) {
      // A WITH or UNWIND drops all roles learnt so far, so names on its two sides are not compared
      // here.
      sets = KindSets{};
      continue;
    }
    if (const auto* mcs = match_clauses_of(c))
      for (const auto& mc : *mcs)
        if (auto r = sets.add(mc.pattern)) return r;
  }
  return std::nullopt;
}

// Takes the patterns of one MATCH together, so the stricter mode applies across its
// comma-separated parts: ()-[r]->(), ()-[r]->() fails, while (a)-->(b), (a)-->(c) passes.
CheckResult check_match_clause(std::span<const Pattern> patterns) {
  KindSets sets;
  sets.one_clause = true;
  for (const auto& p : patterns)
    if (auto r = sets.add(p)) return r;
  return std::nullopt;
}

// Some faulty input reaches this pass as a marker inside an otherwise ordinary tree. This search
// turns the first marker it finds into an error, so that it is not evaluated like a normal call or
// label test.
CheckResult check_markers(const Statement& s) {
  CheckResult found;
  any_statement_expr(s, [&](const Expr& top) {
    return any_sub_expr(top, [&](const Expr& e) {
      if (e.is_call("__neg_min_int__")) {
        found = "SyntaxError(IntegerOverflow): integer literal out of range";
      } else if (const auto* h = e.get_if<Expr::HasLabel>();
                 h && h->variable == syntax::kInvalidLabelPredicate) {
        found = "SyntaxError: a label predicate (':Label') requires a variable on its left side";
      }
      return found.has_value();
    });
  });
  return found;
}

}  // namespace kavrodb::semantic
