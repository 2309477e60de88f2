// The statement tree: `Statement` (21 kinds) at the root, the general query
// `Query` with its `Clause`s, and the items clauses carry. Every value owns
// everything it holds; copies are deep, equality structural, and releasing a
// statement never recurses deeply through Union / Foreach / Pipeline chains.
//
// The parser builds every kind but Pipeline, which only the parse driver
// builds (for a text of zero or several statements). UNION operands and
// FOREACH bodies are whatever statement the grammar read there: they need not
// be a Query, and later layers must refuse kinds they cannot run with an error.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/syntax/box.h"
#include "cypher/syntax/call_rows.h"
#include "cypher/syntax/expr.h"
#include "cypher/syntax/pattern.h"
#include "value/json_value.h"

namespace kavrodb::syntax {

// WHERE predicate. A top-level comparison whose left operand is not itself a
// comparison is split into its operands (kind Eq..Ge, `left`, `right`); any
// other predicate is kind Expr with the whole expression in `left` and
// `right` absent.
struct WhereClause {
  enum class Kind : std::uint8_t { Eq, Ne, Lt, Gt, Le, Ge, Expr };
  Kind kind = Kind::Expr;
  syntax::Expr left;
  std::optional<syntax::Expr> right;

  // The WHERE rule applied to every stored WHERE.
  static WhereClause from_expr(syntax::Expr e);
  friend bool operator==(const WhereClause&, const WhereClause&) = default;
};

// SET v.p = expr, or SET v:L1:L2.
struct SetItem {
  struct Property {
    std::string variable;
    std::string property;
    Expr expr;
    friend bool operator==(const Property&, const Property&) = default;
  };
  struct Labels {
    std::string variable;
    std::vector<std::string> labels;
    friend bool operator==(const Labels&, const Labels&) = default;
  };
  std::variant<Property, Labels> item;
  friend bool operator==(const SetItem&, const SetItem&) = default;
};

// REMOVE v.p, or one label of REMOVE v:L1:L2 (one item per label).
struct RemoveItem {
  struct Property {
    std::string variable;
    std::string property;
    friend bool operator==(const Property&, const Property&) = default;
  };
  struct Label {
    std::string variable;
    std::string label;
    friend bool operator==(const Label&, const Label&) = default;
  };
  std::variant<Property, Label> item;
  friend bool operator==(const RemoveItem&, const RemoveItem&) = default;
};

// One RETURN or WITH item. `source_text` is the item's text as written (from
// its first to its last token), recorded only for RETURN items without alias.
// The star item is expr FunctionCall "__star__" with no args, no alias, no
// source text.
struct ReturnItem {
  Expr expr;
  std::optional<std::string> alias;
  std::optional<std::string> source_text;
  friend bool operator==(const ReturnItem&, const ReturnItem&) = default;
};

struct SortItem {
  Expr expr;
  bool ascending = true;
  friend bool operator==(const SortItem&, const SortItem&) = default;
};

// One ORDER BY, never empty.
struct OrderBy {
  std::vector<SortItem> items;
  friend bool operator==(const OrderBy&, const OrderBy&) = default;
};

struct MatchClause {
  Pattern pattern;
  friend bool operator==(const MatchClause&, const MatchClause&) = default;
};

// One MERGE element with its ON CREATE SET and ON MATCH SET items.
struct MergeStatement {
  Pattern pattern;
  std::vector<SetItem> on_create_set;
  std::vector<SetItem> on_match_set;
  friend bool operator==(const MergeStatement&, const MergeStatement&) = default;
};

// A CALL run before planning: the variables its output binds and its rows.
struct ResolvedCall {
  std::vector<std::string> output_vars;
  CallRows rows;
  friend bool operator==(const ResolvedCall&, const ResolvedCall&) = default;
};

// YIELD name [AS alias].
struct YieldItem {
  std::string name;
  std::optional<std::string> alias;
  friend bool operator==(const YieldItem&, const YieldItem&) = default;
};

// COPY target FROM 'path' [WITH {options}].
struct CopyStatement {
  std::string target;
  std::string path;
  std::optional<PropertyMap> options;
  friend bool operator==(const CopyStatement&, const CopyStatement&) = default;
};

enum class ConstraintKind : std::uint8_t { Unique, Exists };

struct Clause {
  struct Match {
    std::vector<MatchClause> match_clauses;
    std::optional<WhereClause> where_clause;
    friend bool operator==(const Match&, const Match&) = default;
  };
  struct OptionalMatch {
    std::vector<MatchClause> match_clauses;
    std::optional<WhereClause> where_clause;
    friend bool operator==(const OptionalMatch&, const OptionalMatch&) = default;
  };
  // where_clause: WHERE right after the items; where_after: WHERE written
  // after the ORDER BY / SKIP / LIMIT positions.
  struct With {
    std::vector<ReturnItem> items;
    std::optional<WhereClause> where_clause;
    std::optional<WhereClause> where_after;
    std::optional<OrderBy> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;
    bool distinct = false;
    friend bool operator==(const With&, const With&) = default;
  };
  struct Unwind {
    Expr expr;
    std::string variable;
    friend bool operator==(const Unwind&, const Unwind&) = default;
  };
  struct Create {
    std::vector<Pattern> patterns;
    friend bool operator==(const Create&, const Create&) = default;
  };
  struct Merge {
    std::vector<MergeStatement> merges;
    friend bool operator==(const Merge&, const Merge&) = default;
  };
  struct Set {
    std::vector<SetItem> items;
    friend bool operator==(const Set&, const Set&) = default;
  };
  struct Delete {
    std::vector<Expr> targets;
    bool detach = false;
    friend bool operator==(const Delete&, const Delete&) = default;
  };
  struct Remove {
    std::vector<RemoveItem> items;
    friend bool operator==(const Remove&, const Remove&) = default;
  };
  // name: dotted procedure name joined with "."; implicit_args: no argument
  // list written; yields: absent without YIELD and after YIELD * (which sets
  // yield_star); resolved: absent in parsed trees, filled by the query driver.
  struct Call {
    std::string name;
    std::vector<Expr> args;
    bool implicit_args = false;
    std::optional<std::vector<YieldItem>> yields;
    bool yield_star = false;
    std::optional<ResolvedCall> resolved;
    friend bool operator==(const Call&, const Call&) = default;
  };

  enum class Kind : std::uint8_t {
    Match,
    OptionalMatch,
    With,
    Unwind,
    Create,
    Merge,
    Set,
    Delete,
    Remove,
    Call
  };
  using Node = std::variant<Match, OptionalMatch, With, Unwind, Create, Merge, Set, Delete, Remove, Call>;
  Node node;

  Kind kind() const { return static_cast<Kind>(node.index()); }
  template <typename T> bool is() const { return std::holds_alternative<T>(node); }
  template <typename T> T& as() { return std::get<T>(node); }
  template <typename T> const T& as() const { return std::get<T>(node); }
  template <typename T> T* get_if() { return std::get_if<T>(&node); }
  template <typename T> const T* get_if() const { return std::get_if<T>(&node); }
  friend bool operator==(const Clause&, const Clause&) = default;
};

// The general query: clauses in text order with an optional final RETURN.
// `patterns` and `where_clause` are copies of the first clause's when that
// clause is a plain MATCH (else empty / absent); the clause stays in
// `clauses`. `items` is empty when the query has no RETURN.
struct Query {
  std::vector<Pattern> patterns;
  std::optional<WhereClause> where_clause;
  std::vector<ReturnItem> items;
  bool distinct = false;
  std::vector<Clause> clauses;
  std::optional<OrderBy> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  friend bool operator==(const Query&, const Query&) = default;
};

// The projection of the statements whose kind ends in Return.
struct Projection {
  std::vector<ReturnItem> return_items;
  bool distinct = false;
  std::optional<OrderBy> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  friend bool operator==(const Projection&, const Projection&) = default;
};

struct Statement {
  struct CreatePattern {
    std::vector<Pattern> patterns;
    friend bool operator==(const CreatePattern&, const CreatePattern&) = default;
  };
  struct MatchThenSet {
    std::vector<Pattern> patterns;
    std::optional<WhereClause> where_clause;
    std::vector<SetItem> items;
    friend bool operator==(const MatchThenSet&, const MatchThenSet&) = default;
  };
  struct MatchThenDelete {
    std::vector<Pattern> patterns;
    std::optional<WhereClause> where_clause;
    std::vector<Expr> targets;
    bool detach = false;
    friend bool operator==(const MatchThenDelete&, const MatchThenDelete&) = default;
  };
  struct Merge {
    MergeStatement merge;
    friend bool operator==(const Merge&, const Merge&) = default;
  };
  // label is a relationship type when is_relationship.
  struct CreateIndex {
    std::string label;
    std::string property;
    bool is_relationship = false;
    friend bool operator==(const CreateIndex&, const CreateIndex&) = default;
  };
  struct DropIndex {
    std::string label;
    std::string property;
    bool is_relationship = false;
    friend bool operator==(const DropIndex&, const DropIndex&) = default;
  };
  struct Remove {
    std::vector<Pattern> patterns;
    std::optional<WhereClause> where_clause;
    std::vector<RemoveItem> items;
    friend bool operator==(const Remove&, const Remove&) = default;
  };
  // left UNION [ALL] right; chains nest to the right.
  struct Union {
    Box<Statement> left;
    Box<Statement> right;
    bool all = false;
    friend bool operator==(const Union&, const Union&) = default;
  };
  struct CreatePatternReturn {
    std::vector<Pattern> patterns;
    Projection projection;
    friend bool operator==(const CreatePatternReturn&, const CreatePatternReturn&) = default;
  };
  struct MatchThenSetReturn {
    std::vector<Pattern> patterns;
    std::optional<WhereClause> where_clause;
    std::vector<SetItem> items;
    Projection projection;
    friend bool operator==(const MatchThenSetReturn&, const MatchThenSetReturn&) = default;
  };
  // FOREACH (variable IN list | body); the parser puts exactly one statement
  // in body, of any kind.
  struct Foreach {
    std::string variable;
    Expr list;
    std::vector<Statement> body;
    friend bool operator==(const Foreach&, const Foreach&);
  };
  struct CreateConstraint {
    std::string label;
    std::string property;
    ConstraintKind kind = ConstraintKind::Unique;
    bool is_relationship = false;
    friend bool operator==(const CreateConstraint&, const CreateConstraint&) = default;
  };
  struct DropConstraint {
    std::string label;
    std::string property;
    ConstraintKind kind = ConstraintKind::Unique;
    bool is_relationship = false;
    friend bool operator==(const DropConstraint&, const DropConstraint&) = default;
  };
  // merges: the parser puts exactly one element there.
  struct MergeReturn {
    std::vector<MergeStatement> merges;
    Projection projection;
    friend bool operator==(const MergeReturn&, const MergeReturn&) = default;
  };
  struct MatchThenDeleteReturn {
    std::vector<Pattern> patterns;
    std::optional<WhereClause> where_clause;
    std::vector<Expr> targets;
    bool detach = false;
    Projection projection;
    friend bool operator==(const MatchThenDeleteReturn&, const MatchThenDeleteReturn&) = default;
  };
  struct RemoveReturn {
    std::vector<Pattern> patterns;
    std::optional<WhereClause> where_clause;
    std::vector<RemoveItem> items;
    Projection projection;
    friend bool operator==(const RemoveReturn&, const RemoveReturn&) = default;
  };
  struct Copy {
    CopyStatement copy;
    friend bool operator==(const Copy&, const Copy&) = default;
  };
  struct ExportDatabase {
    std::string path;
    std::optional<PropertyMap> options;
    friend bool operator==(const ExportDatabase&, const ExportDatabase&) = default;
  };
  struct ImportDatabase {
    std::string path;
    friend bool operator==(const ImportDatabase&, const ImportDatabase&) = default;
  };
  // Statements of a text holding zero or several statements, in text order.
  struct Pipeline {
    std::vector<Statement> statements;
    friend bool operator==(const Pipeline&, const Pipeline&);
  };

  enum class Kind : std::uint8_t {
    Query, CreatePattern, MatchThenSet, MatchThenDelete, Merge, CreateIndex, DropIndex, Remove,
    Union, CreatePatternReturn, MatchThenSetReturn, Foreach, CreateConstraint, DropConstraint,
    MergeReturn, MatchThenDeleteReturn, RemoveReturn, Copy, ExportDatabase, ImportDatabase, Pipeline
  };
  using Node = std::variant<syntax::Query, CreatePattern, MatchThenSet, MatchThenDelete, Merge,
                            CreateIndex, DropIndex, Remove, Union, CreatePatternReturn,
                            MatchThenSetReturn, Foreach, CreateConstraint, DropConstraint,
                            MergeReturn, MatchThenDeleteReturn, RemoveReturn, Copy, ExportDatabase,
                            ImportDatabase, Pipeline>;
  Node node;

  Statement() = default;  // an empty Query
  template <typename T>
    requires is_variant_alternative<std::decay_t<T>, Node>::value
  Statement(T&& n) : node(std::forward<T>(n)) {}
  Statement(const Statement&);
  Statement(Statement&&) noexcept;
  Statement& operator=(const Statement&);
  Statement& operator=(Statement&&) noexcept;
  // Releases nested Union / Foreach / Pipeline statements without deep recursion.
  ~Statement();

  Kind kind() const { return static_cast<Kind>(node.index()); }
  template <typename T> bool is() const { return std::holds_alternative<T>(node); }
  template <typename T> T& as() { return std::get<T>(node); }
  template <typename T> const T& as() const { return std::get<T>(node); }
  template <typename T> T* get_if() { return std::get_if<T>(&node); }
  template <typename T> const T* get_if() const { return std::get_if<T>(&node); }

  friend bool operator==(const Statement& a, const Statement& b);
};

// Name of a statement kind ("Query", "MatchThenSetReturn", ...).
std::string_view statement_kind_name(Statement::Kind kind);

}  // namespace kavrodb::syntax
