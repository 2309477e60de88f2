// Copies of FOREACH body statements in which the loop variable x reads the
// query parameter $x: a bare x becomes Param x, and x.p becomes the subscript
// $x['p']. The FOREACH runner makes the copies once, then runs them once per
// list element with x bound to the element in a copy of the parameters.
//
// Names bound inside the body hide x only where they are in force:
// quantifier, list-comprehension and reduce bodies over a variable (or, for
// reduce, an accumulator) named x, the body of an inner FOREACH over x, and,
// from the binding to the end of the body statement, a pattern variable, an
// UNWIND ... AS x (that clause copied whole), a WITH alias or a YIELD name x.
// The pattern element that binds x still reads the loop value in its own
// property map. Pattern variables, SET/REMOVE item variables and label tests
// stay variables. The input is never changed; the copies own all their parts.
// None of these fail.
#pragma once

#include <string_view>
#include <vector>

#include "cypher/syntax/statement.h"

namespace kavrodb::semantic::foreach {

// The copy of one body statement. Kinds a FOREACH body can run (Query,
// CreatePattern, MatchThenSet, MatchThenDelete, Merge, Remove, Foreach) are
// rewritten; every other kind is copied unchanged. Inside a Query, RETURN
// items, ORDER BY, SKIP and LIMIT are copied unchanged; WITH and CALL clauses
// are rewritten like the others.
syntax::Statement substitute_clause(const syntax::Statement& s, std::string_view name);

syntax::Expr substitute_expr(const syntax::Expr& e, std::string_view name);
syntax::Pattern substitute_pattern(const syntax::Pattern& p, std::string_view name);
syntax::SetItem substitute_set_item(const syntax::SetItem& item, std::string_view name);
syntax::WhereClause substitute_where(const syntax::WhereClause& w, std::string_view name);
syntax::PropertyMap substitute_property_map(const syntax::PropertyMap& m, std::string_view name);

}  // namespace kavrodb::semantic::foreach
