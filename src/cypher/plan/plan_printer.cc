#include "cypher/plan/plan_printer.h"

#include <array>
#include <type_traits>

#include "cypher/semantic/printer.h"

namespace kavrodb::plan {
namespace {

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T> struct IsVector : std::false_type {};
template <typename T> struct IsVector<std::vector<T>> : std::true_type {};
template <typename T> struct IsArray : std::false_type {};
template <typename T, std::size_t N> struct IsArray<std::array<T, N>> : std::true_type {};

template <typename T>
void put(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    semantic::print_text(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    semantic::print_bool(out, v);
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
  } else if constexpr (IsVector<T>::value || IsArray<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ", ";
      first = false;
      put(out, e);
    }
    out += ']';
  } else if constexpr (std::is_same_v<T, Box<PlanOp>>) {
    // The inputs are never empty; the optional counted leaf is printed by
    // its own field rule.
    if (v) print(out, *v);
  } else if constexpr (std::is_same_v<T, value::JsonValue>) {
    semantic::print_json(out, v);
  } else if constexpr (std::is_same_v<T, PropEntry>) {
    out += '(';
    put(out, v.first);
    out += ", ";
    semantic::print(out, v.second);
    out += ')';
  } else if constexpr (std::is_same_v<T, syntax::Expr> || std::is_same_v<T, syntax::Clause> ||
                       std::is_same_v<T, syntax::SortItem> || std::is_same_v<T, syntax::AggFunc>) {
    semantic::print(out, v);
  } else {
    print(out, v);
  }
}

// Writes `Name { a: .., b: .. }` field by field.
class Fields {
 public:
  Fields(std::string& out, std::string_view name) : out_(out) { out_ += name; }
  template <typename T>
  Fields& operator()(std::string_view field, const T& v) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += field;
    out_ += ": ";
    put(out_, v);
    return *this;
  }
  // An optional owned operator: None or Some(...).
  Fields& optional_op(std::string_view field, const Box<PlanOp>& v) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += field;
    out_ += ": ";
    if (!v) {
      out_ += "None";
    } else {
      out_ += "Some(";
      print(out_, *v);
      out_ += ')';
    }
    return *this;
  }
  ~Fields() {
    if (!first_) out_ += " }";
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

void print(std::string& out, const FilterExpr& f) {
  static constexpr std::array<std::string_view, 8> kNames = {"Eq", "Ne", "Lt", "Gt", "Le", "Ge", "HasLabel", "Expr"};
  out += kNames[static_cast<std::size_t>(f.kind)];
  out += '(';
  if (f.kind == FilterExpr::Kind::HasLabel) {
    semantic::print_text(out, f.variable);
    out += ", ";
    semantic::print_text(out, f.label);
  } else {
    semantic::print(out, f.left);
    if (f.is_comparison()) {
      out += ", ";
      semantic::print(out, f.right);
    }
  }
  out += ')';
}

void print(std::string& out, const ProjectItem& item) {
  out += '(';
  semantic::print(out, item.expr);
  out += ", ";
  put(out, item.name);
  out += ')';
}

void print(std::string& out, const AggItem& item) {
  out += '(';
  semantic::print(out, item.func);
  out += ", ";
  semantic::print(out, item.arg);
  out += ", ";
  semantic::print_text(out, item.output);
  out += ')';
}

void print(std::string& out, CmpOp op) {
  static constexpr std::array<std::string_view, 5> kNames = {"Eq", "Lt", "Le", "Gt", "Ge"};
  out += kNames[static_cast<std::size_t>(op)];
}

void print(std::string& out, const VertexPred& pred) {
  Fields(out, "VertexPred")("property", pred.property)("cmp", pred.cmp)("value", pred.value);
}

void print(std::string& out, const CountWindow& window) {
  Fields(out, "CountWindow")("bound", window.bound)("descending", window.descending);
}

void print(std::string& out, const PlanOp& op) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, PlanOp::SingleRow>) {
          out += "SingleRow";
        } else if constexpr (std::is_same_v<T, PlanOp::Unwind>) {
          Fields(out, "Unwind")("input", n.input)("expr", n.expr)("variable", n.variable);
        } else if constexpr (std::is_same_v<T, PlanOp::LabelScan>) {
          Fields(out, "LabelScan")("variable", n.variable)("label", n.label);
        } else if constexpr (std::is_same_v<T, NodeByIdSeek>) {
          Fields(out, "NodeByIdSeek")("variable", n.variable)("label", n.label)("id_value", n.id_value);
        } else if constexpr (std::is_same_v<T, NodeIndexScan>) {
          Fields(out, "NodeIndexScan")("variable", n.variable)("label", n.label)("property", n.property)("value", n.value);
        } else if constexpr (std::is_same_v<T, CorrelatedIndexSeek>) {
          Fields(out, "CorrelatedIndexSeek")("input", n.input)("variable", n.variable)("label", n.label)(
              "property", n.property)("key", n.key);
        } else if constexpr (std::is_same_v<T, NodeRangeScan>) {
          Fields(out, "NodeRangeScan")("variable", n.variable)("label", n.label)("property", n.property)("lo", n.lo)(
              "lo_inclusive", n.lo_inclusive)("hi", n.hi)("hi_inclusive", n.hi_inclusive);
        } else if constexpr (std::is_same_v<T, PlanOp::Expand>) {
          Fields(out, "Expand")("input", n.input)("src_var", n.src_var)("rel_var", n.rel_var)("dst_var", n.dst_var)(
              "rel_type", n.rel_type)("is_incoming", n.is_incoming)("is_undirected", n.is_undirected)(
              "min_hops", n.min_hops)("max_hops", n.max_hops)("unique_rels", n.unique_rels)(
              "needs_path", n.needs_path)("is_var_length", n.is_var_length);
        } else if constexpr (std::is_same_v<T, PlanOp::Filter>) {
          Fields(out, "Filter")("input", n.input)("expression", n.expression);
        } else if constexpr (std::is_same_v<T, PlanOp::Project>) {
          Fields(out, "Project")("input", n.input)("items", n.items)("is_barrier", n.is_barrier);
        } else if constexpr (std::is_same_v<T, PlanOp::HashJoin>) {
          if (n.unique_rels.empty())
            Fields(out, "HashJoin")("left", n.left)("right", n.right);
          else
            Fields(out, "HashJoin")("left", n.left)("right", n.right)("unique_rels", n.unique_rels);
        } else if constexpr (std::is_same_v<T, PlanOp::Apply>) {
          Fields(out, "Apply")("input", n.input)("inner", n.inner);
        } else if constexpr (std::is_same_v<T, PlanOp::Aggregate>) {
          Fields(out, "Aggregate")("input", n.input)("group_by", n.group_by)("aggregations", n.aggregations);
        } else if constexpr (std::is_same_v<T, PlanOp::Sort>) {
          Fields(out, "Sort")("input", n.input)("items", n.items);
        } else if constexpr (std::is_same_v<T, PlanOp::Limit>) {
          Fields(out, "Limit")("input", n.input)("skip", n.skip)("count", n.count);
        } else if constexpr (std::is_same_v<T, PlanOp::OptionalMatch>) {
          Fields(out, "OptionalMatch")("input", n.input)("null_vars", n.null_vars);
        } else if constexpr (std::is_same_v<T, PlanOp::Distinct>) {
          Fields(out, "Distinct")("input", n.input)("keys", n.keys);
        } else if constexpr (std::is_same_v<T, PlanOp::WritePart>) {
          Fields(out, "WritePart")("input", n.input)("part", n.part);
        } else if constexpr (std::is_same_v<T, PlanOp::ProcedureCall>) {
          Fields(out, "ProcedureCall")("input", n.input)("output_vars", n.output_vars)("rows", n.rows.get());
        } else if constexpr (std::is_same_v<T, MultiwayJoin>) {
          Fields(out, "MultiwayJoin")("input", n.input)("closing_src_var", n.closing_src_var)(
              "closing_dst_var", n.closing_dst_var)("closing_rel_type", n.closing_rel_type)(
              "closing_rel_var", n.closing_rel_var)("closing_is_incoming", n.closing_is_incoming)(
              "closing_is_undirected", n.closing_is_undirected)("closing_unique_rels", n.closing_unique_rels);
        } else if constexpr (std::is_same_v<T, ExpandIntersect>) {
          Fields(out, "ExpandIntersect")("input", n.input)("src_var", n.src_var)("rel_var", n.rel_var)(
              "dst_var", n.dst_var)("rel_type", n.rel_type)("is_incoming", n.is_incoming)(
              "unique_rels", n.unique_rels)("closing_dst_var", n.closing_dst_var)(
              "closing_rel_type", n.closing_rel_type)("closing_rel_var", n.closing_rel_var)(
              "closing_is_incoming", n.closing_is_incoming)("closing_unique_rels", n.closing_unique_rels);
        } else if constexpr (std::is_same_v<T, TriangleCount>) {
          Fields(out, "TriangleCount")("rel_types", n.rel_types)("labels", n.labels)("output", n.output);
        } else if constexpr (std::is_same_v<T, PathCount>) {
          Fields(out, "PathCount")("rel_types", n.rel_types)("labels", n.labels)(
              "vertex_filters", n.vertex_filters)("output", n.output);
        } else if constexpr (std::is_same_v<T, GroupedDegree>) {
          Fields(out, "GroupedDegree")("rel_type", n.rel_type)("group_is_dst", n.group_is_dst)(
              "group_label", n.group_label)("counted_label", n.counted_label)(
              "counted_nonnull_prop", n.counted_nonnull_prop)("counted_filters", n.counted_filters)
              .optional_op("counted_leaf", n.counted_leaf)("group_var", n.group_var)("group_by", n.group_by)(
                  "output", n.output)("count_window", n.count_window);
        } else {
          static_assert(std::is_same_v<T, VectorTopK>);
          Fields(out, "VectorTopK")("variable", n.variable)("label", n.label)("query", n.query)("k", n.k)(
              "prop_filters", n.prop_filters);
        }
      },
      op.node);
}

std::string printable(const PlanOp& op) {
  std::string out;
  print(out, op);
  return out;
}

}  // namespace kavrodb::plan
