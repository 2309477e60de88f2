// One-line printable forms of the syntax-tree types below the statement, for
// diagnostics (for example the text of an internal error naming an operator).
//
// Form: a type or variant with named fields prints as `Name { field: value,
// ... }`, with unnamed fields as `Name(value, ...)`, without fields as `Name`;
// lists as `[a, b]`; pairs as `(a, b)`; property maps as `{"key": value}` in
// the map's order; optional values as `None` or `Some(value)`; texts in double
// quotes with \" \\ \t \r \n escaped; floats as the shortest text that reads
// back, with ".0" for whole numbers and exponent form (`1e16`, `2.5e-5`) when
// the magnitude is at least 1e16 or below 1e-4. Examples:
//   Prop("n", "age")      Literal(Float(1.0))      Agg(Count { distinct: true }, Prop("n", "x"))
//   SortItem { expr: Prop("n", "age"), ascending: true }
//
// The plan types print with the same building blocks (print_text,
// print_float, print_json and the tree printers) from the planner's folder.
#pragma once

#include <string>
#include <string_view>

#include "cypher/syntax/statement.h"
#include "value/json_value.h"

namespace kavrodb::semantic {

// Building blocks. Each appends to `out`; none fails.
void print_text(std::string& out, std::string_view text);
void print_float(std::string& out, double v);
void print_bool(std::string& out, bool v);
// JSON values as Null, Bool(true), Number(1), String("a"), Array [..], Object {..}.
void print_json(std::string& out, const value::JsonValue& v);

void print(std::string& out, const syntax::Expr& e);
void print(std::string& out, const syntax::Literal& l);
void print(std::string& out, syntax::BinOp op);
void print(std::string& out, syntax::QuantifierKind k);
void print(std::string& out, const syntax::AggFunc& f);
void print(std::string& out, const syntax::CaseArm& arm);
void print(std::string& out, const syntax::PropertyMap& m);
void print(std::string& out, const syntax::RelRange& r);
void print(std::string& out, const syntax::NodePattern& n);
void print(std::string& out, const syntax::RelationshipPattern& r);
void print(std::string& out, const syntax::Pattern& p);
void print(std::string& out, const syntax::WhereClause& w);
void print(std::string& out, const syntax::SetItem& item);
void print(std::string& out, const syntax::RemoveItem& item);
void print(std::string& out, const syntax::ReturnItem& item);
void print(std::string& out, const syntax::SortItem& item);
void print(std::string& out, const syntax::OrderBy& order);
void print(std::string& out, const syntax::MatchClause& m);
void print(std::string& out, const syntax::MergeStatement& m);
void print(std::string& out, const syntax::ResolvedCall& r);
void print(std::string& out, const syntax::Clause& c);

// The printable form as a new text.
template <typename T>
std::string printable(const T& value) {
  std::string out;
  print(out, value);
  return out;
}

}  // namespace kavrodb::semantic
