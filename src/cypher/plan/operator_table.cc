// The operator table: one entry per operator of the physical plan, with its
// name, the names it adds to its rows (for the row schema and as seen by the
// passes), its explain line and its printable form.
#include "cypher/plan/operator_table.h"

#include <type_traits>

#include "cypher/plan/explain.h"
#include "cypher/plan/printable_fields.h"
#include "cypher/plan/variables.h"
#include "cypher/syntax/hidden_names.h"

namespace kavrodb::plan {
namespace {

using explain::render_expr;
using printable_fields::Fields;
using semantic::NameSet;
using syntax::Expr;

// ---- Pieces of the explain lines ----

std::string L(const std::optional<std::string>& label) {
  // A missing label prints as "*", so a caller that writes the colon itself gets "n:*" and the
  // line still shows that the label is open.
  return label ? *label : "*";
}
// The colon is part of the result, unlike in L, so "a" + C(label) gives "a:Person" with a label
// and plain "a" without one.
std::string C(const std::optional<std::string>& label) {
  return label ? ":" + *label : "";
}
// Relationship types are printed after a colon the caller has written, so a missing type reads
// ":*".
std::string T(const std::optional<std::string>& type) {
  return type ? *type : "*";
}

// `f` turns one item into something that can be appended to a string. An empty list gives an empty
// string, so callers add their own brackets.
template <class Items, class F>
std::string join(const Items& items, F&& f) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    // The separator goes before each item but the first, which leaves no trailing ", " to cut off.
    if (!first) out += ", ";
    first = false;
    out += f(item);
  }
  return out;
}

// The `outputs` functions below have a parameter that is also called `names` and hides this
// function there; the `line` functions can call it.
std::string names(const std::vector<std::string>& v) {
  return join(v, [](const std::string& s) { return s; });
}

// The order of the tests matters. A plain single hop prints nothing, but 1..1 from a
// variable-length pattern prints "*1". Otherwise 2 with no upper bound gives "*2..", 3 and 3 give
// "*3", and 1 and 3 give "*1..3".
std::string hops(std::uint64_t min, std::uint64_t max, bool var_length) {
  if (min == 1 && max == 1 && !var_length) return "";
  // Tested before the equality below, so the kUnbounded marker itself is not printed as a number.
  if (max == kUnbounded) return "*" + std::to_string(min) + "..";
  if (min == max) return "*" + std::to_string(min);
  return "*" + std::to_string(min) + ".." + std::to_string(max);
}

// Which members of `p` are read depends on its kind: the comparisons use both `left` and `right`,
// HasLabel uses `variable` and `label`, and Expr uses `left` alone.
std::string predicate_text(const FilterExpr& p) {
  using K = FilterExpr::Kind;
  switch (p.kind) {
    case K::Eq:
      return render_expr(p.left) + " = " + render_expr(p.right);
    case K::Ne:
      return render_expr(p.left) + " <> " + render_expr(p.right);
    case K::Lt:
      return render_expr(p.left) + " < " + render_expr(p.right);
    case K::Gt:
      return render_expr(p.left) + " > " + render_expr(p.right);
    case K::Le:
      return render_expr(p.left) + " <= " + render_expr(p.right);
    case K::Ge:
      return render_expr(p.left) + " >= " + render_expr(p.right);
    case K::HasLabel:
      return p.variable + ":" + p.label;
    case K::Expr:
      return render_expr(p.left);
  }
  // Each case above returns, so this is reached just for a kind with no case here. Leaving out a
  // `default` lets the compiler warn when a new kind is added to the enum.
  return "expr";
}

// The alias is shown only if the item has one; a default name is not filled in here, so an
// unaliased item prints as its bare expression.
std::string item_text(const ProjectItem& item) {
  std::string out = render_expr(item.expr);
  if (item.name) out += " AS " + *item.name;
  return out;
}

// Aliases are dropped here, unlike in item_text: an item `n.city AS c` prints as its expression
// alone, without the "AS c".
std::string group_text(const std::vector<ProjectItem>& items) {
  return join(items, [](const ProjectItem& i) { return render_expr(i.expr); });
}

std::string cmp_text(CmpOp op) {
  switch (op) {
    case CmpOp::Eq:
      return "=";
    case CmpOp::Lt:
      return "<";
    case CmpOp::Le:
      return "<=";
    case CmpOp::Gt:
      return ">";
    case CmpOp::Ge:
      return ">=";
  }
  // Reached just for a value outside the cases above, each of which returns.
  return "=";
}

// Names the clause inside the parentheses of a WritePart line, as in "WritePart(Create)". A clause
// kind without a case falls back to the operator's own name.
std::string write_kind(const syntax::Clause& c) {
  using K = syntax::Clause::Kind;
  switch (c.kind()) {
    case K::Create:
      return "Create";
    case K::Merge:
      return "Merge";
    case K::Set:
      return "Set";
    case K::Delete:
      return "Delete";
    default:
      return "WritePart";
  }
}

// Each bound carries its own comparison sign. With a lower bound 5 (inclusive) and an upper bound
// 10 (exclusive) the text is ">=5 AND <10"; with one bound just that half is printed, and with
// none "*".
std::string range_text(const NodeRangeScan& n) {
  std::string lo, hi;
  // The bound is dereferenced only after it is known to be present; an absent one leaves its
  // string empty, and the returns below test the bounds again to choose the form.
  if (n.lo) lo = (n.lo_inclusive ? ">=" : ">") + render_expr(*n.lo);
  if (n.hi) hi = (n.hi_inclusive ? "<=" : "<") + render_expr(*n.hi);
  if (n.lo && n.hi) return lo + " AND " + hi;
  if (n.lo) return lo;
  if (n.hi) return hi;
  return "*";
}

// The arrows of a hop: "<-" and "-" when incoming, else "-" and "->".
std::string hop_text(std::string_view src, bool incoming, std::string_view inside, std::string_view dst) {
  // `src` may be a plain variable or a hop already rendered, which is how ExpandIntersect chains
  // two of them. For "a", "r:KNOWS" and "b" the result is "a-[r:KNOWS]->b", or "a<-[r:KNOWS]-b"
  // when incoming.
  std::string out(src);
  out += incoming ? "<-[" : "-[";
  out += inside;
  out += incoming ? "]-" : "]->";
  out += dst;
  return out;
}

// ---- Names ----

// A projection or grouping item in the row schema: its name, else the
// variable of a bare variable, else nothing.
void lay_out_item(const ProjectItem& item, VariableSink& sink) {
  // The alias wins even over a bare variable: `n AS m` adds "m" and not "n".
  if (item.name) {
    sink.add_variable(*item.name);
  } else if (const auto* p = item.expr.get_if<Expr::Prop>(); p && p->key.empty()) {
    // A Prop expression with an empty key stands for the variable itself. An unaliased `n.age` has
    // a key and therefore adds nothing to the layout.
    sink.add_variable(p->variable);
  }
}

// A grouping item as seen above it: its name, else the default name of a
// property or variable, else nothing.
void output_group_item(const ProjectItem& item, NameSet& names) {
  if (item.name) {
    names.insert(*item.name);
  } else if (item.expr.is<Expr::Prop>()) {
    // This is where the passes' view differs from lay_out_item: an unaliased `n.age` counts here
    // under its default name, though it adds no name to the row schema.
    names.insert(read::default_item_name(item.expr));
  }
}

// Walks the start node, then each step's relationship and the node it leads to. Unnamed elements
// are skipped, so a pattern without variables adds nothing.
void output_pattern(const syntax::Pattern& p, NameSet& names) {
  if (p.node.variable) names.insert(*p.node.variable);
  for (const auto& step : p.rels) {
    if (step.rel.variable) names.insert(*step.rel.variable);
    if (step.node.variable) names.insert(*step.node.variable);
  }
}

// The patterns a write clause binds (CREATE and MERGE; others none).
template <class F>
void for_each_written_pattern(const syntax::Clause& part, F&& f) {
  // For other clauses, such as SET and DELETE, both lookups give null and `f` is not called, so
  // these clauses add no names.
  if (const auto* c = part.get_if<syntax::Clause::Create>()) {
    for (const auto& p : c->patterns) f(p);
  } else if (const auto* m = part.get_if<syntax::Clause::Merge>()) {
    // MERGE keeps its pattern inside a merge item, while CREATE lists patterns directly;
    // unwrapping it here gives `f` the same type in both cases.
    for (const auto& ms : m->merges) f(ms.pattern);
  }
}

// ---- The table ----
//
// Each entry: `name`; `layout` (the names the operator adds to the row
// schema after its inputs'); `outputs` (the names it adds as the passes see
// them); `line` (its explain text); `fields` (its printable form after the
// name).

template <class Op>
struct Entry;

// Operators that add no name of their own.
struct NoNames {
  // An entry inherits these static functions, so with_entry's callers can use the same calls for
  // every operator. Adding no name does not hide the inputs' names; passes_input_names decides
  // that.
  static void layout(const auto&, VariableSink&) {}
  static void outputs(const auto&, NameSet&) {}
};

// Operators that bind one node (or unwound value) under `variable`.
struct OneVariable {
  // The schema and the passes see the same single name here, so an operator whose two views differ
  // must define its own pair instead.
  static void layout(const auto& n, VariableSink& sink) { sink.add_variable(n.variable); }
  static void outputs(const auto& n, NameSet& names) { names.insert(n.variable); }
};

// Fused counts: one row binding `output`.
struct OutputOnly {
  // Only the name of the count is bound. The vertices and relationships that were counted do not
  // appear as names above the operator.
  static void layout(const auto& n, VariableSink& sink) { sink.add_variable(n.output); }
  static void outputs(const auto& n, NameSet& names) { names.insert(n.output); }
};

template <>
struct Entry<PlanOp::SingleRow> : NoNames {
  static constexpr std::string_view name = "SingleRow";
  static std::string line(const PlanOp::SingleRow&) { return std::string(name); }
  // It has no members to print, but the function must exist because print_op calls it for each
  // operator.
  static void fields(Fields&, const PlanOp::SingleRow&) {}
};

// The one variable added is the name after AS; the names of `input` are not repeated by the entry.
template <>
struct Entry<PlanOp::Unwind> : OneVariable {
  static constexpr std::string_view name = "Unwind";
  static std::string line(const PlanOp::Unwind& n) {
    return "Unwind " + render_expr(n.expr) + " AS " + n.variable;
  }
  static void fields(Fields& f, const PlanOp::Unwind& n) {
    f("input", n.input)("expr", n.expr)("variable", n.variable);
  }
};

template <>
struct Entry<PlanOp::LabelScan> : OneVariable {
  static constexpr std::string_view name = "LabelScan";
  // Without a label the line reads "LabelScan n:*", while the printable form keeps the optional
  // label as it is.
  static std::string line(const PlanOp::LabelScan& n) { return "LabelScan " + n.variable + ":" + L(n.label); }
  static void fields(Fields& f, const PlanOp::LabelScan& n) { f("variable", n.variable)("label", n.label); }
};

template <>
struct Entry<NodeByIdSeek> : OneVariable {
  static constexpr std::string_view name = "NodeByIdSeek";
  static std::string line(const NodeByIdSeek& n) {
    return "NodeByIdSeek " + n.variable + ":" + L(n.label) + " id=" + render_expr(n.id_value);
  }
  static void fields(Fields& f, const NodeByIdSeek& n) {
    f("variable", n.variable)("label", n.label)("id_value", n.id_value);
  }
};

template <>
struct Entry<NodeIndexScan> : OneVariable {
  static constexpr std::string_view name = "NodeIndexScan";
  static std::string line(const NodeIndexScan& n) {
    // Label and property are plain strings here, not optional ones, so this line needs no "*"
    // fallback.
    return "NodeIndexScan " + n.variable + ":" + n.label + "." + n.property + " = " + render_expr(n.value);
  }
  static void fields(Fields& f, const NodeIndexScan& n) {
    f("variable", n.variable)("label", n.label)("property", n.property)("value", n.value);
  }
};

template <>
struct Entry<CorrelatedIndexSeek> : OneVariable {
  static constexpr std::string_view name = "CorrelatedIndexSeek";
  static std::string line(const CorrelatedIndexSeek& n) {
    // Without a property the seek is by node id. The target is then "id(n:Person)", otherwise
    // "n:Person.email"; `property` is dereferenced only in the branch where it is set.
    const std::string target = n.property ? n.variable + ":" + L(n.label) + "." + *n.property
                                          : "id(" + n.variable + ":" + L(n.label) + ")";
    return "CorrelatedIndexSeek " + target + " = " + render_expr(n.key);
  }
  static void fields(Fields& f, const CorrelatedIndexSeek& n) {
    // Unlike NodeByIdSeek and NodeIndexScan, this seek has an input, which is printed first.
    f("input", n.input)("variable", n.variable)("label", n.label)("property", n.property)("key", n.key);
  }
};

template <>
struct Entry<NodeRangeScan> : OneVariable {
  static constexpr std::string_view name = "NodeRangeScan";
  static std::string line(const NodeRangeScan& n) {
    return "NodeRangeScan " + n.variable + ":" + n.label + "." + n.property + " " + range_text(n);
  }
  static void fields(Fields& f, const NodeRangeScan& n) {
    // The inclusive flags are printed even when their bound is absent; range_text reads a flag
    // only together with its bound.
    f("variable", n.variable)("label", n.label)("property", n.property)("lo", n.lo)(
        "lo_inclusive", n.lo_inclusive)("hi", n.hi)("hi_inclusive", n.hi_inclusive);
  }
};

template <>
struct Entry<PlanOp::Expand> {
  static constexpr std::string_view name = "Expand";
  // The order of these calls is the order of the names in the row schema. The source variable is
  // laid out here too, while `outputs` leaves it out because it is not a new name.
  static void layout(const PlanOp::Expand& n, VariableSink& sink) {
    sink.add_variable(n.src_var);
    sink.add_variable(n.rel_var);
    sink.add_variable(n.dst_var);
    // The path names are derived from the two end variables and laid out only if a path is needed.
    // `outputs` does not report them, so the passes do not see them as names of this operator.
    if (n.needs_path) {
      sink.add_variable(syntax::path_name(n.src_var));
      sink.add_variable(syntax::path_name(n.dst_var));
    }
  }
  static void outputs(const PlanOp::Expand& n, NameSet& names) {
    names.insert(n.rel_var);
    names.insert(n.dst_var);
  }
  // The hop range follows the type directly, and the flags come after the pattern: "Expand
  // a-[r:KNOWS*1..3]->b distinct ends, any one". A plain single hop has no range text.
  static std::string line(const PlanOp::Expand& n) {
    return "Expand " +
           hop_text(n.src_var, n.is_incoming,
                    n.rel_var + ":" + T(n.rel_type) + hops(n.min_hops, n.max_hops, n.is_var_length),
                    n.dst_var) +
           (n.distinct_ends ? " distinct ends" : "") + (n.any_end ? ", any one" : "");
  }
  static void fields(Fields& f, const PlanOp::Expand& n) {
    f("input", n.input)("src_var", n.src_var)("rel_var", n.rel_var)("dst_var", n.dst_var)(
        "rel_type", n.rel_type)("is_incoming", n.is_incoming)("is_undirected", n.is_undirected)(
        "min_hops", n.min_hops)("max_hops", n.max_hops)("unique_rels", n.unique_rels)(
        "needs_path", n.needs_path)("is_var_length", n.is_var_length)("distinct_ends", n.distinct_ends)(
        "any_end", n.any_end);
  }
};

// Rows are dropped or kept but gain no names, so the names seen above a filter are those of its
// input.
template <>
struct Entry<PlanOp::Filter> : NoNames {
  static constexpr std::string_view name = "Filter";
  static std::string line(const PlanOp::Filter& n) { return "Filter " + predicate_text(n.expression); }
  static void fields(Fields& f, const PlanOp::Filter& n) { f("input", n.input)("expression", n.expression); }
};

template <>
struct Entry<PlanOp::Project> {
  static constexpr std::string_view name = "Project";
  // An unaliased item that is not a bare variable gets no name in the schema, although `outputs`
  // below reports it. For `n, n.age, n.age AS x` the names laid out are "n" and "x".
  static void layout(const PlanOp::Project& n, VariableSink& sink) {
    for (const auto& item : n.items) lay_out_item(item, sink);
  }
  // Each item adds a name here, whatever its expression is. Grouping items are narrower:
  // output_group_item gives a default name to properties and variables alone.
  static void outputs(const PlanOp::Project& n, NameSet& names) {
    for (const auto& item : n.items)
      names.insert(item.name ? *item.name : read::default_item_name(item.expr));
  }
  static std::string line(const PlanOp::Project& n) {
    // The barrier mark matters when reading a plan, because names from below such a projection are
    // not seen above it (see passes_input_names).
    return "Project [" + join(n.items, item_text) + "]" + (n.is_barrier ? " [barrier]" : "");
  }
  static void fields(Fields& f, const PlanOp::Project& n) {
    f("input", n.input)("items", n.items)("is_barrier", n.is_barrier);
  }
};

// The names come from the two inputs, so the join itself adds none.
template <>
struct Entry<PlanOp::HashJoin> : NoNames {
  static constexpr std::string_view name = "HashJoin";
  static std::string line(const PlanOp::HashJoin&) { return std::string(name); }
  static void fields(Fields& f, const PlanOp::HashJoin& n) {
    f("left", n.left)("right", n.right);
    // Left out when empty, so a join without this list prints just its two sides.
    if (!n.unique_rels.empty()) f("unique_rels", n.unique_rels);
  }
};

template <>
struct Entry<PlanOp::Aggregate> {
  static constexpr std::string_view name = "Aggregate";
  // Grouping items come first and the aggregates after them, each aggregate under its output name.
  // Changing this order changes the order of names in the row schema.
  static void layout(const PlanOp::Aggregate& n, VariableSink& sink) {
    for (const auto& item : n.group_by) lay_out_item(item, sink);
    for (const auto& agg : n.aggregations) sink.add_variable(agg.output);
  }
  static void outputs(const PlanOp::Aggregate& n, NameSet& names) {
    for (const auto& a : n.aggregations) names.insert(a.output);
    for (const auto& item : n.group_by) output_group_item(item, names);
  }
  // Group aliases are not shown, since group_text prints expressions alone, but each aggregate is
  // shown with its output name. Without grouping the line starts "Aggregate group=[] agg=[".
  static std::string line(const PlanOp::Aggregate& n) {
    return "Aggregate group=[" + group_text(n.group_by) + "] agg=[" +
           join(n.aggregations,
                [](const AggItem& a) {
                  return explain::agg_call_text(a.func, render_expr(a.arg)) + " AS " + a.output;
                }) +
           "]";
  }
  static void fields(Fields& f, const PlanOp::Aggregate& n) {
    f("input", n.input)("group_by", n.group_by)("aggregations", n.aggregations);
  }
};

// The direction is written out for each item, ascending ones included, so the line does not rely
// on a default.
std::string sort_items_text(const std::vector<syntax::SortItem>& items) {
  return "[" +
         join(items,
              [](const syntax::SortItem& s) {
                return render_expr(s.expr) + (s.ascending ? " ASC" : " DESC");
              }) +
         "]";
}

template <>
struct Entry<PlanOp::Sort> : NoNames {
  static constexpr std::string_view name = "Sort";
  static std::string line(const PlanOp::Sort& n) { return "Sort " + sort_items_text(n.items); }
  static void fields(Fields& f, const PlanOp::Sort& n) { f("input", n.input)("items", n.items); }
};

template <>
struct Entry<PlanOp::Limit> : NoNames {
  static constexpr std::string_view name = "Limit";
  static std::string line(const PlanOp::Limit& n) {
    // Both numbers are plain integers and are printed even when they have no effect, as in "Limit
    // skip=0 count=5".
    return "Limit skip=" + std::to_string(n.skip) + " count=" + std::to_string(n.count);
  }
  static void fields(Fields& f, const PlanOp::Limit& n) {
    f("input", n.input)("skip", n.skip)("count", n.count);
  }
};

template <>
struct Entry<PlanOp::OptionalMatch> {
  static constexpr std::string_view name = "OptionalMatch";
  // The names in `null_vars` are the only ones this entry adds, and they are laid out in the order
  // of that list.
  static void layout(const PlanOp::OptionalMatch& n, VariableSink& sink) {
    for (const auto& v : n.null_vars) sink.add_variable(v);
  }
  static void outputs(const PlanOp::OptionalMatch& n, NameSet& names) {
    for (const auto& v : n.null_vars) names.insert(v);
  }
  static std::string line(const PlanOp::OptionalMatch& n) {
    return "OptionalMatch null_vars=[" + names(n.null_vars) + "]";
  }
  static void fields(Fields& f, const PlanOp::OptionalMatch& n) {
    f("input", n.input)("null_vars", n.null_vars);
  }
};

template <>
struct Entry<PlanOp::Distinct> : NoNames {
  static constexpr std::string_view name = "Distinct";
  static std::string line(const PlanOp::Distinct& n) {
    // Absent keys and an empty key list are told apart: the first prints "Distinct", the second
    // "Distinct []".
    return n.keys ? "Distinct [" + names(*n.keys) + "]" : "Distinct";
  }
  static void fields(Fields& f, const PlanOp::Distinct& n) { f("input", n.input)("keys", n.keys); }
};

template <>
struct Entry<PlanOp::WritePart> {
  static constexpr std::string_view name = "WritePart";
  static void layout(const PlanOp::WritePart& n, VariableSink& sink) {
    // The sink walks each pattern itself, while `outputs` uses output_pattern. A change in which
    // pattern elements bind names has to be made in both places.
    for_each_written_pattern(n.part, [&](const syntax::Pattern& p) { sink.add_pattern_variables(p); });
  }
  static void outputs(const PlanOp::WritePart& n, NameSet& names) {
    for_each_written_pattern(n.part, [&](const syntax::Pattern& p) { output_pattern(p, names); });
  }
  // Just the kind of clause is shown in explain; the whole clause is in the printable form.
  static std::string line(const PlanOp::WritePart& n) { return "WritePart(" + write_kind(n.part) + ")"; }
  static void fields(Fields& f, const PlanOp::WritePart& n) { f("input", n.input)("part", n.part); }
};

template <>
struct Entry<PlanOp::ProcedureCall> {
  static constexpr std::string_view name = "ProcedureCall";
  static void layout(const PlanOp::ProcedureCall& n, VariableSink& sink) {
    for (const auto& v : n.output_vars) sink.add_variable(v);
  }
  static void outputs(const PlanOp::ProcedureCall& n, NameSet& names) {
    for (const auto& v : n.output_vars) names.insert(v);
  }
  static std::string line(const PlanOp::ProcedureCall& n) {
    return "ProcedureCall(" + names(n.output_vars) + ")";
  }
  static void fields(Fields& f, const PlanOp::ProcedureCall& n) {
    // `get()` passes a plain pointer for printing, and the operator keeps its hold on the rows.
    f("input", n.input)("output_vars", n.output_vars)("rows", n.rows.get());
  }
};

template <>
struct Entry<MultiwayJoin> {
  static constexpr std::string_view name = "MultiwayJoin";
  // Only the closing relationship is new. The two end variables are mentioned in the line but not
  // added, as they are not this operator's own names.
  static void layout(const MultiwayJoin& n, VariableSink& sink) { sink.add_variable(n.closing_rel_var); }
  static void outputs(const MultiwayJoin& n, NameSet& names) { names.insert(n.closing_rel_var); }
  static std::string line(const MultiwayJoin& n) {
    // Undirected is tested first, so it wins over incoming. The same arrow is put on both sides of
    // the brackets, unlike in hop_text: an outgoing edge reads "(a->[r:KNOWS]->b)" and an
    // undirected one "(a-[r:KNOWS]-b)".
    const char* arrow = n.closing_is_undirected ? "-" : n.closing_is_incoming ? "<-" : "->";
    return "MultiwayJoin (" + n.closing_src_var + arrow + "[" + n.closing_rel_var + ":" +
           T(n.closing_rel_type) + "]" + arrow + n.closing_dst_var + ")";
  }
  static void fields(Fields& f, const MultiwayJoin& n) {
    f("input", n.input)("closing_src_var", n.closing_src_var)("closing_dst_var", n.closing_dst_var)(
        "closing_rel_type", n.closing_rel_type)("closing_rel_var", n.closing_rel_var)(
        "closing_is_incoming", n.closing_is_incoming)("closing_is_undirected", n.closing_is_undirected)(
        "closing_unique_rels", n.closing_unique_rels);
  }
};

template <>
struct Entry<ExpandIntersect> {
  static constexpr std::string_view name = "ExpandIntersect";
  // One operator does the work of an expansion and a closing edge, so it lays out both
  // relationships. `closing_dst_var` is left out here and in `outputs`, as it is referred to but
  // not added.
  static void layout(const ExpandIntersect& n, VariableSink& sink) {
    sink.add_variable(n.src_var);
    sink.add_variable(n.rel_var);
    sink.add_variable(n.dst_var);
    sink.add_variable(n.closing_rel_var);
  }
  static void outputs(const ExpandIntersect& n, NameSet& names) {
    names.insert(n.rel_var);
    names.insert(n.dst_var);
    names.insert(n.closing_rel_var);
  }
  static std::string line(const ExpandIntersect& n) {
    // The first hop becomes the source text of the second, which gives one chain such as
    // "(a-[r:KNOWS]->b-[s:LIKES]->c)". Each hop has its own direction flag.
    const std::string first = hop_text(n.src_var, n.is_incoming, n.rel_var + ":" + T(n.rel_type), n.dst_var);
    return "ExpandIntersect (" +
           hop_text(first, n.closing_is_incoming, n.closing_rel_var + ":" + T(n.closing_rel_type),
                    n.closing_dst_var) +
           ")";
  }
  static void fields(Fields& f, const ExpandIntersect& n) {
    f("input", n.input)("src_var", n.src_var)("rel_var", n.rel_var)("dst_var", n.dst_var)(
        "rel_type", n.rel_type)("is_incoming", n.is_incoming)("unique_rels", n.unique_rels)(
        "closing_dst_var", n.closing_dst_var)("closing_rel_type", n.closing_rel_type)(
        "closing_rel_var", n.closing_rel_var)("closing_is_incoming", n.closing_is_incoming)(
        "closing_unique_rels", n.closing_unique_rels);
  }
};

template <>
struct Entry<TriangleCount> : OutputOnly {
  static constexpr std::string_view name = "TriangleCount";
  static std::string line(const TriangleCount& n) {
    // Indexes 0 to 2 are read without a check, so `labels` and `rel_types` must each hold three
    // entries. The letters a, b and c are fixed text, not query variables, and the last "(a)" is
    // the first vertex again, without its label.
    return "TriangleCount (a" + C(n.labels[0]) + ")-[:" + T(n.rel_types[0]) + "]->(b" + C(n.labels[1]) +
           ")-[:" + T(n.rel_types[1]) + "]->(c" + C(n.labels[2]) + ")-[:" + T(n.rel_types[2]) + "]->(a) AS " +
           n.output;
  }
  static void fields(Fields& f, const TriangleCount& n) {
    f("rel_types", n.rel_types)("labels", n.labels)("output", n.output);
  }
};

template <>
struct Entry<PathCount> : OutputOnly {
  static constexpr std::string_view name = "PathCount";
  static std::string line(const PathCount& n) {
    // A path with n relationship types has n + 1 vertices, so vertex 0 is written first and each
    // type i is followed by vertex i + 1. Two types give v0, v1 and v2; no types give a single
    // vertex.
    std::string out = "PathCount " + explain::render_path_vertex(n.labels, n.vertex_filters, 0);
    for (std::size_t i = 0; i < n.rel_types.size(); ++i)
      out +=
          "-[:" + T(n.rel_types[i]) + "]->" + explain::render_path_vertex(n.labels, n.vertex_filters, i + 1);
    return out + " AS " + n.output;
  }
  static void fields(Fields& f, const PathCount& n) {
    f("rel_types", n.rel_types)("labels", n.labels)("vertex_filters", n.vertex_filters)("output", n.output);
  }
};

template <>
struct Entry<GroupedDegree> {
  static constexpr std::string_view name = "GroupedDegree";
  // The group names precede the count in the row schema. An unaliased property in `group_by` adds
  // no name here, but `outputs` reports it under its default name.
  static void layout(const GroupedDegree& n, VariableSink& sink) {
    for (const auto& item : n.group_by) lay_out_item(item, sink);
    sink.add_variable(n.output);
  }
  static void outputs(const GroupedDegree& n, NameSet& names) {
    names.insert(n.output);
    for (const auto& item : n.group_by) output_group_item(item, names);
  }
  static std::string line(const GroupedDegree& n) {
    const std::string group = n.group_var + C(n.group_label);
    // The counted vertex is called "c" in this text whatever the query named it; the count and
    // filter parts below refer to the same letter.
    const std::string counted = "c" + C(n.counted_label);
    const std::string rel = "-[:" + T(n.rel_type) + "]->";
    // The arrow points to the right in both forms, so the direction is shown by which side the
    // group stands on: right when it is the destination, left otherwise.
    const std::string pattern = n.group_is_dst ? "(" + counted + ")" + rel + "(" + group + ")"
                                               : "(" + group + ")" + rel + "(" + counted + ")";
    const std::string count =
        n.counted_nonnull_prop ? "count(c." + *n.counted_nonnull_prop + ")" : "count(*)";
    // With a `counted_leaf` the text is "filter(c)=scan", followed by "+2" if there are two
    // filters as well. Without a leaf two filters give "filter(c)x2", and no filters give nothing.
    std::string filter;
    if (n.counted_leaf) {
      filter = n.counted_filters.empty() ? " filter(c)=scan"
                                         : " filter(c)=scan+" + std::to_string(n.counted_filters.size());
    } else if (!n.counted_filters.empty()) {
      filter = " filter(c)x" + std::to_string(n.counted_filters.size());
    }
    std::string window;
    if (n.count_window)
      window = " top=" + std::to_string(n.count_window->bound) + " " +
               (n.count_window->descending ? "DESC" : "ASC");
    return "GroupedDegree " + pattern + " group=[" + group_text(n.group_by) + "] " + count + " AS " +
           n.output + filter + window;
  }
  static void fields(Fields& f, const GroupedDegree& n) {
    // `counted_leaf` goes through `optional_op` rather than the plain call used for the other
    // members; the operator may have no such leaf.
    f("rel_type", n.rel_type)("group_is_dst", n.group_is_dst)("group_label", n.group_label)(
        "counted_label", n.counted_label)("counted_nonnull_prop", n.counted_nonnull_prop)("counted_filters",
                                                                                          n.counted_filters)
        .optional_op("counted_leaf", n.counted_leaf)("group_var", n.group_var)("group_by", n.group_by)(
            "output", n.output)("count_window", n.count_window);
  }
};

template <>
struct Entry<VectorTopK> : OneVariable {
  static constexpr std::string_view name = "VectorTopK";
  static std::string line(const VectorTopK& n) {
    std::string filters;
    // The braces appear only if there are filters. Each one is written against the scanned
    // variable, as in " {n.city = ...}", and several are separated by commas.
    if (!n.prop_filters.empty())
      filters = " {" +
                join(n.prop_filters,
                     [&](const PropEntry& e) {
                       return n.variable + "." + e.first + " = " + render_expr(e.second);
                     }) +
                "}";
    return "VectorTopK " + n.variable + ":" + L(n.label) + filters + " order=vector_dist(" + n.variable +
           ", " + render_expr(n.query) + ") k=" + std::to_string(n.k);
  }
  static void fields(Fields& f, const VectorTopK& n) {
    f("variable", n.variable)("label", n.label)("query", n.query)("k", n.k)("prop_filters", n.prop_filters);
  }
};

template <>
struct Entry<PlanOp::Apply> : NoNames {
  static constexpr std::string_view name = "Apply";
  static std::string line(const PlanOp::Apply&) { return std::string(name); }
  // Both sub-plans belong to the printable form, while the explain line gives the name alone.
  static void fields(Fields& f, const PlanOp::Apply& n) { f("input", n.input)("inner", n.inner); }
};

// Calls `f` with the operator and its table entry.
template <class F>
decltype(auto) with_entry(const PlanOp& op, F&& f) {
  // `Entry` is declared without a general definition, so an operator with no specialization fails
  // to compile here. The decay strips const and reference from the type so that it matches a
  // specialization, and std::visit needs `f` to return the same type for each operator.
  return std::visit([&](const auto& n) -> decltype(auto) { return f(n, Entry<std::decay_t<decltype(n)>>{}); },
                    op.node);
}

}  // namespace

void add_own_layout(const PlanOp& op, VariableSink& sink) {
  // The entry is an empty object passed just for its type. It is taken by value because
  // `decltype(entry)::` needs a class type and would not compile with a reference.
  with_entry(op, [&](const auto& n, auto entry) { decltype(entry)::layout(n, sink); });
}

void add_own_outputs(const PlanOp& op, NameSet& names) {
  // The input names are not added here; a caller that wants all visible names must gather them
  // from the inputs, subject to passes_input_names.
  with_entry(op, [&](const auto& n, auto entry) { decltype(entry)::outputs(n, names); });
}

bool passes_input_names(const PlanOp& op) {
  const auto* project = op.get_if<PlanOp::Project>();
  // The lookup gives null for an operator that is not a projection, and the null test comes first
  // so that `is_barrier` is read only on a real one.
  return !project || !project->is_barrier;
}

std::string op_line(const PlanOp& op) {
  return with_entry(op, [](const auto& n, auto entry) { return decltype(entry)::line(n); });
}

void print_op(std::string& out, const PlanOp& op) {
  with_entry(op, [&](const auto& n, auto entry) {
    // `fields` is local to the lambda, so it has been destroyed by the time print_op returns. It
    // is given the name first, and the entry then adds the members.
    Fields fields(out, decltype(entry)::name);
    decltype(entry)::fields(fields, n);
  });
}

namespace explain {

// Vertices are named by position, not by query variable. Index 1 with label Person and a filter on
// age above 30 gives "(v1:Person {v1.age > 30})".
std::string render_path_vertex(const std::vector<std::optional<std::string>>& labels,
                               const std::vector<std::vector<VertexPred>>& vertex_filters,
                               std::size_t index) {
  const std::string v = "v" + std::to_string(index);
  std::string out = "(" + v;
  // Either list may be shorter than the path: an index past its end counts as no label or no
  // filters, not as an error.
  if (index < labels.size()) out += C(labels[index]);
  // An empty inner list is skipped as well, which keeps an empty " {}" out of the text.
  if (index < vertex_filters.size() && !vertex_filters[index].empty()) {
    out += " {" +
           join(vertex_filters[index],
                [&](const VertexPred& p) {
                  return v + "." + p.property + " " + cmp_text(p.cmp) + " " + render_expr(p.value);
                }) +
           "}";
  }
  return out + ")";
}

}  // namespace explain
}  // namespace kavrodb::plan
