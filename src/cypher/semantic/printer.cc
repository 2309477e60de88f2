/*
 * Builds the text of a syntax-tree node by appending to a string the caller owns. A print overload
 * picks the node's name and hands its fields to Fields or tuple, which add the separators and pass
 * each value to put. put chooses a form from the value's static type and, for node types, calls
 * print again, so the two recurse down to names, numbers and other leaves. The string is the only
 * state they share and it is only appended to, so the order of calls is the order of the output.
 */
#include "cypher/semantic/printer.h"

#include <charconv>
#include <cmath>
#include <type_traits>

#include "value/float_text.h"

namespace kavrodb::semantic {

using syntax::Box;
using syntax::Clause;
using syntax::Expr;

namespace {

// These traits let put pick its branch at compile time, which it must, since code such as `*v`
// would not compile for a plain number. They match the exact type: a const or reference type gives
// false, so put asks them about its deduced T.
template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T> struct IsVector : std::false_type {};
template <typename T> struct IsVector<std::vector<T>> : std::true_type {};
template <typename T> struct IsBox : std::false_type {};
template <typename T> struct IsBox<Box<T>> : std::true_type {};

// An optional part held in a box: an empty box prints None.
template <typename T>
struct OptBox {
  // A reference, not a copy, so the box has to outlive this wrapper. That holds because opt is
  // called on members of the node being printed and the wrapper dies with that statement.
  const Box<T>& box;
};

// Chooses the printed form from the static type. The order of branches matters where a type fits
// two of them, and the last branch takes whatever is left. No branch takes a double, so float
// literals and JSON floats call print_float themselves.
template <typename T>
void put(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    print_text(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    // Tested before the integer branch because bool counts as an integral type and would print
    // there as 1 or 0.
    print_bool(out, v);
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(v);
  } else if constexpr (IsOptional<T>::value) {
    if (!v) {
      out += "None";
    } else {
      out += "Some(";
      put(out, *v);
      out += ')';
    }
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ", ";
      first = false;
      put(out, e);
    }
    out += ']';
  } else if constexpr (IsBox<T>::value) {
    // A full box prints its content with no wrapper, so a boxed child looks the same as one held
    // directly. Where the output has to show that the part is optional, the caller wraps the box
    // with opt.
    if (v)
      put(out, *v);
    else
      out += "None";
  } else if constexpr (std::is_same_v<T, OptBox<Expr>> || std::is_same_v<T, OptBox<syntax::Pattern>>) {
    if (!v.box) {
      out += "None";
    } else {
      out += "Some(";
      put(out, *v.box);
      out += ')';
    }
  } else if constexpr (std::is_same_v<T, value::JsonValue>) {
    // JSON values need their own branch because their printer is named print_json, which the
    // overload call in the last branch would not find.
    print_json(out, v);
  } else if constexpr (std::is_same_v<T, syntax::PatternStep>) {
    out += '(';
    print(out, v.rel);
    out += ", ";
    print(out, v.node);
    out += ')';
  } else if constexpr (std::is_same_v<T, syntax::YieldItem>) {
    out += '(';
    put(out, v.name);
    out += ", ";
    put(out, v.alias);
    out += ')';
  } else {
    // The overload for T must be declared ahead of this template, as printer.h does. The tree
    // types live in another namespace, so argument-dependent lookup would not find an overload
    // declared later in this one.
    print(out, v);
  }
}

// Writes `Name { a: .., b: .. }`.
class Fields {
 public:
  Fields(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " { ";
  }
  // Closes the brace when the temporary dies at the end of the full expression, so the whole chain
  // of fields belongs in one statement. A nested node is printed inside a put call and has closed
  // its own brace before the outer one closes.
  ~Fields() { out_ += " }"; }
  template <typename T>
  Fields& operator()(std::string_view field, const T& v) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += field;
    out_ += ": ";
    put(out_, v);
    return *this;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// Writes `Name(a, b)`.
template <typename... T>
void tuple(std::string& out, std::string_view name, const T&... vs) {
  out += name;
  out += '(';
  // The fold runs left to right, so the flag is true only for the first value and each later one
  // gets a comma before it: the values "n" and "age" under the name Prop give Prop("n", "age").
  bool first = true;
  ((out += first ? "" : ", ", first = false, put(out, vs)), ...);
  out += ')';
}

// Marks a box as optional for put, which knows this wrapper for Expr and Pattern only. A box of
// another type needs its wrapper added to that branch first.
template <typename T>
OptBox<T> opt(const Box<T>& b) {
  return OptBox<T>{b};
}

// Match and OptionalMatch are separate types with the same two fields, so the fields are passed
// one by one and only the name differs.
void print_clause_match(std::string& out, std::string_view name, const std::vector<syntax::MatchClause>& mcs,
                        const std::optional<syntax::WhereClause>& where) {
  Fields(out, name)("match_clauses", mcs)("where_clause", where);
}

}  // namespace

// Works byte by byte. The five escaped characters are ASCII, so multi-byte UTF-8 sequences pass
// through intact, as do other control characters. The three bytes a"b become the six bytes "a\"b".
void print_text(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  out += '"';
}

// Tree literals and JSON numbers both come through here, so a change of format reaches both.
void print_float(std::string& out, double v) {
  value::append_float_tree_text(v, out);
}

void print_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

// Lists recurse through put and maps call this function directly, so the recursion is as deep as
// the value is nested. The value {"a": [1, null]} gives Object {"a": Array [Number(1), Null]}, and
// an empty map gives Object {}.
void print_json(std::string& out, const value::JsonValue& v) {
  using JK = value::JsonValue::Kind;
  switch (v.kind()) {
    case JK::Null: out += "Null"; return;
    case JK::Bool: tuple(out, "Bool", v.as_bool()); return;
    case JK::Number:
      out += "Number(";
      // Each number is read with the accessor of its own kind, so -3 held as Signed prints
      // Number(-3), while 2 held as Float keeps its mark as Number(2.0).
      switch (v.number_kind()) {
        case value::JsonValue::NumberKind::Unsigned: out += std::to_string(v.as_u64()); break;
        case value::JsonValue::NumberKind::Signed: out += std::to_string(v.as_i64()); break;
        case value::JsonValue::NumberKind::Float: print_float(out, v.as_float()); break;
      }
      out += ')';
      return;
    case JK::String: tuple(out, "String", v.as_string()); return;
    case JK::List:
      out += "Array ";
      put(out, v.as_list());
      return;
    case JK::Map: {
      out += "Object {";
      bool first = true;
      for (const auto& [key, val] : v.as_map()) {
        if (!first) out += ", ";
        first = false;
        print_text(out, key);
        out += ": ";
        print_json(out, val);
      }
      out += '}';
      return;
    }
  }
}

// Each case has to name the type that the variant holds for that kind, as std::get throws
// std::bad_variant_access on a mismatch.
void print(std::string& out, const syntax::Literal& l) {
  switch (l.kind()) {
    case syntax::Literal::Kind::Str: tuple(out, "Str", std::get<std::string>(l.value)); return;
    case syntax::Literal::Kind::Int: tuple(out, "Int", std::get<std::int64_t>(l.value)); return;
    case syntax::Literal::Kind::Float:
      out += "Float(";
      print_float(out, std::get<double>(l.value));
      out += ')';
      return;
    case syntax::Literal::Kind::Bool: tuple(out, "Bool", std::get<bool>(l.value)); return;
    case syntax::Literal::Kind::Null: out += "Null"; return;
    case syntax::Literal::Kind::List: tuple(out, "List", std::get<syntax::Literal::List>(l.value)); return;
  }
}

void print(std::string& out, syntax::BinOp op) { out += syntax::bin_op_name(op); }

void print(std::string& out, syntax::QuantifierKind k) {
  // Indexed by the enum's numeric value, so the names must stand in the enum's order and a new
  // enumerator needs its name at the same place; a larger value would read past the table. Value 2
  // prints None, which here is a quantifier and not an absent part.
  static constexpr std::string_view kNames[] = {"All", "Any", "None", "Single"};
  out += kNames[static_cast<int>(k)];
}

void print(std::string& out, const syntax::AggFunc& f) {
  using AK = syntax::AggFunc::Kind;
  // Also indexed by numeric value: kind 5 selects Collect and prints, for example, Collect {
  // distinct: false }.
  static constexpr std::string_view kNames[] = {
      "Count", "Sum", "Avg", "Min", "Max", "Collect", "StDev", "StDevP", "PercentileDisc", "PercentileCont"};
  std::string_view name = kNames[static_cast<int>(f.kind)];
  // The two percentile kinds show their percentile in place of distinct, so a distinct flag on one
  // of them does not appear in the text.
  if (f.kind == AK::PercentileDisc || f.kind == AK::PercentileCont)
    Fields(out, name)("percentile", f.percentile);
  else
    Fields(out, name)("distinct", f.distinct);
}

void print(std::string& out, const syntax::CaseArm& arm) {
  Fields(out, "CaseArm")("when", arm.when)("then", arm.then);
}

// Unlike a JSON object this has no name in front, and its values are expressions: a color of 'red'
// prints as {"color": Literal(Str("red"))}.
void print(std::string& out, const syntax::PropertyMap& m) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : m) {
    if (!first) out += ", ";
    first = false;
    print_text(out, key);
    out += ": ";
    print(out, value);
  }
  out += '}';
}

void print(std::string& out, const syntax::RelRange& r) {
  Fields(out, "RelRange")("min", r.min)("max", r.max);
}

void print(std::string& out, const syntax::NodePattern& n) {
  Fields(out, "NodePattern")("variable", n.variable)("labels", n.labels)("properties", n.properties);
}

void print(std::string& out, const syntax::RelationshipPattern& r) {
  Fields(out, "RelationshipPattern")("variable", r.variable)("rel_type", r.rel_type)(
      "is_incoming", r.is_incoming)("is_undirected", r.is_undirected)("range", r.range)("properties",
                                                                                        r.properties);
}

// A path is its first node plus one (relationship, node) pair per hop, so (a)-[r]->(b) prints a
// under node and a single pair of r and b under rels.
void print(std::string& out, const syntax::Pattern& p) {
  Fields(out, "Pattern")("node", p.node)("rels", p.rels)("path_variable", p.path_variable);
}

// Child expressions come back here through put, so the stack use grows with the depth of the tree.
// Parts wrapped in opt print Some(..) or None; the other boxed children print bare.
void print(std::string& out, const Expr& e) {
  using K = Expr::Kind;
  switch (e.kind()) {
    // A bare variable is a Prop with an empty key and prints as Prop("n", "").
    case K::Prop: {
      const auto& p = e.as<Expr::Prop>();
      tuple(out, "Prop", p.variable, p.key);
      return;
    }
    case K::Literal: tuple(out, "Literal", e.as<syntax::Literal>()); return;
    case K::Param: tuple(out, "Param", e.as<Expr::Param>().name); return;
    case K::CountStar: out += "CountStar"; return;
    case K::Agg: {
      const auto& a = e.as<Expr::Agg>();
      tuple(out, "Agg", a.func, a.arg);
      return;
    }
    case K::Quantifier: {
      const auto& q = e.as<Expr::Quantifier>();
      Fields(out, "Quantifier")("kind", q.kind)("variable", q.variable)("list", q.list)("predicate",
                                                                                        q.predicate);
      return;
    }
    case K::FunctionCall: {
      const auto& f = e.as<Expr::FunctionCall>();
      Fields(out, "FunctionCall")("name", f.name)("args", f.args);
      return;
    }
    case K::BinaryOp: {
      const auto& b = e.as<Expr::BinaryOp>();
      Fields(out, "BinaryOp")("op", b.op)("left", b.left)("right", b.right);
      return;
    }
    case K::IsNull: tuple(out, "IsNull", e.as<Expr::IsNull>().operand); return;
    case K::IsNotNull: tuple(out, "IsNotNull", e.as<Expr::IsNotNull>().operand); return;
    case K::Not: tuple(out, "Not", e.as<Expr::Not>().operand); return;
    case K::Case: {
      const auto& c = e.as<Expr::Case>();
      Fields(out, "Case")("subject", opt(c.subject))("arms", c.arms)("else_expr", opt(c.else_expr));
      return;
    }
    case K::Subscript: {
      const auto& s = e.as<Expr::Subscript>();
      Fields(out, "Subscript")("expr", s.expr)("index", s.index);
      return;
    }
    case K::Slice: {
      const auto& s = e.as<Expr::Slice>();
      // A slice from 1 with no end prints start: Some(Literal(Int(1))), end: None.
      Fields(out, "Slice")("expr", s.expr)("start", opt(s.start))("end", opt(s.end));
      return;
    }
    case K::ListComprehension: {
      const auto& l = e.as<Expr::ListComprehension>();
      Fields(out, "ListComprehension")("variable", l.variable)("list", l.list)("predicate", opt(l.predicate))(
          "transform", opt(l.transform));
      return;
    }
    case K::PatternComprehension: {
      const auto& pc = e.as<Expr::PatternComprehension>();
      Fields(out, "PatternComprehension")("pattern", pc.pattern)("predicate", opt(pc.predicate))(
          "transform", pc.transform);
      return;
    }
    case K::Reduce: {
      const auto& r = e.as<Expr::Reduce>();
      Fields(out, "Reduce")("accumulator", r.accumulator)("initial", r.initial)("variable", r.variable)(
          "list", r.list)("expression", r.expression);
      return;
    }
    case K::HasLabel: {
      const auto& h = e.as<Expr::HasLabel>();
      Fields(out, "HasLabel")("variable", h.variable)("label", h.label);
      return;
    }
  }
}

void print(std::string& out, const syntax::WhereClause& w) {
  using WK = syntax::WhereClause::Kind;
  static constexpr std::string_view kNames[] = {"Eq", "Ne", "Lt", "Gt", "Le", "Ge"};
  // This test guards both the dereference of right and the table lookup, since Expr has no entry
  // among the six names. A comparison kind without a right side also prints as Expr(left).
  if (w.kind == WK::Expr || !w.right) {
    tuple(out, "Expr", w.left);
    return;
  }
  tuple(out, kNames[static_cast<int>(w.kind)], w.left, *w.right);
}

void print(std::string& out, const syntax::SetItem& item) {
  if (const auto* p = std::get_if<syntax::SetItem::Property>(&item.item)) {
    Fields(out, "Property")("variable", p->variable)("property", p->property)("expr", p->expr);
    return;
  }
  // The item is taken to hold Labels once Property is ruled out; with a further alternative in the
  // variant, std::get would throw here.
  const auto& l = std::get<syntax::SetItem::Labels>(item.item);
  Fields(out, "Labels")("variable", l.variable)("labels", l.labels);
}

void print(std::string& out, const syntax::RemoveItem& item) {
  if (const auto* p = std::get_if<syntax::RemoveItem::Property>(&item.item)) {
    Fields(out, "Property")("variable", p->variable)("property", p->property);
    return;
  }
  const auto& l = std::get<syntax::RemoveItem::Label>(item.item);
  Fields(out, "Label")("variable", l.variable)("label", l.label);
}

void print(std::string& out, const syntax::ReturnItem& item) {
  Fields(out, "ReturnItem")("expr", item.expr)("alias", item.alias)("source_text", item.source_text);
}

void print(std::string& out, const syntax::SortItem& item) {
  Fields(out, "SortItem")("expr", item.expr)("ascending", item.ascending);
}

void print(std::string& out, const syntax::OrderBy& order) { Fields(out, "OrderBy")("items", order.items); }

void print(std::string& out, const syntax::MatchClause& m) {
  Fields(out, "MatchClause")("pattern", m.pattern);
}

void print(std::string& out, const syntax::MergeStatement& m) {
  Fields(out, "MergeStatement")("pattern", m.pattern)("on_create_set", m.on_create_set)("on_match_set",
                                                                                       m.on_match_set);
}

void print(std::string& out, const syntax::ResolvedCall& r) {
  Fields(out, "ResolvedCall")("output_vars", r.output_vars)("rows", r.rows.get());
}

// Prints the clause under its variant name, with the fields in the order of the chained calls. A
// clause kind without a case here would append nothing, leaving a gap in the surrounding text.
void print(std::string& out, const Clause& c) {
  switch (c.kind()) {
    case Clause::Kind::Match: {
      const auto& m = c.as<Clause::Match>();
      print_clause_match(out, "Match", m.match_clauses, m.where_clause);
      return;
    }
    case Clause::Kind::OptionalMatch: {
      const auto& m = c.as<Clause::OptionalMatch>();
      print_clause_match(out, "OptionalMatch", m.match_clauses, m.where_clause);
      return;
    }
    case Clause::Kind::With: {
      const auto& w = c.as<Clause::With>();
      Fields(out, "With")("items", w.items)("where_clause", w.where_clause)("where_after", w.where_after)(
          "order_by", w.order_by)("skip", w.skip)("limit", w.limit)("distinct", w.distinct);
      return;
    }
    case Clause::Kind::Unwind: {
      const auto& u = c.as<Clause::Unwind>();
      Fields(out, "Unwind")("expr", u.expr)("variable", u.variable);
      return;
    }
    case Clause::Kind::Create: Fields(out, "Create")("patterns", c.as<Clause::Create>().patterns); return;
    case Clause::Kind::Merge: Fields(out, "Merge")("merges", c.as<Clause::Merge>().merges); return;
    case Clause::Kind::Set: Fields(out, "Set")("items", c.as<Clause::Set>().items); return;
    case Clause::Kind::Delete: {
      const auto& d = c.as<Clause::Delete>();
      Fields(out, "Delete")("targets", d.targets)("detach", d.detach);
      return;
    }
    case Clause::Kind::Remove: Fields(out, "Remove")("items", c.as<Clause::Remove>().items); return;
    case Clause::Kind::Call: {
      const auto& k = c.as<Clause::Call>();
      Fields(out, "Call")("name", k.name)("args", k.args)("implicit_args", k.implicit_args)(
          "yields", k.yields)("yield_star", k.yield_star)("resolved", k.resolved);
      return;
    }
  }
}

}  // namespace kavrodb::semantic
