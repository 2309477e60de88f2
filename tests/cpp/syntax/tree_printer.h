// A compact S-expression printer for syntax trees, used by the tests to
// compare whole trees against expected texts.
#pragma once

#include <charconv>
#include <string>

#include "cypher/syntax/statement.h"

namespace kavrodb::syntax::testing {

// The printers call one another in a circle, so these come first: print_map needs print(Expr) for
// its values, and print(Expr) reaches print_map again when a pattern comprehension holds a pattern
// with properties.
std::string print(const Expr& e);
std::string print(const Pattern& p);
std::string print(const Statement& s);

// An empty box prints as "_" so that every operand keeps its position: a slice of xs with only an
// end of 3 gives (slice xs _ 3), which cannot be mistaken for one with only a start, (slice xs 3
// _).
inline std::string opt(const Box<Expr>& b) { return b ? print(*b) : "_"; }

// kind() must agree with the alternative held in value, since std::get throws
// std::bad_variant_access on a mismatch. Quotes set the string 'n' apart from the variable n, but
// nothing inside them is escaped, so an expected text has to hold the raw characters.
inline std::string print_literal(const Literal& l) {
  switch (l.kind()) {
    case Literal::Kind::Str: return "'" + std::get<std::string>(l.value) + "'";
    case Literal::Kind::Int: return std::to_string(std::get<std::int64_t>(l.value));
    // Without a format argument std::to_chars writes the shortest text that reads back as the same
    // double, whatever the locale. Such a text is far shorter than 64 characters, so the error
    // code is not looked at.
    case Literal::Kind::Float: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, std::get<double>(l.value));
      std::string s(buf, r.ptr);
      // The suffix keeps floats apart from integers: 1.0 comes out of to_chars as "1" and prints
      // as 1f, while the integer prints as 1.
      return s + "f";
    }
    case Literal::Kind::Bool: return std::get<bool>(l.value) ? "true" : "false";
    case Literal::Kind::Null: return "null";
    case Literal::Kind::List: {
      std::string out = "[";
      // The opening bracket is one character, so a size above 1 means that an element has already
      // been written and a space is due. Nested lists recurse: [1 [2 3]].
      for (const auto& x : std::get<Literal::List>(l.value))
        out += (out.size() > 1 ? " " : "") + print_literal(x);
      return out + "]";
    }
  }
  return "?";
}

// Entries appear in the map's iteration order, so an expected text must list the keys in that
// order. Values are whole expressions, as in {age: 30, name: $p}, and an empty map prints as {}.
inline std::string print_map(const PropertyMap& m) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : m) {
    out += (first ? "" : ", ") + k + ": " + print(v);
    first = false;
  }
  return out + "}";
}

// Absent parts leave no mark, so a bare node is (). A present but empty property map still prints,
// giving (n {}) against (n) for a node without one. A full node reads (n:Person:Admin {age: 30}).
inline std::string print_node(const NodePattern& n) {
  std::string out = "(" + n.variable.value_or("");
  for (const auto& l : n.labels) out += ":" + l;
  if (n.properties) out += " " + print_map(*n.properties);
  return out + ")";
}

// The brackets are printed even when nothing is inside: a plain outgoing relationship is -[]-> and
// one with everything is -[r:KNOWS*1..3 {since: 2020}]->.
inline std::string print_rel(const RelationshipPattern& r) {
  std::string inner = r.variable.value_or("");
  if (r.rel_type) inner += ":" + *r.rel_type;
  // Both dots are written whatever bounds exist, so an open range is "*..", a lower bound of 2
  // alone is "*2..", and equal bounds of 2 are "*2..2". No range at all prints no star.
  if (r.range) {
    inner += "*" + (r.range->min ? std::to_string(*r.range->min) : "") + ".." +
             (r.range->max ? std::to_string(*r.range->max) : "");
  }
  if (r.properties) inner += " " + print_map(*r.properties);
  // Incoming gives <-[]- and undirected gives -[]-, with -[]-> left for the rest. If both flags
  // were set, the left arrow would still be printed.
  std::string left = r.is_incoming ? "<-" : "-";
  std::string right = (r.is_incoming || r.is_undirected) ? "-" : "->";
  return left + "[" + inner + "]" + right;
}

// The start node stands alone and each later step pairs a relationship with the node at its far
// end, so nodes and relationships alternate: p=(a)-[:R]->(b).
inline std::string print(const Pattern& p) {
  std::string out = p.path_variable ? *p.path_variable + "=" : "";
  out += print_node(p.node);
  for (const auto& s : p.rels) out += print_rel(s.rel) + print_node(s.node);
  return out;
}

// Compound nodes print in prefix form inside parentheses, so the shape of the tree shows without
// knowing precedence: a-(b-c) and (a-b)-c give different texts. The function calls itself for
// every operand, so its stack use grows with the depth of the tree.
inline std::string print(const Expr& e) {
  using E = Expr;
  switch (e.kind()) {
    // A Prop with an empty key is a bare variable and prints as n, while a key of "name" gives
    // n.name.
    case E::Kind::Prop: {
      const auto& p = e.as<E::Prop>();
      return p.key.empty() ? p.variable : p.variable + "." + p.key;
    }
    case E::Kind::Literal: return print_literal(e.as<Literal>());
    case E::Kind::Param: return "$" + e.as<E::Param>().name;
    case E::Kind::CountStar: return "count(*)";
    case E::Kind::Agg: {
      const auto& a = e.as<E::Agg>();
      // The name is looked up by the enumerator's number, so this table must keep the order of the
      // aggregate kinds. A new kind needs its name at the matching place, or the index picks a
      // wrong name or runs past the end.
      static const char* kNames[] = {"count", "sum", "avg", "min", "max", "collect", "stdev", "stdevp",
                                     "percentileDisc", "percentileCont"};
      std::string out = std::string("(agg ") + kNames[static_cast<int>(a.func.kind)];
      if (a.func.distinct) out += " distinct";
      out += " " + print(*a.arg);
      // The percentile follows the argument only when there is one: (agg percentileCont n.age
      // 0.5f) against (agg sum n.age).
      if (a.func.percentile) out += " " + print(*a.func.percentile);
      return out + ")";
    }
    case E::Kind::Quantifier: {
      const auto& q = e.as<E::Quantifier>();
      // Indexed by the quantifier's enumerator, so the order here must follow the enum. The result
      // reads (any x xs ...), with the predicate last.
      static const char* kNames[] = {"all", "any", "none", "single"};
      return std::string("(") + kNames[static_cast<int>(q.kind)] + " " + q.variable + " " + print(*q.list) +
             " " + print(*q.predicate) + ")";
    }
    case E::Kind::FunctionCall: {
      const auto& f = e.as<E::FunctionCall>();
      std::string out = "(call " + f.name;
      for (const auto& a : f.args) out += " " + print(a);
      return out + ")";
    }
    case E::Kind::BinaryOp: {
      const auto& b = e.as<E::BinaryOp>();
      return "(" + std::string(bin_op_name(b.op)) + " " + print(*b.left) + " " + print(*b.right) + ")";
    }
    case E::Kind::IsNull: return "(isnull " + print(*e.as<E::IsNull>().operand) + ")";
    case E::Kind::IsNotNull: return "(isnotnull " + print(*e.as<E::IsNotNull>().operand) + ")";
    case E::Kind::Not: return "(not " + print(*e.as<E::Not>().operand) + ")";
    // A CASE without a subject prints "_" in its place, and a missing ELSE prints "_" at the end:
    // (case _ (when $p 1) _).
    case E::Kind::Case: {
      const auto& c = e.as<E::Case>();
      std::string out = "(case " + opt(c.subject);
      for (const auto& arm : c.arms) out += " (when " + print(*arm.when) + " " + print(*arm.then) + ")";
      return out + " " + opt(c.else_expr) + ")";
    }
    case E::Kind::Subscript: {
      const auto& s = e.as<E::Subscript>();
      return "(sub " + print(*s.expr) + " " + print(*s.index) + ")";
    }
    case E::Kind::Slice: {
      const auto& s = e.as<E::Slice>();
      return "(slice " + print(*s.expr) + " " + opt(s.start) + " " + opt(s.end) + ")";
    }
    // The filter comes before the transform, each with its own place, so (listcomp x xs _ x) has
    // only a transform and (listcomp x xs x _) only a filter.
    case E::Kind::ListComprehension: {
      const auto& l = e.as<E::ListComprehension>();
      return "(listcomp " + l.variable + " " + print(*l.list) + " " + opt(l.predicate) + " " +
             opt(l.transform) + ")";
    }
    case E::Kind::PatternComprehension: {
      const auto& p = e.as<E::PatternComprehension>();
      return "(patcomp " + print(*p.pattern) + " " + opt(p.predicate) + " " + opt(p.transform) + ")";
    }
    // The operands follow the order of the source form: reduce(s = 0, x IN xs | s) prints as
    // (reduce s 0 x xs s).
    case E::Kind::Reduce: {
      const auto& r = e.as<E::Reduce>();
      return "(reduce " + r.accumulator + " " + print(*r.initial) + " " + r.variable + " " + print(*r.list) +
             " " + print(*r.expression) + ")";
    }
    case E::Kind::HasLabel: {
      const auto& h = e.as<E::HasLabel>();
      // The marker variable is replaced by a fixed word, so expected texts do not depend on what
      // kInvalidLabelPredicate contains.
      return "(label " + (h.variable == kInvalidLabelPredicate ? std::string("<invalid>") : h.variable) +
             " " + h.label + ")";
    }
  }
  return "?";
}

inline std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

inline std::string print_patterns(const std::vector<Pattern>& ps) {
  std::vector<std::string> parts;
  for (const auto& p : ps) parts.push_back(print(p));
  return "[" + join(parts) + "]";
}

// The text begins with its own space and is empty without a clause, so callers append it
// unconditionally. A split comparison prints both sides, as in where=(Gt n.age 30), and a clause
// without a right side prints only the left.
inline std::string print_where(const std::optional<WhereClause>& w) {
  if (!w) return "";
  // The table is indexed by WhereClause::Kind and must stay in the order of that enum.
  static const char* kNames[] = {"Eq", "Ne", "Lt", "Gt", "Le", "Ge", "Expr"};
  std::string out = std::string(" where=(") + kNames[static_cast<int>(w->kind)] + " " + print(w->left);
  if (w->right) out += " " + print(*w->right);
  return out + ")";
}

// The alias and the source text are independent, so one item can show both: n.name AS x 'n.name'.
inline std::string print_items(const std::vector<ReturnItem>& items) {
  std::vector<std::string> parts;
  for (const auto& it : items) {
    std::string s = print(it.expr);
    if (it.alias) s += " AS " + *it.alias;
    if (it.source_text) s += " '" + *it.source_text + "'";
    parts.push_back(s);
  }
  // Items are separated by a comma and a space, not by the single space of join(), because an item
  // with an alias or source text contains spaces itself.
  return "[" + [&] {
    std::string o;
    for (const auto& p : parts) o += (o.empty() ? "" : ", ") + p;
    return o;
  }() + "]";
}

// Ascending keys carry no mark and descending ones get DESC, as in order=[n.age DESC, n.name].
inline std::string print_order(const std::optional<OrderBy>& o) {
  if (!o) return "";
  std::string out = " order=[";
  bool first = true;
  for (const auto& s : o->items) {
    out += (first ? "" : ", ") + print(s.expr) + (s.ascending ? "" : " DESC");
    first = false;
  }
  return out + "]";
}

inline std::string print_opt_expr(const char* name, const std::optional<Expr>& e) {
  return e ? std::string(" ") + name + "=" + print(*e) : "";
}

// RETURN is written here even for an empty item list, and the text starts with a space, so a
// statement can append it directly after its own parts.
inline std::string print(const Projection& p) {
  return " RETURN" + std::string(p.distinct ? " DISTINCT " : " ") + print_items(p.return_items) +
         print_order(p.order_by) + print_opt_expr("skip", p.skip) + print_opt_expr("limit", p.limit);
}

// The alternative held by the item decides the form: a property assignment gives n.age=30 and a
// label item gives n:A:B, with all its labels in one entry.
inline std::string print_set_items(const std::vector<SetItem>& items) {
  std::vector<std::string> parts;
  for (const auto& it : items) {
    if (auto* p = std::get_if<SetItem::Property>(&it.item)) {
      parts.push_back(p->variable + "." + p->property + "=" + print(p->expr));
    } else {
      const auto& l = std::get<SetItem::Labels>(it.item);
      std::string s = l.variable;
      for (const auto& x : l.labels) s += ":" + x;
      parts.push_back(s);
    }
  }
  return "[" + join(parts) + "]";
}

// A label item holds one label here, so removing two labels shows as two entries: [n:A n:B].
inline std::string print_remove_items(const std::vector<RemoveItem>& items) {
  std::vector<std::string> parts;
  for (const auto& it : items) {
    if (auto* p = std::get_if<RemoveItem::Property>(&it.item)) {
      parts.push_back(p->variable + "." + p->property);
    } else {
      const auto& l = std::get<RemoveItem::Label>(it.item);
      parts.push_back(l.variable + ":" + l.label);
    }
  }
  return "[" + join(parts) + "]";
}

inline std::string print_exprs(const std::vector<Expr>& es) {
  std::vector<std::string> parts;
  for (const auto& e : es) parts.push_back(print(e));
  return "[" + join(parts) + "]";
}

// The two action lists are named and left out when empty, so a merge without actions is just
// (merge (n:A)), and one that sets a property on creation is (merge (n:A) create=[n.x=1]).
inline std::string print_merge(const MergeStatement& m) {
  std::string out = "(merge " + print(m.pattern);
  if (!m.on_create_set.empty()) out += " create=" + print_set_items(m.on_create_set);
  if (!m.on_match_set.empty()) out += " match=" + print_set_items(m.on_match_set);
  return out + ")";
}

inline std::string print_clause(const Clause& c) {
  using C = Clause;
  switch (c.kind()) {
    case C::Kind::Match:
    case C::Kind::OptionalMatch: {
      // The two kinds are separate types with the same fields, so each access must go through as<>
      // of the kind actually held. They share the rest of the case and differ only in the leading
      // words.
      const auto& mcs =
          c.is<C::Match>() ? c.as<C::Match>().match_clauses : c.as<C::OptionalMatch>().match_clauses;
      const auto& w =
          c.is<C::Match>() ? c.as<C::Match>().where_clause : c.as<C::OptionalMatch>().where_clause;
      std::vector<Pattern> ps;
      // Each match clause contributes its pattern to one list, so MATCH (a), (b) prints as MATCH
      // [(a) (b)], with the condition once after all of them.
      for (const auto& mc : mcs) ps.push_back(mc.pattern);
      return std::string(c.is<C::Match>() ? "MATCH " : "OPTIONAL MATCH ") + print_patterns(ps) +
             print_where(w);
    }
    case C::Kind::With: {
      const auto& w = c.as<C::With>();
      // The two conditions are kept apart by place: where_clause follows the items, while
      // where_after comes last, behind ordering, skip and limit, and is introduced by the word
      // "after".
      return std::string("WITH") + (w.distinct ? " DISTINCT " : " ") + print_items(w.items) +
             print_where(w.where_clause) + print_order(w.order_by) + print_opt_expr("skip", w.skip) +
             print_opt_expr("limit", w.limit) + (w.where_after ? " after" + print_where(w.where_after) : "");
    }
    case C::Kind::Unwind:
      return "UNWIND " + print(c.as<C::Unwind>().expr) + " AS " + c.as<C::Unwind>().variable;
    case C::Kind::Create: return "CREATE " + print_patterns(c.as<C::Create>().patterns);
    case C::Kind::Merge: {
      std::string out = "MERGE";
      // One MERGE word covers the whole clause, and each merge in it follows in its own
      // parentheses.
      for (const auto& m : c.as<C::Merge>().merges) out += " " + print_merge(m);
      return out;
    }
    case C::Kind::Set: return "SET " + print_set_items(c.as<C::Set>().items);
    case C::Kind::Delete:
      return std::string(c.as<C::Delete>().detach ? "DETACH " : "") + "DELETE " +
             print_exprs(c.as<C::Delete>().targets);
    case C::Kind::Remove: return "REMOVE " + print_remove_items(c.as<C::Remove>().items);
    case C::Kind::Call: {
      const auto& k = c.as<C::Call>();
      // Implicit arguments print nothing, so CALL f differs from CALL f[], where an empty argument
      // list was given explicitly.
      std::string out = "CALL " + k.name + (k.implicit_args ? "" : print_exprs(k.args));
      if (k.yield_star) out += " YIELD *";
      // Each yielded name may be followed by its alias after ">", so "a AS b" shows as a>b.
      if (k.yields) {
        out += " YIELD";
        for (const auto& y : *k.yields) out += " " + y.name + (y.alias ? ">" + *y.alias : "");
      }
      return out;
    }
  }
  return "?";
}

// The visitor chooses a branch by the node's static type, and if constexpr compiles the field
// accesses only for the type that has them. Except for a query, the text opens with the
// statement's kind name, so two kinds with the same fields still differ.
inline std::string print(const Statement& s) {
  using S = Statement;
  std::string name(statement_kind_name(s.kind()));
  return std::visit(
      [&](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Query>) {
          std::string out = "(Query";
          for (const auto& c : n.clauses) out += " {" + print_clause(c) + "}";
          // A query without return items gets no RETURN at all, unlike a Projection. Clauses stand
          // in braces before it: (Query {MATCH [(n)]} RETURN [n]).
          if (!n.items.empty())
            out += " RETURN" + std::string(n.distinct ? " DISTINCT " : " ") + print_items(n.items);
          out += print_order(n.order_by) + print_opt_expr("skip", n.skip) + print_opt_expr("limit", n.limit);
          return out + ")";
        } else if constexpr (std::is_same_v<T, S::CreatePattern>) {
          return "(" + name + " " + print_patterns(n.patterns) + ")";
        } else if constexpr (std::is_same_v<T, S::CreatePatternReturn>) {
          return "(" + name + " " + print_patterns(n.patterns) + print(n.projection) + ")";
        } else if constexpr (std::is_same_v<T, S::MatchThenSet>) {
          return "(" + name + " " + print_patterns(n.patterns) + print_where(n.where_clause) + " " +
                 print_set_items(n.items) + ")";
        } else if constexpr (std::is_same_v<T, S::MatchThenSetReturn>) {
          return "(" + name + " " + print_patterns(n.patterns) + print_where(n.where_clause) + " " +
                 print_set_items(n.items) + print(n.projection) + ")";
        } else if constexpr (std::is_same_v<T, S::MatchThenDelete>) {
          return "(" + name + " " + print_patterns(n.patterns) + print_where(n.where_clause) +
                 (n.detach ? " DETACH " : " ") + print_exprs(n.targets) + ")";
        } else if constexpr (std::is_same_v<T, S::MatchThenDeleteReturn>) {
          return "(" + name + " " + print_patterns(n.patterns) + print_where(n.where_clause) +
                 (n.detach ? " DETACH " : " ") + print_exprs(n.targets) + print(n.projection) + ")";
        } else if constexpr (std::is_same_v<T, S::Remove>) {
          return "(" + name + " " + print_patterns(n.patterns) + print_where(n.where_clause) + " " +
                 print_remove_items(n.items) + ")";
        } else if constexpr (std::is_same_v<T, S::RemoveReturn>) {
          return "(" + name + " " + print_patterns(n.patterns) + print_where(n.where_clause) + " " +
                 print_remove_items(n.items) + print(n.projection) + ")";
        } else if constexpr (std::is_same_v<T, S::Merge>) {
          return "(" + name + " " + print_merge(n.merge) + ")";
        } else if constexpr (std::is_same_v<T, S::MergeReturn>) {
          std::string out = "(" + name;
          for (const auto& m : n.merges) out += " " + print_merge(m);
          return out + print(n.projection) + ")";
        } else if constexpr (std::is_same_v<T, S::CreateIndex> || std::is_same_v<T, S::DropIndex>) {
          return "(" + name + " " + n.label + " " + n.property + (n.is_relationship ? " rel" : "") + ")";
        } else if constexpr (std::is_same_v<T, S::CreateConstraint> || std::is_same_v<T, S::DropConstraint>) {
          return "(" + name + " " + n.label + " " + n.property +
                 (n.kind == ConstraintKind::Unique ? " unique" : " exists") +
                 (n.is_relationship ? " rel" : "") + ")";
        } else if constexpr (std::is_same_v<T, S::Union>) {
          // Both sides are printed through this function again, so the nesting of a chain of
          // unions stays visible.
          return "(" + name + (n.all ? " ALL " : " ") + print(*n.left) + " " + print(*n.right) + ")";
        } else if constexpr (std::is_same_v<T, S::Foreach>) {
          std::string out = "(" + name + " " + n.variable + " " + print(n.list);
          for (const auto& b : n.body) out += " " + print(b);
          return out + ")";
        } else if constexpr (std::is_same_v<T, S::Copy>) {
          return "(" + name + " " + n.copy.target + " '" + n.copy.path + "'" +
                 (n.copy.options ? " " + print_map(*n.copy.options) : "") + ")";
        } else if constexpr (std::is_same_v<T, S::ExportDatabase>) {
          return "(" + name + " '" + n.path + "'" + (n.options ? " " + print_map(*n.options) : "") + ")";
        } else if constexpr (std::is_same_v<T, S::ImportDatabase>) {
          return "(" + name + " '" + n.path + "')";
        } else {
          // This branch takes whatever type has no branch above and expects a "statements" member.
          // A new statement type without that member stops the build here until it gets its own
          // branch.
          std::string out = "(" + name;
          for (const auto& b : n.statements) out += " " + print(b);
          return out + ")";
        }
      },
      s.node);
}

}  // namespace kavrodb::syntax::testing
